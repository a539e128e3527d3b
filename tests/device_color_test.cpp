// CMYK to RGB, the Decode mapping of one byte, and component counts.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "host_records.h"
#include "module_fixture.h"
#include "pdfi_steps.h"
#include "reference_color.h"

namespace {

using Cmyk2RgbFn = int32_t (*)(const uint8_t *, uint8_t *, int32_t, PdfiProc *);
using DecodeByteFn = int32_t (*)(const uint8_t *, double, double, int32_t);
using GetColorBppFn = int16_t (*)(const ColorSpaceInfo *, void *);

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Looks the three exports up anew for each test. The lookups take the function types above on
// trust, so those must match the module's real signatures; the compiler cannot see a mismatch.
class DeviceColorTest : public ModuleTest {
protected:
    void SetUp() override
    {
        // Must come first: the lookups below need the module that the base fixture loads.
        ModuleTest::SetUp();
        cmyk = fn<Cmyk2RgbFn>("CMYK2RGB");
        decode = fn<DecodeByteFn>("DecodeByte");
        colorBpp = fn<GetColorBppFn>("GetColorBPP");
    }
    Cmyk2RgbFn cmyk = nullptr;
    DecodeByteFn decode = nullptr;
    GetColorBppFn colorBpp = nullptr;
};

TEST_F(DeviceColorTest, CmykEdgeCases)
{
    // The expected bytes follow max - (c * (max - k) / max + k) in integers. In the mixed row 128
    // * 239 / 255 is 119, plus 16 is 135, and 255 - 135 = 120. With k above max the product turns
    // negative: 10 * -5 / 15 truncates to -3, plus 20 is 17, and 15 - 17 = -2 is stored as 254. A
    // maximum of 0, by which nothing can be divided, gives black.
    const struct {
        const char *name;
        uint8_t in[4];
        int32_t max;
        uint8_t want[3];
    } cases[] = {
        {"white", {0, 0, 0, 0}, 255, {255, 255, 255}},
        {"full cyan", {255, 0, 0, 0}, 255, {0, 255, 255}},
        {"full black", {0, 0, 0, 255}, 255, {0, 0, 0}},
        {"black key wins", {77, 200, 3, 255}, 255, {0, 0, 0}},
        {"mixed", {128, 64, 32, 16}, 255, {120, 180, 210}},
        {"black above max wraps", {0, 0, 0, 255}, 15, {16, 16, 16}},
        {"quotient truncates toward zero", {10, 0, 0, 20}, 15, {254, 251, 251}},
        {"4-bit white", {0, 0, 0, 0}, 15, {15, 15, 15}},
        {"4-bit full black", {3, 9, 15, 15}, 15, {0, 0, 0}},
        {"only the low 8 bits of max", {128, 64, 32, 16}, 0x1FF, {120, 180, 210}},
        {"max 0 is black", {10, 20, 30, 40}, 0, {0, 0, 0}},
        {"max 256 counts as 0", {0, 0, 0, 0}, 256, {0, 0, 0}},
        {"max 1", {1, 0, 0, 0}, 1, {0, 1, 1}},
    };
    for (const auto &c : cases) {
        // Four bytes for a three-byte result; the last keeps its marker unless the converter
        // writes too far.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(cmyk(c.in, out, c.max, proc), 0) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.want, c.want + 3))
            << c.name;
        EXPECT_EQ(out[3], 0xEE) << c.name << ": wrote a fourth byte";
    }
}

TEST_F(DeviceColorTest, CmykNullArgumentsWriteNothing)
{
    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(cmyk(nullptr, out, 255, proc), PdfiStepBadArgument);
    EXPECT_EQ(cmyk(in, nullptr, 255, proc), PdfiStepBadArgument);
    // Has to stand before the last call, which does write to out.
    EXPECT_EQ(out[0], 0xEE);
    // The state record is passed along, never read.
    EXPECT_EQ(cmyk(in, out, 255, nullptr), 0);
}

TEST_F(DeviceColorTest, CmykEveryColourAndBlackByteMatchesTheSteps)
{
    // Each sample carries v, 255 - v and v / 2 so that all three channels
    // see every byte; the maxima cover the depths 1 to 8 and odd values.
    for (int max : {255, 127, 15, 3, 1, 200, 0, 0x1FF}) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 256; ++k) {
                const uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                       static_cast<uint8_t>(v / 2), static_cast<uint8_t>(k)};
                uint8_t out[3], want[3];
                cmyk(in, out, max, proc);
                ref_cmyk(in, want, max);
                // Stops at the first mismatch; the loops run through 8 * 65536 = 524288 samples.
                ASSERT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(want, want + 3))
                    << max << " " << v << " " << k;
            }
        }
    }
}

