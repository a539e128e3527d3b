// The section facts FormSectionData derives from an image description
// record: output type, transparency, bits per pixel and byte counts.
#include <cstring>
#include <sstream>
#include <string>

#include "host_records.h"
#include "module_fixture.h"
#include "pdfi_steps.h"

namespace {

using FormSectionDataFn = int32_t (*)(PdfiProc *);

// Makes run() skip setting the base, so the cleared record keeps its null one.
constexpr uint32_t kNoBase = 0xFFFFFFFFu;

// One image description record, built field by field.
struct Image {
    // Clearing the record first means no mask, key or stencil and null Indexed pointers unless
    // something later sets them. The height can stay fixed because the expected facts do not
    // depend on it: 8-bit DeviceRGB of width 100 gives 300 bytes, the size of one line, not 900.
    Image(uint32_t family, uint16_t bitsPerComponent, uint16_t components, uint32_t width)
    {
        std::memset(&info, 0, sizeof info);
        info.colorSpace.family = family;
        info.bitsPerComponent = bitsPerComponent;
        info.components = components;
        info.width = width;
        info.height = 3;
    }
    // The setters return the object so that a table row can chain them. mask(), key() and kind()
    // all write maskKind, so the last one called decides it: mask(...).kind(19) keeps the mask's
    // sizes but is no longer an explicit mask.
    Image &mask(uint8_t bits, uint8_t components, uint32_t width, uint32_t height)
    {
        info.maskKind = MaskKindExplicit;
        info.maskBitsPerComponent = bits;
        info.maskComponents = components;
        info.maskWidth = width;
        info.maskHeight = height;
        return *this;
    }
    Image &key(uint32_t keyColor, uint16_t hasDecode = 0)
    {
        info.maskKind = MaskKindColorKey;
        info.keyColor = keyColor;
        info.hasDecode = hasDecode;
        return *this;
    }
    Image &kind(uint16_t maskKind) { info.maskKind = maskKind; return *this; }
    // Takes the full 16 bits so that a case can pass 256, whose low byte is 0 but which still has
    // to count as set.
    Image &stencil(uint16_t value = 1) { info.imageMask = value; return *this; }
    // A case passes 259, which is 0x103: looking at the low byte alone would take it for 3
    // components and turn the family into DeviceRGB.
    Image &icc(int16_t components) { info.colorSpace.u.iccComponents = components; return *this; }
    Image &over(uint32_t family) { base = family; return *this; }
    Image &noLookup() { lookup = false; return *this; }
    Image &reservedBytesSet()
    {
        info.reserved0[0] = info.reserved0[1] = 0xFF;
        return *this;
    }

    ImageDictInfo info;
    uint32_t base = FamilyDeviceRGB; // Indexed only: the base record's family, or kNoBase
    bool lookup = true;
};

// SectionData in field order.
SectionData facts(uint16_t imageFlags, uint16_t transparency, uint32_t keyColor, uint16_t indexMaskFlag,
                  uint16_t bitsPerPixel, uint32_t sampleLineBytes, uint32_t outputLineBytes,
                  uint32_t maskRowBytes = 0, uint32_t maskBytes = 0)
{
    // The values are matched by position, so they must follow the order of SectionData's fields.
    // The two zeros at the end are the spare fields.
    return SectionData{imageFlags,   transparency, keyColor, indexMaskFlag, bitsPerPixel,
                       sampleLineBytes, outputLineBytes, maskRowBytes, maskBytes, 0, 0};
}

// The tests compare records through this text, so a mismatch shows each field with its label and
// padding bytes play no part. A field that is not printed here is not compared.
std::string describe(const SectionData &s)
{
    std::ostringstream o;
    o << "{flags " << s.imageFlags << ", transparency " << s.transparency << ", key 0x" << std::hex
      << s.keyColor << std::dec << ", indexMask " << s.indexMaskFlag << ", bpp " << s.bitsPerPixel
      << ", sample " << s.sampleLineBytes << ", output " << s.outputLineBytes << ", maskRow "
      << s.maskRowBytes << ", mask " << s.maskBytes << ", spare " << s.spare1 << " " << s.spare2 << "}";
    return o.str();
}

class SectionDataTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        ASSERT_EQ(open(), 0);
        form = fn<FormSectionDataFn>("FormSectionData");
    }

    // Puts the record where the host's read would, with an Indexed base in
    // guarded host memory at an odd address, and runs the step.
    int32_t run(const Image &image)
    {
        // This copy has to come before the pointers are set, as it would overwrite them. It also
        // drops the pointers left by an earlier run. proc->section is not touched, so the step
        // starts from whatever the test or an earlier run left there.
        proc->info = image.info;
        if (image.info.colorSpace.family == FamilyIndexed) {
            if (image.base != kNoBase) {
                // Held in a member because proc->info still points at the base after run()
                // returns. The next run with a base replaces it.
                baseRecord.reset(new HostRecord<ColorSpaceInfo>(color_space(image.base)));
                PdfiSetIndexedBase(&proc->info.colorSpace, baseRecord->get());
            }
            if (image.lookup)
                PdfiSetIndexedLookup(&proc->info.colorSpace, lookupBytes.data());
        }
        return form(proc);
    }

    FormSectionDataFn form = nullptr;
    std::unique_ptr<HostRecord<ColorSpaceInfo>> baseRecord;
    // Three bytes in guarded memory: the step has to know that a lookup is present, not read on
    // through a palette.
    GuardedBuffer lookupBytes{3};
};

