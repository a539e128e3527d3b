// The palette of Indexed images: entry counts, every base family, the
// signed widening of each component, and the in-place ICCBased rewrite.
// Base records and lookups sit in guarded memory: one byte too far faults.
#include <cmath>
#include <cstring>

#include "stream_fixture.h"

namespace {

using StreamPaletteTest = StreamTest;

using Entries = std::vector<std::vector<int32_t>>;

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on, with 260 wrapping to 4 at i = 37. Since 7 is
// odd, no value recurs within 256 bytes, so an entry taken from a wrong offset shows.
std::vector<uint8_t> ramp(std::size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// The component count decides what an ICCBased base turns into: 1 gives gray, 3 RGB and 4 CMYK,
// while 2 leaves the family alone.
ColorSpaceInfo icc_space(int16_t components)
{
    ColorSpaceInfo space = color_space(FamilyICCBased);
    space.u.iccComponents = components;
    return space;
}

TEST_F(StreamPaletteTest, EntriesByBaseFamily)
{
    // Byte 128 widened as a signed byte is -128. The cases that expect this gray pass an empty
    // lookup, because their entries must not depend on it.
    const Entries gray128(3, {-128, -128, -128});
    struct Case {
        const char *name;
        uint16_t bitsPerComponent;
        uint16_t paletteCount;
        ColorSpaceInfo base;
        std::vector<uint8_t> lookup; // exactly what may be read
        Entries entries;
        uint32_t baseFamilyAfter;
    };
    // Components go out as signed bytes widened to 32 bits, so 200 becomes 200 - 256 = -56 and 255
    // becomes -1. The CMYK bytes 0, 128, 255, 0 give 255, 127, 0, sent as -1, 127, 0. The index
    // depth limits the number of entries; it does not scale the components.
    const Case cases[] = {
        {"RGB, 2-bit, three entries", 2, 3, color_space(FamilyDeviceRGB),
         bytes_of({1, 2, 3, 127, 128, 200, 255, 0, 64}),
         {{1, 2, 3}, {127, -128, -56}, {-1, 0, 64}}, FamilyDeviceRGB},
        {"gray byte as all three", 8, 2, color_space(FamilyDeviceGray), bytes_of({64, 200}),
         {{64, 64, 64}, {-56, -56, -56}}, FamilyDeviceGray},
        {"CMYK at full scale for 2-bit indices", 2, 4, color_space(FamilyDeviceCMYK),
         bytes_of({0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 128, 255, 0}),
         {{-1, -1, -1}, {0, -1, -1}, {0, 0, 0}, {-1, 127, 0}}, FamilyDeviceCMYK},
        {"CalGray from the base's calibration", 1, 2, calibrated_space(FamilyCalGray),
         bytes_of({255, 0}), {{-14, -14, -14}, {0, 0, 0}}, FamilyCalGray},
        {"ICCBased with 3 becomes RGB", 8, 2, icc_space(3), bytes_of({9, 8, 7, 6, 5, 4}),
         {{9, 8, 7}, {6, 5, 4}}, FamilyDeviceRGB},
        {"ICCBased with 1 becomes gray", 8, 1, icc_space(1), bytes_of({5}), {{5, 5, 5}},
         FamilyDeviceGray},
        {"ICCBased with 4 becomes CMYK", 8, 1, icc_space(4), bytes_of({0, 0, 0, 255}),
         {{0, 0, 0}}, FamilyDeviceCMYK},
        {"ICCBased with 2 stays, mid gray", 8, 3, icc_space(2), {}, gray128, FamilyICCBased},
        {"other base, mid gray, no lookup read", 8, 3, color_space(FamilyOther), {}, gray128,
         FamilyOther},
        {"Indexed base, mid gray", 8, 3, color_space(FamilyIndexed), {}, gray128, FamilyIndexed},
        {"unknown base code", 8, 3, color_space(9999), {}, gray128, 9999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(section(indexed_info(c.bitsPerComponent, 4, 1, c.base, c.paletteCount, c.lookup)), 0)
            << host.describe();
        EXPECT_EQ(host.paletteEntries(), c.entries);
        // The family is read back after the section because the rewrite happens in the base record
        // itself, not in a copy.
        EXPECT_EQ(base_family(), c.baseFamilyAfter);
        EXPECT_EQ(close(), 0);
    }
}

// The expected entries come from the module's own converters, so this checks what the palette code
// hands them: three bytes per entry, the base's calibration and a maximum of 255. The colour
// arithmetic itself is not judged here.
TEST_F(StreamPaletteTest, CieBasesUseTheBaseCalibration)
{
    using Convert = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);
    const struct { const char *name; uint32_t family; const char *converter; } cases[] = {
        {"Lab", FamilyLab, "Lab2RGB"},
        {"CalRGB", FamilyCalRGB, "CalRGB2RGB"},
    };
    // A 4-bit index reaches 16 entries, and each takes three bytes, 48 in all.
    const std::vector<uint8_t> lookupBytes = ramp(3 * 16);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ColorSpaceInfo space = calibrated_space(c.family);
        auto convert = fn<Convert>(c.converter);
        Entries want;
        for (std::size_t i = 0; i < 16; ++i) {
            // A component the converter left unwritten would stay 128 and show as -128 in the
            // expected entry.
            uint8_t rgb[3] = {128, 128, 128};
            convert(&lookupBytes[3 * i], rgb, &space.u.calibration, 255, proc);
            want.push_back({static_cast<int8_t>(rgb[0]), static_cast<int8_t>(rgb[1]),
                            static_cast<int8_t>(rgb[2])});
        }
        ASSERT_EQ(section(indexed_info(4, 2, 1, space, 16, lookupBytes)), 0);
        EXPECT_EQ(host.paletteEntries(), want);
        EXPECT_EQ(close(), 0);
    }
}

// The count is the smaller of 2^depth and paletteCount, with 2^depth held at 256 from depth 8
// upwards.
TEST_F(StreamPaletteTest, EntryCountFromDepthCappedByPaletteCount)
{
    // At 4 bits, 5 defined entries give min(16, 5) = 5; at 8 bits, 300 give 256. Depth 0 gives 2^0
    // = 1. Depths 31 and 40 are here because a plain 32-bit shift by them would not yield a usable
    // count.
    const struct { const char *name; uint16_t bitsPerComponent; uint16_t paletteCount; std::size_t entries; } cases[] = {
        {"8-bit, 300 defined", 8, 300, 256},
        {"1-bit, 256 defined", 1, 256, 2},
        {"4-bit, 16 defined", 4, 16, 16},
        {"4-bit, 5 defined", 4, 5, 5},
        {"depth 0: one entry", 0, 9, 1},
        {"depth 12: 256", 12, 1000, 256},
        {"depth 31: 256", 31, 1000, 256},
        {"depth 40: 256", 40, 1000, 256},
        {"none defined", 8, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is as long as the expected count, not as paletteCount, so the 300 case
        // supplies only 256 bytes.
        const std::vector<uint8_t> lookupBytes = ramp(c.entries); // gray: one byte each
        ASSERT_EQ(section(indexed_info(c.bitsPerComponent, 1, 1, color_space(FamilyDeviceGray),
                                       c.paletteCount, lookupBytes)),
                  0);
        EXPECT_EQ(host.paletteEntries().size(), c.entries);
        const std::vector<int32_t> ids = host.outputIds();
        // Two outputs precede the palette, then come its start, the entries and its end. The end
        // therefore sits at 3 + entries, index 259 for a full palette and 3 for an empty one. The
        // size check keeps both lookups below inside the vector.
        ASSERT_GE(ids.size(), 4u + c.entries);
        EXPECT_EQ(ids[2], SoRtnPaletteStartId);
        EXPECT_EQ(ids[3 + c.entries], SoRtnPaletteEndId);
        EXPECT_EQ(close(), 0);
    }
}

TEST_F(StreamPaletteTest, DirectCallsThatSendNothing)
{
    // PutPaletteTable is called without a section, so each record below is placed in proc->info by
    // hand.
    auto putPalette = fn<int32_t (*)(PdfiProc *)>("PutPaletteTable");
    ASSERT_EQ(open(), 0);
    host.clearCalls();

    // Not Indexed, or Indexed without base: 15, nothing changed.
    proc->info = make_image_info(FamilyDeviceRGB, 8, 3, 1, 1);
    EXPECT_EQ(putPalette(proc), 15);
    proc->info = make_image_info(FamilyIndexed, 8, 1, 1, 1);
    EXPECT_EQ(putPalette(proc), 15);

    // No lookup: 259, and an ICCBased base has already been rewritten.
    proc->info = indexed_info(8, 1, 1, icc_space(3), 4, {});
    // The null lookup replaces the one indexed_info set up, leaving a valid base. The base is
    // resolved before the lookup is tested, which is why the family has changed although the call
    // fails.
    PdfiSetIndexedLookup(&proc->info.colorSpace, nullptr);
    EXPECT_EQ(putPalette(proc), 259);
    EXPECT_EQ(base_family(), static_cast<uint32_t>(FamilyDeviceRGB));
    EXPECT_TRUE(host.calls.empty()) << host.describe();

    // A base at an odd address in host memory.
    std::vector<uint8_t> storage(sizeof(ColorSpaceInfo) + 1);
    const ColorSpaceInfo icc = icc_space(1);
    std::memcpy(storage.data() + 1, &icc, sizeof icc);
    const uint8_t lookupByte = 33;
    proc->info = make_image_info(FamilyIndexed, 1, 1, 1, 1);
    PdfiSetIndexedBase(&proc->info.colorSpace, reinterpret_cast<ColorSpaceInfo *>(storage.data() + 1));
    PdfiSetIndexedLookup(&proc->info.colorSpace, &lookupByte);
    // One defined entry out of the two a 1-bit index can reach, so the single lookup byte is all
    // that may be read.
    proc->info.colorSpace.u.indexed.paletteCount = 1;
    EXPECT_EQ(putPalette(proc), 0);
    EXPECT_EQ(host.paletteEntries(), (Entries{{33, 33, 33}}));
    uint32_t family;
    std::memcpy(&family, storage.data() + 1 + offsetof(ColorSpaceInfo, family), sizeof family);
    EXPECT_EQ(family, static_cast<uint32_t>(FamilyDeviceGray));
}

} // namespace