TEST_F(DeviceColorTest, DecodeEdgeCases)
{
    // The sample becomes dmin + v * (dmax - dmin) / max, is scaled back by max, truncated and
    // limited. Byte 3 with (0, 100) comes to 300 and is limited to 255, where wrapping would give
    // 44; byte 200 with (-1, 0) comes to -55 and gives 0. An infinite or not-a-number step gives
    // 0, while a finite one as large as 1e300 still gives 255.
    const struct {
        const char *name;
        uint8_t v;
        double dmin, dmax;
        int32_t max;
        // decode returns 32 bits; comparing them as an int also shows a value outside one byte.
        int want;
    } cases[] = {
        {"inverted, byte 0", 0, 1, 0, 255, 255},
        {"inverted, byte 255", 255, 1, 0, 255, 0},
        {"flat pair truncates 127.5", 0, 0.5, 0.5, 255, 127},
        {"flat pair, any byte", 200, 0.5, 0.5, 255, 127},
        {"over range is limited, not wrapped", 3, 0, 100, 255, 255},
        {"under range is limited", 200, -1, 0, 255, 0},
        {"max 0", 100, 0, 1, 0, 0},
        {"max 0, byte 0", 0, 0, 1, 0, 0},
        {"max 0, flat pair", 7, 0.5, 0.5, 0, 0},
        {"4-bit identity", 9, 0, 1, 15, 9},
        {"only the low 8 bits of max", 9, 0, 1, 0x10F, 9},
        {"not a number", 10, kNaN, 1, 255, 0},
        {"infinite maximum", 10, 0, kInf, 255, 0},
        {"infinite minimum", 10, -kInf, 0, 255, 0},
        {"infinite difference", 10, -1e308, 1e308, 255, 0},
        {"past the 64-bit range", 10, 0, 1e300, 255, 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(&c.v, c.dmin, c.dmax, c.max), c.want) << c.name;
}

// The result is truncated, so a product that came out just below v would give v - 1; the identity
// pair must not lose a single byte that way.
TEST_F(DeviceColorTest, DecodeIdentityKeepsEveryByte)
{
    for (int v = 0; v < 256; ++v) {
        const uint8_t b = static_cast<uint8_t>(v);
        ASSERT_EQ(decode(&b, 0, 1, 255), v);
    }
}

TEST_F(DeviceColorTest, DecodeNullSampleGivesZero)
{
    EXPECT_EQ(decode(nullptr, 0, 1, 255), 0);
}

TEST_F(DeviceColorTest, DecodeEveryByteMatchesTheSteps)
{
    // Reversed, equal, out-of-range and non-finite pairs are all here. ref_decode is handed the
    // same unmasked maximum, so it has to reduce 0x1FF to its low 8 bits itself.
    const double pairs[][2] = {
        {0, 1},     {1, 0},     {0.5, 0.5},  {0, 100},     {-1, 2},     {0.25, 0.75},
        {0.1, 0.9}, {0.9, 0.1}, {-0.5, 1.5}, {2, -1},      {0, 0.3333}, {1e-9, 1 - 1e-9},
        {0, 0},     {1, 1},     {-3, -2},    {1e300, -1e300}, {kNaN, 1}, {0, kInf},
    };
    for (int max : {255, 127, 15, 3, 1, 0, 100, 0x1FF}) {
        for (const auto &pair : pairs) {
            for (int v = 0; v < 256; ++v) {
                const uint8_t b = static_cast<uint8_t>(v);
                ASSERT_EQ(decode(&b, pair[0], pair[1], max), ref_decode(b, pair[0], pair[1], max))
                    << "pair (" << pair[0] << ", " << pair[1] << ") max " << max << " byte " << v;
            }
        }
    }
}

// A chain of records in guarded host memory, at odd addresses.
class SpaceChain {
public:
    // Appends a record; an Indexed one points at the record appended next.
    ColorSpaceInfo *add(uint32_t family, int16_t iccComponents = 0)
    {
        ColorSpaceInfo s = color_space(family);
        s.u.iccComponents = iccComponents;
        // Each record is held by pointer so that it stays put when the vector grows; the record
        // before it keeps a raw pointer to it.
        records_.push_back(std::make_unique<HostRecord<ColorSpaceInfo>>(s));
        ColorSpaceInfo *added = records_.back()->get();
        // The record before is linked whatever its family, so only Indexed ones may stand ahead of
        // the last. A single Indexed record is never linked, which is how the null base case
        // arises.
        if (records_.size() > 1)
            PdfiSetIndexedBase(records_[records_.size() - 2]->get(), added);
        return added;
    }
    // Needs at least one record, and the pointer is good only while the chain lives.
    ColorSpaceInfo *first() const { return records_.front()->get(); }

private:
    std::vector<std::unique_ptr<HostRecord<ColorSpaceInfo>>> records_;
};

TEST_F(DeviceColorTest, ComponentCounts)
{
    const struct {
        const char *name;
        std::vector<uint32_t> families; // each Indexed record over the next
        int16_t iccComponents;          // of the last record
        int want;
    } cases[] = {
        {"DeviceRGB", {FamilyDeviceRGB}, 0, 3},
        {"CalRGB", {FamilyCalRGB}, 0, 3},
        {"Lab", {FamilyLab}, 0, 3},
        {"DeviceGray", {FamilyDeviceGray}, 0, 1},
        {"CalGray", {FamilyCalGray}, 0, 1},
        {"DeviceCMYK", {FamilyDeviceCMYK}, 0, 4},
        {"ICCBased with 4", {FamilyICCBased}, 4, 4},
        {"ICCBased with 2", {FamilyICCBased}, 2, 2},
        {"ICCBased count is signed", {FamilyICCBased}, -1, -1},
        {"ICCBased count -32768", {FamilyICCBased}, INT16_MIN, INT16_MIN},
        {"264", {FamilyRefusedBase}, 0, 0},
        {"265", {FamilyOther}, 0, 0},
        {"unknown code 0", {0}, 0, 0},
        {"unknown code 256", {256}, 0, 0},
        {"unknown code 267", {267}, 0, 0},
        {"Indexed over DeviceCMYK", {FamilyIndexed, FamilyDeviceCMYK}, 0, 4},
        {"Indexed over Indexed over CalGray", {FamilyIndexed, FamilyIndexed, FamilyCalGray}, 0, 1},
        {"Indexed over ICCBased with 3", {FamilyIndexed, FamilyICCBased}, 3, 3},
        {"Indexed over 264", {FamilyIndexed, FamilyRefusedBase}, 0, 0},
        {"Indexed with a null base", {FamilyIndexed}, 0, 0},
    };
    for (const auto &c : cases) {
        SpaceChain chain;
        for (std::size_t i = 0; i < c.families.size(); ++i)
            chain.add(c.families[i], i + 1 == c.families.size() ? c.iccComponents : int16_t{0});
        EXPECT_EQ(colorBpp(chain.first(), nullptr), c.want) << c.name;
    }
    // A null record counts as 0 components, the same answer as for an unknown family.
    EXPECT_EQ(colorBpp(nullptr, nullptr), 0);
}

TEST_F(DeviceColorTest, ComponentCountLeavesAnIccRecordAsItWas)
{
    ColorSpaceInfo s = color_space(FamilyICCBased);
    s.u.iccComponents = 3;
    HostRecord<ColorSpaceInfo> record(s);
    int marker = 0;
    EXPECT_EQ(colorBpp(record.get(), &marker), 3);
    const ColorSpaceInfo after = record.value();
    // Compares the whole record byte for byte, so a write to any field would show, not just one to
    // the count.
    EXPECT_EQ(std::memcmp(&after, &s, sizeof s), 0);
}

// The limit lies between 32 and 33 Indexed records: at 33 the count is 0 even though DeviceRGB
// stands at the end.
TEST_F(DeviceColorTest, ComponentCountFollowsThirtyTwoIndexedRecords)
{
    SpaceChain deep;
    for (int i = 0; i < 32; ++i)
        deep.add(FamilyIndexed);
    deep.add(FamilyDeviceRGB);
    EXPECT_EQ(colorBpp(deep.first(), nullptr), 3);

    SpaceChain tooDeep;
    for (int i = 0; i < 33; ++i)
        tooDeep.add(FamilyIndexed);
    tooDeep.add(FamilyDeviceRGB);
    EXPECT_EQ(colorBpp(tooDeep.first(), nullptr), 0);

    // A record whose base is itself ends instead of recursing forever.
    ColorSpaceInfo *loop = deep.first();
    // Rewrites the first record of deep, so it has to follow the check of that chain.
    PdfiSetIndexedBase(loop, loop);
    EXPECT_EQ(colorBpp(loop, nullptr), 0);
}

} // namespace