// Sample bytes measure a line as it comes in, output bytes the same line at bitsPerPixel, both
// rounded up. 16-bit DeviceRGB keeps its depth: 5 pixels of 48 bits are 30 bytes on both sides.
// 16-bit CalRGB is brought down to 24 bits, so 30 bytes become 15. For 100 pixels of 8-bit
// DeviceCMYK, 400 bytes become 300. Indexed ignores the component count: 5 pixels of 4 bits are 20
// bits, or 3 bytes.
TEST_F(SectionDataTest, FactsForEveryFamilyAndMasking)
{
    // For DeviceRGB with 0x5556 bits, 21846 * 3 is 65538, which a 16-bit bitsPerPixel keeps as 2.
    // The sample line still counts all 65538 bits, 8193 bytes, while the output line counts 2
    // bits, 1 byte. A mask row of 12 one-bit samples takes 2 bytes, and 5 such rows take 10. On an
    // Indexed image, an explicit mask or a colour key wins over the image mask flag.
    const struct {
        const char *name;
        Image image;
        SectionData want;
        // The step rewrites the family in the record itself: ICCBased with 1, 3 or 4 components
        // becomes DeviceGray, DeviceRGB or DeviceCMYK. With 2 or 259 it stays ICCBased.
        uint32_t familyAfter;
    } cases[] = {
        {"8-bit DeviceRGB", Image(FamilyDeviceRGB, 8, 3, 100), facts(16, 0, 0, 0, 24, 300, 300), FamilyDeviceRGB},
        {"16-bit DeviceRGB", Image(FamilyDeviceRGB, 16, 3, 5), facts(16, 0, 0, 0, 48, 30, 30), FamilyDeviceRGB},
        {"DeviceRGB bits per pixel kept to 16 bits", Image(FamilyDeviceRGB, 0x5556, 3, 1),
         facts(16, 0, 0, 0, 2, 8193, 1), FamilyDeviceRGB},
        {"DeviceRGB with one component", Image(FamilyDeviceRGB, 8, 1, 10), facts(16, 0, 0, 0, 24, 10, 30),
         FamilyDeviceRGB},
        {"8-bit DeviceCMYK", Image(FamilyDeviceCMYK, 8, 4, 100), facts(16, 0, 0, 0, 24, 400, 300),
         FamilyDeviceCMYK},
        {"DeviceCMYK, 0 bits", Image(FamilyDeviceCMYK, 0, 4, 100), facts(16, 0, 0, 0, 24, 0, 300),
         FamilyDeviceCMYK},
        {"Lab", Image(FamilyLab, 8, 3, 7), facts(16, 0, 0, 0, 24, 21, 21), FamilyLab},
        {"16-bit CalRGB", Image(FamilyCalRGB, 16, 3, 5), facts(16, 0, 0, 0, 24, 30, 15), FamilyCalRGB},
        {"1-bit DeviceGray", Image(FamilyDeviceGray, 1, 1, 10), facts(4, 0, 0, 0, 1, 2, 2), FamilyDeviceGray},
        {"2-bit DeviceGray", Image(FamilyDeviceGray, 2, 1, 10), facts(2, 0, 0, 0, 2, 3, 3), FamilyDeviceGray},
        {"8-bit CalGray", Image(FamilyCalGray, 8, 1, 10), facts(2, 0, 0, 0, 8, 10, 10), FamilyCalGray},
        {"1-bit CalGray", Image(FamilyCalGray, 1, 1, 9), facts(4, 0, 0, 0, 1, 2, 2), FamilyCalGray},
        {"4-bit Indexed ignores components", Image(FamilyIndexed, 4, 3, 5), facts(8, 0, 0, 0, 4, 3, 3),
         FamilyIndexed},
        {"Indexed over an Indexed base", Image(FamilyIndexed, 8, 1, 5).over(FamilyIndexed),
         facts(8, 0, 0, 0, 8, 5, 5), FamilyIndexed},
        {"Indexed over ICCBased", Image(FamilyIndexed, 8, 1, 5).over(FamilyICCBased), facts(8, 0, 0, 0, 8, 5, 5),
         FamilyIndexed},
        {"ICCBased with 3 is DeviceRGB", Image(FamilyICCBased, 8, 3, 4).icc(3), facts(16, 0, 0, 0, 24, 12, 12),
         FamilyDeviceRGB},
        {"ICCBased with 4 is DeviceCMYK", Image(FamilyICCBased, 8, 4, 4).icc(4), facts(16, 0, 0, 0, 24, 16, 12),
         FamilyDeviceCMYK},
        {"ICCBased with 1 is DeviceGray", Image(FamilyICCBased, 1, 1, 9).icc(1), facts(4, 0, 0, 0, 1, 2, 2),
         FamilyDeviceGray},
        {"ICCBased with 2 stays", Image(FamilyICCBased, 8, 2, 4).icc(2), facts(0, 0, 0, 0, 8, 8, 4), FamilyICCBased},
        {"ICCBased with 259 components stays", Image(FamilyICCBased, 8, 3, 4).icc(259),
         facts(0, 0, 0, 0, 8, 12, 4), FamilyICCBased},
        {"family 265", Image(FamilyOther, 8, 3, 4), facts(0, 0, 0, 0, 8, 12, 4), FamilyOther},
        {"family 264 as the image's own", Image(FamilyRefusedBase, 8, 3, 4), facts(0, 0, 0, 0, 8, 12, 4),
         FamilyRefusedBase},
        {"family 0", Image(0, 8, 3, 4), facts(0, 0, 0, 0, 8, 12, 4), 0},
        {"width 0", Image(FamilyDeviceCMYK, 8, 4, 0), facts(16, 0, 0, 0, 24, 0, 0), FamilyDeviceCMYK},
        {"explicit mask", Image(FamilyDeviceRGB, 8, 3, 2).mask(1, 1, 12, 5), facts(16, 1, 0, 0, 24, 6, 6, 2, 10),
         FamilyDeviceRGB},
        {"explicit mask with bytes 2 and 3 set", Image(FamilyDeviceRGB, 8, 3, 2).mask(1, 1, 12, 5).reservedBytesSet(),
         facts(16, 1, 0, 0, 24, 6, 6, 2, 10), FamilyDeviceRGB},
        {"explicit mask of 8-bit pairs", Image(FamilyDeviceGray, 8, 1, 2).mask(8, 2, 3, 4),
         facts(2, 1, 0, 0, 8, 2, 2, 6, 24), FamilyDeviceGray},
        {"explicit mask of width 0", Image(FamilyDeviceGray, 8, 1, 2).mask(1, 1, 0, 4),
         facts(2, 1, 0, 0, 8, 2, 2, 0, 0), FamilyDeviceGray},
        {"colour key", Image(FamilyDeviceRGB, 8, 3, 1).key(0xAB102030), facts(16, 8, 0xAB102030, 0, 24, 3, 3),
         FamilyDeviceRGB},
        {"colour key with a Decode array", Image(FamilyDeviceRGB, 8, 3, 1).key(0xAB102030, 1),
         facts(16, 8, 0xAB102030, 0, 24, 3, 3), FamilyDeviceRGB},
        {"colour key on Indexed", Image(FamilyIndexed, 8, 1, 1).key(0xAB102030), facts(8, 4, 0, 0, 8, 1, 1),
         FamilyIndexed},
        {"Indexed image mask", Image(FamilyIndexed, 1, 1, 10).stencil(), facts(4, 16, 0, 1, 1, 2, 2),
         FamilyIndexed},
        {"Indexed image mask 256 counts as set", Image(FamilyIndexed, 1, 1, 10).stencil(256),
         facts(4, 16, 0, 1, 1, 2, 2), FamilyIndexed},
        {"Indexed image mask with an explicit mask", Image(FamilyIndexed, 1, 1, 10).stencil().mask(1, 1, 12, 5),
         facts(8, 1, 0, 0, 1, 2, 2, 2, 10), FamilyIndexed},
        {"Indexed image mask with a colour key", Image(FamilyIndexed, 1, 1, 10).stencil().key(0x123456),
         facts(8, 4, 0, 0, 1, 2, 2), FamilyIndexed},
        {"image mask on DeviceGray changes nothing here", Image(FamilyDeviceGray, 1, 1, 10).stencil(),
         facts(4, 0, 0, 0, 1, 2, 2), FamilyDeviceGray},
        {"mask kind 19 is no mask", Image(FamilyDeviceRGB, 8, 3, 1).mask(8, 1, 100, 100).kind(19),
         facts(16, 0, 0, 0, 24, 3, 3), FamilyDeviceRGB},
    };
    for (const auto &c : cases) {
        // The step leaves some fields unwritten, and facts() expects 0 in those. Without a new
        // open, the key 0xAB102030 of a DeviceRGB case would still be there in the Indexed case
        // after it.
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(run(c.image), 0) << c.name;
        EXPECT_EQ(describe(proc->section), describe(c.want)) << c.name;
        EXPECT_EQ(proc->info.colorSpace.family, c.familyAfter) << c.name;
    }
}

