// What each output line holds: stencils, the Decode step, copies, the
// converted families at every depth, and the explicit mask row beside it.
#include <cmath>
#include <cstring>
#include <limits>

#include "stream_fixture.h"

namespace {

// Runs small images through the module and compares the bytes of each output line with wanted
// ones. lines_of is the shared path: it starts a section, hands over the sample bytes, reads the
// image, copies the lines out of the host's log and closes the stream. Stencils, Decode and copied
// families are checked against literal bytes. StreamDepthTest works out the wanted line with its
// own unpacking and packing, and StreamMaskTest reads the log directly, since it needs the mask
// row that went out with each line.
class StreamLinesTest : public StreamTest {
protected:
    // Starts a section for `info` and reads the whole image from `data`.
    Lines lines_of(const ImageDictInfo &info, std::vector<uint8_t> data)
    {
        // start also closes the section before and clears the log, so lines_of can be called many
        // times in one test and still return the lines of the last image alone.
        start(info);
        // An empty sample line is a full one: the test host would call it
        // the end of its data.
        if (data.empty())
            host.reads.assign(info.height, read_ok({}));
        host.sampleData = std::move(data);
        EXPECT_EQ(read(), 0) << host.describe();
        // Copied while the stream is still open, so that the result does not depend on what
        // closing it does to the host.
        const Lines lines = host.lines();
        EXPECT_EQ(close(), 0);
        return lines;
    }
};

// Takes the record by value, so one base record such as gray8 or narrow can serve several cases
// with different pairs. The values fill the decode array from the front, two per component, and
// must fit the four pairs it has room for.
ImageDictInfo with_decode(ImageDictInfo info, std::initializer_list<double> pairs)
{
    info.hasDecode = 1;
    std::size_t i = 0;
    for (double d : pairs)
        info.decode[i++] = d;
    return info;
}

// Builds a one-line mask image over a given family, so the cases can show that the colour space
// and depth play no part in how a stencil is unpacked.
ImageDictInfo stencil(uint32_t family, uint16_t bitsPerComponent, uint16_t components, uint32_t width)
{
    ImageDictInfo info = make_image_info(family, bitsPerComponent, components, width, 1);
    // The low byte is 0, so a check that looked at that byte alone would take this for an ordinary
    // image.
    info.imageMask = 0x0100; // any value other than 0 counts
    return info;
}

// A stencil takes one bit per pixel from the front of the line, most significant bit first, and
// gives a whole byte of 0 or 1. 0xA0 is 1010 0000, so three pixels give 1, 0, 1. The CMYK case has
// 40 sample bytes for 10 pixels, yet the wanted line comes from the first 10 bits: 0xFF gives
// eight ones, 0x80 a one and a zero.
TEST_F(StreamLinesTest, StencilsUnpackToOneBytePerPixel)
{
    const ImageDictInfo narrow = stencil(FamilyDeviceGray, 1, 1, 3);
    const struct { const char *name; ImageDictInfo info; std::vector<uint8_t> sample; std::vector<uint8_t> want; } cases[] = {
        {"width 3", narrow, {0xA0}, {1, 0, 1}},
        {"decode (1, 0) inverts", with_decode(narrow, {1.0, 0.0}), {0xA0}, {0, 1, 0}},
        {"decode (0, 1) keeps", with_decode(narrow, {0.0, 1.0}), {0xA0}, {1, 0, 1}},
        {"width 10 across two bytes", stencil(FamilyDeviceGray, 1, 1, 10), {0xFF, 0x80},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"over an Indexed space", stencil(FamilyIndexed, 1, 1, 4), {0x90}, {1, 0, 0, 1}},
        {"CMYK family is a stencil too", stencil(FamilyDeviceCMYK, 8, 4, 10),
         bytes_of({0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"Lab family", stencil(FamilyLab, 1, 3, 5), {0xA8, 0xFF}, {1, 0, 1, 0, 1}},
        {"no sample bits read as clear", stencil(FamilyOther, 0, 1, 5), {}, {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.info.colorSpace.family == FamilyIndexed) {
            // The Indexed case cannot use its table record as it stands: this one has its base and
            // lookup set to the fixture's guarded buffers. The sample 0x90 is 1001 0000, so four
            // pixels give 1, 0, 0, 1 whatever the lookup holds.
            ImageDictInfo info = indexed_info(1, 4, 1, color_space(FamilyDeviceGray), 2, {0, 255});
            info.imageMask = 1;
            EXPECT_EQ(lines_of(info, c.sample), Lines{c.want});
        } else {
            EXPECT_EQ(lines_of(c.info, c.sample), Lines{c.want});
        }
    }
}

// At 8 bits the pair (1, 0) turns v into 255 - v, with a pair for each component; at 1 bit the
// first pair alone decides whether the whole line is inverted, 0xA5 becoming 0x5A. Depths 4 and 16
// pass through even with the flag set. The CMYK case fixes the order: 255 is decoded to 0 first,
// which converts to white, while converting first would start from full ink.
TEST_F(StreamLinesTest, DecodeAtOneAndEightBits)
{
    // An ordered comparison with a NaN is false, so a pair holding one must not count as inverted.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ImageDictInfo gray8 = make_image_info(FamilyDeviceGray, 8, 1, 2, 1);
    const ImageDictInfo gray1 = make_image_info(FamilyDeviceGray, 1, 1, 8, 1);
    const ImageDictInfo rgb1 = make_image_info(FamilyDeviceRGB, 1, 3, 8, 1);
    const struct { const char *name; ImageDictInfo info; std::vector<uint8_t> sample; std::vector<uint8_t> want; } cases[] = {
        {"8-bit (1, 0)", with_decode(gray8, {1, 0}), {0, 255}, {255, 0}},
        {"8-bit (0, 1)", with_decode(gray8, {0, 1}), {7, 200}, {7, 200}},
        {"8-bit RGB, a pair per component", with_decode(make_image_info(FamilyDeviceRGB, 8, 3, 2, 1), {0, 1, 1, 0, 0, 1}),
         {0, 0, 255, 255, 0, 0}, {0, 255, 255, 255, 255, 0}},
        {"8-bit CMYK decoded before converting", with_decode(make_image_info(FamilyDeviceCMYK, 8, 4, 1, 1), {1, 0, 1, 0, 1, 0, 1, 0}),
         {255, 255, 255, 255}, {255, 255, 255}},
        {"4-bit unchanged", with_decode(make_image_info(FamilyDeviceGray, 4, 1, 4, 1), {1, 0}),
         {0x12, 0xF0}, {0x12, 0xF0}},
        {"16-bit unchanged", with_decode(make_image_info(FamilyDeviceGray, 16, 1, 1, 1), {1, 0}),
         {0x12, 0x34}, {0x12, 0x34}},
        {"1-bit (1, 0) inverts", with_decode(gray1, {1, 0}), {0xA5}, {0x5A}},
        {"1-bit (0, 1) keeps", with_decode(gray1, {0, 1}), {0xA5}, {0xA5}},
        {"1-bit not a number keeps", with_decode(gray1, {nan, 0}), {0xA5}, {0xA5}},
        {"1-bit: the first pair decides for all", with_decode(rgb1, {1, 0, 0, 1, 0, 1}), {0x0F, 0xF0, 0x00},
         {0xF0, 0x0F, 0xFF}},
        {"1-bit: later pairs do not", with_decode(rgb1, {0, 1, 1, 0, 1, 0}), {0x0F, 0xF0, 0x00},
         {0x0F, 0xF0, 0x00}},
        {"without the flag nothing changes", make_image_info(FamilyDeviceGray, 8, 1, 2, 1), {0, 255}, {0, 255}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.info, c.sample), Lines{c.want});
    }
}

// The pair for a byte is chosen by its place in the line modulo the component count. With six
// components, bytes 0 to 3 of each group are inverted from 0 to 255, and bytes 4 and 5 have no
// pair and stay 0. A count of 0, or 256 cut to 8 bits, leaves no valid modulus, so the line has to
// come out unchanged.
TEST_F(StreamLinesTest, EightBitDecodeWithoutPairs)
{
    // Indexed lines are one byte per pixel whatever `components` says, which
    // lets the count run past the four pairs the record carries.
    const struct { const char *name; uint16_t components; std::vector<uint8_t> want; } cases[] = {
        {"one component", 1, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"six: the last two pass", 6, {255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 0, 0}},
        {"none: nothing to pick", 0, std::vector<uint8_t>(12, 0)},
        {"256 is 0 in its low 8 bits", 256, std::vector<uint8_t>(12, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The width of 12 gives two full groups of six, so the choice of pair is also seen
        // starting over.
        ImageDictInfo info = indexed_info(8, 12, 1, color_space(FamilyDeviceGray), 1, {0});
        // Changed after the record is built, since indexed_info makes it with one component.
        info.components = c.components;
        info = with_decode(info, {1, 0, 1, 0, 1, 0, 1, 0});
        EXPECT_EQ(lines_of(info, std::vector<uint8_t>(12, 0)), Lines{c.want});
    }
}

// The length of an output line follows from the family, not from the sample line. RGB of width 2
// is 6 bytes, so 2 sample bytes are followed by four zeros; two-component ICCBased of width 2 is 2
// bytes, so 4 sample bytes are cut to the first 2.
TEST_F(StreamLinesTest, CopiedFamilies)
{
    ImageDictInfo icc2 = make_image_info(FamilyICCBased, 8, 2, 2, 1);
    icc2.colorSpace.u.iccComponents = 2;
    ImageDictInfo icc3 = make_image_info(FamilyICCBased, 8, 3, 2, 1);
    icc3.colorSpace.u.iccComponents = 3;
    ImageDictInfo icc4 = make_image_info(FamilyICCBased, 8, 4, 1, 1);
    // With four components the samples are converted as CMYK, so one pixel of 255, 0, 0, 0 becomes
    // the three bytes 0, 255, 255.
    icc4.colorSpace.u.iccComponents = 4;
    ImageDictInfo key = make_image_info(FamilyDeviceRGB, 8, 3, 1, 1);
    key.maskKind = MaskKindColorKey;
    key.keyColor = 0x010203;
    const struct { const char *name; ImageDictInfo info; std::vector<uint8_t> sample; std::vector<uint8_t> want; } cases[] = {
        {"RGB", make_image_info(FamilyDeviceRGB, 8, 3, 2, 1), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"RGB with one component: the rest is 0", make_image_info(FamilyDeviceRGB, 8, 1, 2, 1), {1, 2},
         {1, 2, 0, 0, 0, 0}},
        {"4-bit gray", make_image_info(FamilyDeviceGray, 4, 1, 3, 1), {0x12, 0x30}, {0x12, 0x30}},
        {"ICCBased, 2 components: cut to the output line", icc2, {1, 2, 3, 4}, {1, 2}},
        {"ICCBased, 3 components as RGB", icc3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"ICCBased, 4 components as CMYK", icc4, {255, 0, 0, 0}, {0, 255, 255}},
        {"colour key lines pass", key, {7, 8, 9}, {7, 8, 9}},
        {"other family, 3 components", make_image_info(FamilyOther, 8, 3, 2, 1), {1, 2, 3, 4, 5, 6}, {1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.info, c.sample), Lines{c.want});
    }
    // Indexed lines carry raw indices.
    EXPECT_EQ(lines_of(indexed_info(4, 3, 1, color_space(FamilyDeviceGray), 16, std::vector<uint8_t>(16)),
                       {0x12, 0x30}),
              Lines{bytes_of({0x12, 0x30})});
}

// Two pixels show that the input moves on by four bytes and the output by three: full cyan gives
// 0, 255, 255 and no ink gives white.
TEST_F(StreamLinesTest, CmykPixels)
{
    EXPECT_EQ(lines_of(make_image_info(FamilyDeviceCMYK, 8, 4, 2, 1), {255, 0, 0, 0, 0, 0, 0, 0}),
              Lines{bytes_of({0, 255, 255, 255, 255, 255})});
}

// --- converted families at every depth -----------------------------------

// Sample j of a line at `depth`, most significant bits first; bits past
// the line read as 0.
uint32_t reference_sample(const std::vector<uint8_t> &line, uint64_t j, uint32_t depth)
{
    uint32_t v = 0;
    for (uint32_t b = 0; b < depth; ++b) {
        const uint64_t bit = j * depth + b;
        const uint64_t byte = bit / 8;
        const uint32_t shift = static_cast<uint32_t>(7 - bit % 8);
        const uint32_t value = byte < line.size() ? line[static_cast<std::size_t>(byte)] : 0u;
        const uint32_t set = (value >> shift) & 1u;
        v = (v << 1) | set;
    }
    return v;
}

// Below 16 bits the division is exact, as 1, 3, 15 and 255 all divide 255: a 2-bit 1 becomes 85
// and a 4-bit 8 becomes 136. At 16 bits the high byte is taken, so 0x1234 becomes 0x12.
uint8_t reference_byte(uint32_t v, uint32_t depth)
{
    return static_cast<uint8_t>(depth == 16 ? v >> 8 : v * 255 / ((1u << depth) - 1));
}

// The wanted colours come from the module's own converters, looked up by name, so a failure here
// points at the unpacking, scaling or packing around them rather than at the colour arithmetic.
// The two function types must match the converters' real signatures, as a lookup by name cannot
// check them.
class StreamDepthTest : public StreamLinesTest {
protected:
    using Convert = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);
    using ConvertCmyk = int32_t (*)(const uint8_t *, uint8_t *, int32_t, PdfiProc *);

    // The line the module should form: samples unpacked, taken to 8 bits,
    // converted by the module's own converter, gray packed back.
    std::vector<uint8_t> reference_line(const ImageDictInfo &info, const std::vector<uint8_t> &sample,
                                        std::size_t outputBytes)
    {
        std::vector<uint8_t> out(outputBytes, 0);
        const uint32_t family = info.colorSpace.family;
        const uint32_t depth = info.bitsPerComponent;
        // At other depths the wanted line keeps its full length but stays zero.
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
            return out;
        // The count follows the family, not info.components. If the record states fewer, the
        // samples missing from the line read as 0: CMYK stated as one component at 8 bits has 5
        // bytes for the 20 samples used.
        const uint32_t n = family == FamilyDeviceCMYK ? 4 : family == FamilyCalGray ? 1 : 3;
        for (uint32_t p = 0; p < info.width; ++p) {
            uint8_t in[4] = {};
            for (uint32_t c = 0; c < n; ++c)
                in[c] = reference_byte(reference_sample(sample, uint64_t{p} * n + c, depth), depth);
            uint8_t rgb[3] = {};
            CalibrationInfo calibration;
            std::memcpy(&calibration, &info.colorSpace.u.calibration, sizeof calibration);
            const CalibrationInfo *cal = &calibration;
            switch (family) {
            case FamilyDeviceCMYK: fn<ConvertCmyk>("CMYK2RGB")(in, rgb, 255, proc); break;
            case FamilyLab: fn<Convert>("Lab2RGB")(in, rgb, cal, 255, proc); break;
            case FamilyCalRGB: fn<Convert>("CalRGB2RGB")(in, rgb, cal, 255, proc); break;
            default: fn<Convert>("CalG2RGB")(in, rgb, cal, 255, proc); break;
            }
            if (family != FamilyCalGray) {
                std::memcpy(&out[3 * p], rgb, 3);
            } else if (depth == 16) {
                // Multiplying by 257 puts the same byte in both halves: 242 gives 62194, which is
                // 0xF2F2, stored high byte first.
                const uint32_t g = rgb[0] * 257u;
                out[2 * p] = static_cast<uint8_t>(g >> 8);
                out[2 * p + 1] = static_cast<uint8_t>(g);
            } else {
                const uint32_t m = (1u << depth) - 1;
                // Adding 127 rounds to the nearest level. At 1 bit that puts the step between 127,
                // which gives 0, and 128, which gives 1.
                const uint32_t q = depth == 8 ? rgb[0] : (rgb[0] * m + 127) / 255;
                for (uint32_t b = 0; b < depth; ++b) {
                    const uint32_t bit = p * depth + b;
                    // Bits are set one by one, most significant first, which works because the
                    // line starts as zeros. At depth 4 pixel 1 fills bits 4 to 7 of byte 0.
                    if ((q >> (depth - 1 - b)) & 1u)
                        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (0x80u >> (bit % 8)));
                }
            }
        }
        return out;
    }
};

// The component count is passed apart from the family so that the two can disagree. The three
// gammas differ, so that swapped CalRGB components change the result.
ImageDictInfo converted_image(uint32_t family, uint16_t depth, uint16_t components, uint32_t width)
{
    ImageDictInfo info = make_image_info(family, depth, components, width, 1);
    CalibrationInfo &cal = info.colorSpace.u.calibration;
    cal.whitePoint[0] = 0.9505;
    cal.whitePoint[1] = 1.0;
    cal.whitePoint[2] = 1.089;
    if (family == FamilyLab) {
        PdfiSetLabRange(&cal, -128, 127, -128, 127);
    } else {
        cal.gamma[0] = 1.0;
        cal.gamma[1] = 2.2;
        cal.gamma[2] = 1.8;
        const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
        std::memcpy(cal.matrix, matrix, sizeof matrix);
    }
    return info;
}

TEST_F(StreamDepthTest, ConvertedFamiliesAtEveryDepth)
{
    const struct { const char *name; uint32_t family; uint16_t components; } families[] = {
        {"CMYK", FamilyDeviceCMYK, 4},
        {"Lab", FamilyLab, 3},
        {"CalRGB", FamilyCalRGB, 3},
        {"CalGray", FamilyCalGray, 1},
        {"CMYK, one component said", FamilyDeviceCMYK, 1},
        {"CalRGB, four components said", FamilyCalRGB, 4},
        {"CalGray, two components said", FamilyCalGray, 2},
    };
    // 264 is 256 + 8, so a depth cut to 8 bits would wrongly be unpacked as 8.
    const uint16_t depths[] = {1, 2, 4, 8, 16, 0, 3, 5, 6, 7, 9, 12, 15, 17, 24, 264};
    const uint32_t width = 5; // pixels straddle bytes at every depth
    for (const auto &f : families) {
        for (uint16_t depth : depths) {
            SCOPED_TRACE(std::string(f.name) + ", depth " + std::to_string(depth));
            const ImageDictInfo info = converted_image(f.family, depth, f.components, width);
            // Sized by the stated component count, as the sample line is, even where the family
            // uses more or fewer samples per pixel.
            const uint32_t sampleBits = uint32_t{depth} * f.components * width;
            std::vector<uint8_t> sample((sampleBits + 7) / 8);
            // The step 0x9D is odd, so no value repeats within 256 bytes and a sample taken from
            // the wrong place is likely to show: the line begins 0xCE, 0x6B.
            for (std::size_t i = 0; i < sample.size(); ++i)
                sample[i] = static_cast<uint8_t>(0x9D * (i + 1) + 0x31);
            // CalGray stays packed at its own depth, so 5 pixels at depth 4 take 20 bits, or 3
            // bytes. The other families give three bytes per pixel at any depth, 15 here.
            const std::size_t outputBytes =
                f.family == FamilyCalGray ? (uint32_t{depth} * width + 7) / 8 : 3 * width;
            const std::vector<uint8_t> want = reference_line(info, sample, outputBytes);
            EXPECT_EQ(lines_of(info, sample), Lines{want});
            // A blank reference at a depth that is unpacked would prove nothing.
            const bool unpacked = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            if (unpacked) {
                EXPECT_NE(want, std::vector<uint8_t>(outputBytes, 0));
            }
        }
    }
}

// Literal bytes back up the depth test, whose reference shares the module's converters and so
// would not notice a change in them.
TEST_F(StreamDepthTest, KnownValuesBelowEightBits)
{
    // 1-bit CMYK: black key, then all clear; 4-bit CalGray with gamma 1:
    // full scale 15 -> 255 -> 242 -> (242 x 15 + 127) / 255 = 14.
    EXPECT_EQ(lines_of(converted_image(FamilyDeviceCMYK, 1, 4, 2), {0x10}),
              Lines{bytes_of({0, 0, 0, 255, 255, 255})});
    ImageDictInfo gray = converted_image(FamilyCalGray, 4, 1, 2);
    EXPECT_EQ(lines_of(gray, {0xF0}), Lines{bytes_of({0xE0})});
    // 0xFF00 is cut to 255, converts to 242 and is doubled into both bytes of the 16-bit sample.
    ImageDictInfo gray16 = converted_image(FamilyCalGray, 16, 1, 1);
    EXPECT_EQ(lines_of(gray16, {0xFF, 0x00}), Lines{bytes_of({242, 242})});
}

// --- explicit mask rows ---------------------------------------------------

class StreamMaskTest : public StreamLinesTest {
protected:
    // Lines of an 8-bit gray image of `height` lines with a mask of
    // `maskHeight` rows, 1 bit, 12 pixels (2 bytes a row).
    std::vector<HostCall> masked_lines(uint32_t height, uint32_t maskHeight)
    {
        const ImageDictInfo info =
            with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 2, height), 1, 1, 12, maskHeight);
        host.maskData.clear();
        // The mask bytes count up from 1, so row r holds 2r + 1 and 2r + 2 and a misplaced row can
        // be told from its values.
        for (uint32_t i = 0; i < 2 * maskHeight; ++i)
            host.maskData.push_back(static_cast<uint8_t>(i + 1));
        host.maskRowBytes = 2;
        start(info);
        host.sampleData = std::vector<uint8_t>(2 * height, 0x44);
        EXPECT_EQ(read(), 0);
        std::vector<HostCall> lines;
        // No line may go out through the plain routine, even one past the end of the mask. The
        // stream is left open afterwards, so a test can still look at the mask row in proc.
        for (const HostCall &call : host.calls) {
            EXPECT_NE(call.id, SoRtnScanLineId);
            if (call.kind == CallKind::Output && call.id == SoRtnScanLineWithMaskId)
                lines.push_back(call);
        }
        return lines;
    }
};

// Also checks that each line was sent with the single word argument 1.
std::vector<std::vector<uint8_t>> rows_of(const std::vector<HostCall> &lines)
{
    std::vector<std::vector<uint8_t>> rows;
    for (const HostCall &call : lines) {
        EXPECT_EQ(call.args, std::vector<uint32_t>{1});
        rows.push_back(call.mask);
    }
    return rows;
}

TEST_F(StreamMaskTest, RowLGoesWithLineL)
{
    const std::vector<HostCall> lines = masked_lines(5, 5);
    EXPECT_EQ(rows_of(lines), (Lines{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}));
    EXPECT_EQ(lines[3].data, bytes_of({0x44, 0x44}));
    // Once the image is done the cursor must stand at the start of the row buffer, not behind the
    // bytes of the last row.
    EXPECT_EQ(proc->maskRowCursor, proc->maskRow);
}

TEST_F(StreamMaskTest, MaskShorterThanTheImageGivesZeroRows)
{
    EXPECT_EQ(rows_of(masked_lines(4, 2)), (Lines{{1, 2}, {3, 4}, {0, 0}, {0, 0}}));
}

// The image ends first: mask bytes 7 to 12 are never sent, and the first three rows still match
// their lines.
TEST_F(StreamMaskTest, MaskLongerThanTheImageKeepsItsRows)
{
    EXPECT_EQ(rows_of(masked_lines(3, 6)), (Lines{{1, 2}, {3, 4}, {5, 6}}));
}

// A mask row is measured by the mask's own shape: 3 pixels of 2 components at 8 bits make 6 bytes,
// while the image line beside it is one RGB pixel of 3 bytes.
TEST_F(StreamMaskTest, RowOfSeveralComponents)
{
    const ImageDictInfo info = with_explicit_mask(make_image_info(FamilyDeviceRGB, 8, 3, 1, 2), 8, 2, 3, 2);
    host.maskData = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    host.maskRowBytes = 6;
    start(info);
    host.sampleData = bytes_of({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(read(), 0);
    std::vector<HostCall> lines;
    for (const HostCall &call : host.calls)
        if (call.kind == CallKind::Output && call.id == SoRtnScanLineWithMaskId)
            lines.push_back(call);
    EXPECT_EQ(rows_of(lines), (Lines{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}));
}

} // namespace