// The rounding up must not overflow: adding 7 to 0xFFFFFFF9 in 32 bits would wrap to 0, where
// 0x20000000 bytes are wanted. 0xFFFFFFF8 divides evenly and gives 0x1FFFFFFF.
TEST_F(SectionDataTest, ByteCountOfABitCount)
{
    // 1-bit gray: both line counts are the byte count of the width.
    const struct { uint32_t bits, bytes; } cases[] = {
        {0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {15, 2}, {16, 2}, {17, 3},
        {0xFFFFFFF8u, 0x1FFFFFFFu}, {0xFFFFFFF9u, 0x20000000u}, {0xFFFFFFFFu, 536870912u},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run(Image(FamilyDeviceGray, 1, 1, c.bits)), 0) << c.bits;
        EXPECT_EQ(proc->section.sampleLineBytes, c.bytes) << c.bits;
        EXPECT_EQ(proc->section.outputLineBytes, c.bytes) << c.bits;
        // The same bit counts again, now as the width of a 1-bit mask. With a mask height of 1,
        // the whole mask is as large as one row.
        ASSERT_EQ(run(Image(FamilyDeviceGray, 1, 1, 3).mask(1, 1, c.bits, 1)), 0) << c.bits;
        EXPECT_EQ(proc->section.maskRowBytes, c.bytes) << c.bits;
        EXPECT_EQ(proc->section.maskBytes, c.bytes) << c.bits;
    }
}

// A line is refused once its bits reach 2^32, even though its bytes would still fit. 178956970
// pixels of 24 bits are 4294967280 bits and pass; one more pixel makes 4294967304 and fails,
// although the samples, at 8 bits a pixel, are far smaller. For mask rows, 255 * 255 * 66051 is
// 4294966275 and passes, while a width of 66052 fails. The whole mask is limited in bytes instead:
// 65536 rows of 65536 bytes are exactly 2^32 and refused.
TEST_F(SectionDataTest, CountsReachingTwoToThe32AreRefused)
{
    const struct {
        const char *name;
        Image image;
        int32_t want;
    } cases[] = {
        {"sample bits 2^32 - 32", Image(FamilyDeviceCMYK, 8, 4, (1u << 27) - 1), 0},
        {"sample bits 2^32", Image(FamilyDeviceCMYK, 8, 4, 1u << 27), PdfiStepBadArgument},
        {"sample bits 2^32 from 16-bit fields", Image(FamilyDeviceCMYK, 0x8000, 0x8000, 4), PdfiStepBadArgument},
        {"sample bits 65535 x 65535", Image(FamilyOther, 0xFFFF, 0xFFFF, 1), 0},
        {"sample bits 2^34, would wrap to 0", Image(FamilyDeviceRGB, 16, 4, 1u << 28), PdfiStepBadArgument},
        {"output bits just below", Image(FamilyDeviceRGB, 8, 1, 178956970), 0},
        {"output bits past 2^32", Image(FamilyDeviceRGB, 8, 1, 178956971), PdfiStepBadArgument},
        {"output of 24 bits past 2^32", Image(FamilyCalRGB, 1, 3, 178956971), PdfiStepBadArgument},
        {"Indexed counts bits per index only", Image(FamilyIndexed, 1, 16, 1u << 31), 0},
        {"Indexed index bits 2^32", Image(FamilyIndexed, 2, 1, 1u << 31), PdfiStepBadArgument},
        {"mask row bits 2^32 - 32", Image(FamilyDeviceGray, 8, 1, 1).mask(8, 4, (1u << 27) - 1, 1), 0},
        {"mask row bits 2^32", Image(FamilyDeviceGray, 8, 1, 1).mask(8, 4, 1u << 27, 1), PdfiStepBadArgument},
        {"mask row bits just below 2^32 from 8-bit fields", Image(FamilyDeviceGray, 8, 1, 1).mask(255, 255, 66051, 1),
         0},
        {"mask row bits past 2^32 from 8-bit fields", Image(FamilyDeviceGray, 8, 1, 1).mask(255, 255, 66052, 1),
         PdfiStepBadArgument},
        {"mask bytes 2^32 - 65536", Image(FamilyDeviceGray, 8, 1, 1).mask(8, 1, 65536, 65535), 0},
        {"mask bytes 2^32", Image(FamilyDeviceGray, 8, 1, 1).mask(8, 1, 65536, 65536), PdfiStepBadArgument},
        {"mask height 2^32 - 1 of 1-byte rows", Image(FamilyDeviceGray, 8, 1, 1).mask(1, 1, 1, 0xFFFFFFFFu), 0},
        {"mask fields without an explicit mask", Image(FamilyDeviceGray, 8, 1, 1).mask(8, 4, 1u << 27, 65536).kind(18),
         0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(run(c.image), c.want) << c.name;
    }
}

// The mask is what gets refused: 65536 rows of 65536 bytes reach 2^32. The image line of 3 bits is
// a valid size, yet its counts must keep the old pattern too, so no count may be stored until all
// of them have passed. Bits per pixel and the image flags are written before that point and do
// change, to 1 and 4 for 1-bit gray.
TEST_F(SectionDataTest, ARefusedSizeSetsNoCount)
{
    SectionData before;
    // Fills each field with 0x5A bytes, a value the step does not produce here, so that a write
    // shows up in the comparison.
    std::memset(&before, 0x5A, sizeof before);
    proc->section = before;
    ASSERT_EQ(run(Image(FamilyDeviceGray, 1, 1, 3).mask(8, 1, 65536, 65536).stencil()), PdfiStepBadArgument);
    SectionData want = before;
    want.bitsPerPixel = 1;
    want.imageFlags = 4;
    EXPECT_EQ(describe(proc->section), describe(want));
}

// The cases fix the order of the checks. A base of family 264 with a null lookup gives PdfiFailed,
// so the family is looked at before the lookup. 2 bits times 2^31 pixels would be refused as a
// size, but with a null lookup the answer is PdfiStepNoRecord, so the lookup is looked at before
// the sizes.
TEST_F(SectionDataTest, IndexedSpacesWithoutABaseRefusedBaseOrLookup)
{
    const struct {
        const char *name;
        Image image;
        int32_t want;
    } cases[] = {
        {"null base", Image(FamilyIndexed, 4, 1, 5).over(kNoBase), PdfiStepNoRecord},
        {"null base and null lookup", Image(FamilyIndexed, 4, 1, 5).over(kNoBase).noLookup(), PdfiStepNoRecord},
        {"base of family 264", Image(FamilyIndexed, 4, 1, 5).over(FamilyRefusedBase), PdfiFailed},
        {"base of family 264 and null lookup", Image(FamilyIndexed, 4, 1, 5).over(FamilyRefusedBase).noLookup(),
         PdfiFailed},
        {"null lookup", Image(FamilyIndexed, 4, 1, 5).noLookup(), PdfiStepNoRecord},
        {"null lookup on a size that would be refused", Image(FamilyIndexed, 2, 1, 1u << 31).noLookup(),
         PdfiStepNoRecord},
    };
    for (const auto &c : cases) {
        SectionData before;
        std::memset(&before, 0x5A, sizeof before);
        proc->section = before;
        EXPECT_EQ(run(c.image), c.want) << c.name;
        SectionData want = before;
        // Bits per pixel is the one field already written when these refusals happen; unlike after
        // a refused size, the image flags still hold the pattern.
        want.bitsPerPixel = c.image.info.bitsPerComponent;
        EXPECT_EQ(describe(proc->section), describe(want)) << c.name;
    }
}

// Success does not mean that the whole record was written. Family 265 leaves even the image flags
// alone, and the key colour is stored for DeviceRGB but not for Indexed. Transparency and the two
// spare fields are written in each of these cases, so they lose the pattern even where the result
// is 0. The mask of 8 one-bit samples by 2 rows gives the counts 1 and 2.
TEST_F(SectionDataTest, FieldsNotWrittenKeepTheirValues)
{
    SectionData before;
    std::memset(&before, 0x5A, sizeof before);
    const struct {
        const char *name;
        Image image;
        SectionData want;
    } cases[] = {
        // Flags, key colour, index-mask flag and both mask counts kept.
        {"family 265, no mask", Image(FamilyOther, 8, 1, 4), {0x5A5A, 0, 0x5A5A5A5A, 0x5A5A, 8, 4, 4, 0x5A5A5A5A, 0x5A5A5A5A, 0, 0}},
        {"DeviceRGB with a colour key", Image(FamilyDeviceRGB, 8, 3, 1).key(0x01020304),
         {16, 8, 0x01020304, 0x5A5A, 24, 3, 3, 0x5A5A5A5A, 0x5A5A5A5A, 0, 0}},
        {"Indexed with a colour key", Image(FamilyIndexed, 8, 3, 1).key(0x01020304),
         {8, 4, 0x5A5A5A5A, 0x5A5A, 8, 1, 1, 0x5A5A5A5A, 0x5A5A5A5A, 0, 0}},
        {"explicit mask", Image(FamilyDeviceGray, 8, 1, 1).mask(1, 1, 8, 2),
         {2, 1, 0x5A5A5A5A, 0x5A5A, 8, 1, 1, 1, 2, 0, 0}},
    };
    for (const auto &c : cases) {
        // Restored for each case, or the values written by the one before would pass for kept
        // ones.
        proc->section = before;
        ASSERT_EQ(run(c.image), 0) << c.name;
        EXPECT_EQ(describe(proc->section), describe(c.want)) << c.name;
    }
}

TEST_F(SectionDataTest, NullRecordIsRefused)
{
    // Calls the step directly, since run() fills in the record before the call and so needs one.
    EXPECT_EQ(form(nullptr), PdfiStepBadArgument);
}

} // namespace
