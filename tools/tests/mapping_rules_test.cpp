// End to end: PDFs made by our generator, one image per mapping rule,
// rendered by pdfi-extract through the module; every pixel of the PNG
// checked against what the PDF encodes.
#include <algorithm>
#include <cmath>
#include <functional>

#include "samples.h"
#include "tool_support.h"

namespace {

using Pixel = std::vector<uint8_t>;   // RGBA
using Samples = std::vector<uint32_t>; // one pixel's raw components

// Every value of the depth in turn, then again from the top, so each
// component of each pixel differs.
std::vector<uint32_t> sweep(std::size_t count, int bits)
{
    // Both multipliers are odd, so a round visits every level once before any repeats. Adding i /
    // levels shifts the next round: at 2 bits the values run 0 3 2 1, then 1 0 3 2. Without the
    // shift, rows could repeat and a misplaced one go unseen.
    const uint32_t levels = 1u << bits;
    std::vector<uint32_t> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = bits == 16 ? static_cast<uint32_t>((i * 2749 + 13) % 65536)
                               : static_cast<uint32_t>((i * 7 + i / levels) % levels);
    return values;
}

// Expected pixels and the input given to the module's converters both come through here, so the
// two use one scaling.
uint8_t to8(uint32_t v, int bits) { return sample_to_byte(v, bits); }

using Converter = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);
using CmykConverter = int32_t (*)(const uint8_t *, uint8_t *, int32_t, PdfiProc *);

// One row of a test table: how to build the image, what each pixel must become, and which kind of
// PNG must hold it. The format is checked apart from the pixels, since the right colours could
// also arrive in the wrong colour type or depth.
struct RuleCase {
    const char *name;
    // A function rather than a string because some spaces, such as ICCBased, must first add a
    // stream to the same PDF and then refer to it.
    std::function<std::string(PdfBuilder &)> space;  // the /ColorSpace, in PDF syntax
    int bits;
    int components;
    std::string more;                                // further dictionary entries
    // Gets the samples of one pixel as stored in the PDF, before any /Decode, so a case with
    // /Decode has to apply it here.
    std::function<Pixel(const Samples &)> expect;
    PngColor color;                                  // the PNG the tool writes
    // Can differ from bits: RGB at 1 bit comes out at 8.
    uint8_t depth;
};

// Wraps a fixed colour space for the table. The lambda keeps only the pointer, so the argument
// must outlive the case; the callers pass string literals.
std::function<std::string(PdfBuilder &)> named(const char *space)
{
    return [space](PdfBuilder &) { return std::string(space); };
}

// Alpha is 255 because no image in these tables has a mask.
Pixel gray(uint8_t v) { return {v, v, v, 255}; }

class MappingRules : public ToolTest {
protected:
    // Renders one image of 13 x 3 pixels and compares every pixel.
    void check(const RuleCase &c)
    {
        // Each case writes the same rule.pdf and reads the same rule-1-000.png, so only this name
        // tells their failures apart.
        SCOPED_TRACE(c.name);
        // 13 is no multiple of 8, so gray rows below 8 bits end inside a byte: at 1 bit a row
        // takes 2 bytes with 3 bits of padding. A reader that ran on from row to row without
        // skipping the padding would be wrong from the second row.
        const uint32_t width = 13, height = 3;
        PdfBuilder pdf;
        const std::vector<uint32_t> values = sweep(std::size_t{width} * height * static_cast<std::size_t>(c.components), c.bits);
        pdf.page({pdf.image(dict_of(width, height, c.space(pdf), c.bits, c.more),
                            pack(values, width, height, c.components, c.bits))});
        const ToolRun run = extract(write_pdf(pdf, "rule.pdf"));
        ASSERT_EQ(run.status, 0) << run.err;
        const Rgba8Image image = png("rule-1-000.png");
        // The size is asserted before the loop because the loop reads pixels by position.
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        EXPECT_EQ(image.color, c.color);
        EXPECT_EQ(image.depth, c.depth);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Samples lie pixel after pixel with components together: for RGB, pixel 2,1
                // starts at (1 * 13 + 2) * 3 = 45.
                const std::size_t at = (std::size_t{y} * width + x) * static_cast<std::size_t>(c.components);
                const Samples s(values.begin() + static_cast<std::ptrdiff_t>(at),
                                values.begin() + static_cast<std::ptrdiff_t>(at) + c.components);
                // Stops at the first wrong pixel, so one broken rule does not print all 39. The
                // assertion leaves only check(), and the caller's loop goes on to the next case.
                ASSERT_EQ(rgba_at(image, x, y), c.expect(s)) << "pixel " << x << "," << y;
            }
    }
};

TEST_F(MappingRules, DeviceSpacesAtEveryDepth)
{
    // The expected colour comes from the module's own converter, called directly. The CMYK cases
    // thus test how samples are unpacked, scaled and handed over, not the conversion formula.
    const auto cmyk = module_fn<CmykConverter>("CMYK2RGB");
    auto cmyk_pixel = [cmyk](int bits) {
        return [cmyk, bits](const Samples &s) {
            const uint8_t in[4] = {to8(s[0], bits), to8(s[1], bits), to8(s[2], bits), to8(s[3], bits)};
            uint8_t out[3];
            cmyk(in, out, 255, nullptr);
            return Pixel{out[0], out[1], out[2], 255};
        };
    };
    // Pixels are compared as bytes even where the PNG has 16 bits; that the depth was kept is
    // shown by the depth column.
    auto rgb_pixel = [](int bits) {
        return [bits](const Samples &s) { return Pixel{to8(s[0], bits), to8(s[1], bits), to8(s[2], bits), 255}; };
    };
    auto gray_pixel = [](int bits) { return [bits](const Samples &s) { return gray(to8(s[0], bits)); }; };
    // PNG stores gray at 1, 2, 4, 8 and 16 bits, so gray keeps its depth. It stores RGB only at 8
    // and 16, so shallower RGB is widened. It has no CMYK, which becomes RGB at 8 bits whatever
    // the depth of the input.
    const RuleCase cases[] = {
        {"gray 1", named("/DeviceGray"), 1, 1, "", gray_pixel(1), PngColor::Gray, 1},
        {"gray 2", named("/DeviceGray"), 2, 1, "", gray_pixel(2), PngColor::Gray, 2},
        {"gray 4", named("/DeviceGray"), 4, 1, "", gray_pixel(4), PngColor::Gray, 4},
        {"gray 8", named("/DeviceGray"), 8, 1, "", gray_pixel(8), PngColor::Gray, 8},
        {"gray 16", named("/DeviceGray"), 16, 1, "", gray_pixel(16), PngColor::Gray, 16},
        {"rgb 1 expanded", named("/DeviceRGB"), 1, 3, "", rgb_pixel(1), PngColor::Rgb, 8},
        {"rgb 2 expanded", named("/DeviceRGB"), 2, 3, "", rgb_pixel(2), PngColor::Rgb, 8},
        {"rgb 4 expanded", named("/DeviceRGB"), 4, 3, "", rgb_pixel(4), PngColor::Rgb, 8},
        {"rgb 8", named("/DeviceRGB"), 8, 3, "", rgb_pixel(8), PngColor::Rgb, 8},
        {"rgb 16 passthrough", named("/DeviceRGB"), 16, 3, "", rgb_pixel(16), PngColor::Rgb, 16},
        {"cmyk 8", named("/DeviceCMYK"), 8, 4, "", cmyk_pixel(8), PngColor::Rgb, 8},
        {"cmyk 2", named("/DeviceCMYK"), 2, 4, "", cmyk_pixel(2), PngColor::Rgb, 8},
        {"cmyk 16", named("/DeviceCMYK"), 16, 4, "", cmyk_pixel(16), PngColor::Rgb, 8},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(MappingRules, IccBasedByComponentsAndAlternate)
{
    // The stream holds four filler bytes that are no ICC profile, so the outcome can rest only on
    // /N and /Alternate.
    auto icc = [](int n, const char *more) {
        return [n, more](PdfBuilder &pdf) {
            return "[/ICCBased " + pdf.stream("<< /N " + std::to_string(n) + " " + more + " >>", {0, 1, 2, 3}, false).unparse() + "]";
        };
    };
    // In the last case /N is 5 but the image is packed with one component per pixel, because the
    // alternate, DeviceGray, decides the layout once /N is of no use.
    const RuleCase cases[] = {
        {"icc 1 as gray", icc(1, ""), 8, 1, "", [](const Samples &s) { return gray(static_cast<uint8_t>(s[0])); },
         PngColor::Gray, 8},
        {"icc 3 as rgb", icc(3, ""), 4, 3, "",
         [](const Samples &s) { return Pixel{to8(s[0], 4), to8(s[1], 4), to8(s[2], 4), 255}; }, PngColor::Rgb, 8},
        {"icc 5 takes its alternate", icc(5, "/Alternate /DeviceGray"), 8, 1, "",
         [](const Samples &s) { return gray(static_cast<uint8_t>(s[0])); }, PngColor::Gray, 8},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(MappingRules, IndexedPalettes)
{
    // Four entries of three bytes. The cases below pair this table with different hival values to
    // reach indices beyond hival and entries beyond the table.
    const std::vector<uint8_t> rgbLookup = {10, 20, 30, 200, 150, 100, 0, 255, 0, 255, 255, 255};
    auto indexed = [](std::string base, int hival, std::vector<uint8_t> lookup) {
        return [base, hival, lookup](PdfBuilder &) {
            return "[/Indexed " + base + " " + std::to_string(hival) + " " + hex_string(lookup) + "]";
        };
    };
    // Index i takes entry min(i, hival); entries the lookup lacks are zero.
    auto rgb_entry = [rgbLookup](int hival, std::size_t entries) {
        // With hival 3, sample 9 is held to entry 3, white. With hival 255, sample 7 stays 7,
        // which the four entries do not reach, so the pixel is black. That test has to come before
        // the lookup is read.
        return [rgbLookup, hival, entries](const Samples &s) {
            const std::size_t i = std::min<std::size_t>(s[0], static_cast<std::size_t>(hival));
            if (i >= entries)
                return Pixel{0, 0, 0, 255};
            return Pixel{rgbLookup[3 * i], rgbLookup[3 * i + 1], rgbLookup[3 * i + 2], 255};
        };
    };
    const auto cmyk = module_fn<CmykConverter>("CMYK2RGB");
    const std::vector<uint8_t> cmykLookup = {0, 0, 0, 0, 255, 0, 0, 0, 0, 128, 255, 0, 0, 0, 0, 255};
    // Indexed images stay palette PNGs at their own depth, whatever the base space; the base
    // colours are converted for the palette, not for each pixel.
    const RuleCase cases[] = {
        {"indexed rgb 1", indexed("/DeviceRGB", 1, rgbLookup), 1, 1, "", rgb_entry(1, 4), PngColor::Palette, 1},
        {"indexed rgb 2", indexed("/DeviceRGB", 3, rgbLookup), 2, 1, "", rgb_entry(3, 4), PngColor::Palette, 2},
        {"indexed rgb 4, indices past hival", indexed("/DeviceRGB", 3, rgbLookup), 4, 1, "", rgb_entry(3, 4),
         PngColor::Palette, 4},
        {"indexed rgb 8, lookup short", indexed("/DeviceRGB", 255, rgbLookup), 8, 1, "", rgb_entry(255, 4),
         PngColor::Palette, 8},
        {"indexed gray", indexed("/DeviceGray", 3, {0, 90, 180, 255}), 2, 1, "",
         [](const Samples &s) {
             // A sample of 2 bits is at most 3, so it needs no limit here.
             const uint8_t g[4] = {0, 90, 180, 255};
             return gray(g[s[0]]);
         },
         PngColor::Palette, 2},
        {"indexed cmyk", indexed("/DeviceCMYK", 3, cmykLookup), 2, 1, "",
         [cmyk, cmykLookup](const Samples &s) {
             uint8_t out[3];
             // Entries are four bytes wide, so index 2 starts at byte 8.
             cmyk(&cmykLookup[4 * s[0]], out, 255, nullptr);
             return Pixel{out[0], out[1], out[2], 255};
         },
         PngColor::Palette, 2},
        {"indexed decode reverses indices", indexed("/DeviceRGB", 3, rgbLookup), 2, 1, "/Decode [3 0]",
         [rgbLookup](const Samples &s) {
             // For an index, /Decode maps to 0..hival and not to 0..1: [3 0] at 2 bits gives 3 + v
             // * (0 - 3) / 3 = 3 - v, so sample 1 takes entry 2.
             const std::size_t i = 3 - s[0];
             return Pixel{rgbLookup[3 * i], rgbLookup[3 * i + 1], rgbLookup[3 * i + 2], 255};
         },
         PngColor::Palette, 2},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(MappingRules, DecodeAppliedByTheTool)
{
    // x = Dmin + v (Dmax - Dmin) / M, stored at 8 bits (images below 8 bits
    // go to the module at 8 once decoded) or at 16.
    auto decoded = [](uint32_t v, int bits, double dmin, double dmax) {
        // Worked for 2 bits and [0.2 0.8]: v = 1 gives 0.2 + 0.6 / 3 = 0.4, stored as byte 102.
        // Rounded back to 2 bits it would be level 1 of 3, byte 85, which is the loss that the
        // case about precision guards against.
        const double max = (1u << bits) - 1;
        const double x = std::clamp(dmin + v * (dmax - dmin) / max, 0.0, 1.0);
        return static_cast<uint8_t>(std::floor(x * 255 + 0.5));
    };
    // Gray below 8 bits comes out at depth 8 here, unlike the same depths without /Decode, while
    // 16 bits stay 16. The last case gives two numbers where RGB needs six, so the array must have
    // no effect.
    const RuleCase cases[] = {
        {"gray 8 inverted exactly", named("/DeviceGray"), 8, 1, "/Decode [1 0]",
         [](const Samples &s) { return gray(static_cast<uint8_t>(255 - s[0])); }, PngColor::Gray, 8},
        {"gray 8 narrowed", named("/DeviceGray"), 8, 1, "/Decode [0.2 0.8]",
         [decoded](const Samples &s) { return gray(decoded(s[0], 8, 0.2, 0.8)); }, PngColor::Gray, 8},
        {"gray 1 inverted", named("/DeviceGray"), 1, 1, "/Decode [1 0]",
         [](const Samples &s) { return gray(s[0] ? 0 : 255); }, PngColor::Gray, 8},
        {"gray 4 inverted", named("/DeviceGray"), 4, 1, "/Decode [1 0]",
         [](const Samples &s) { return gray(to8(15 - s[0], 4)); }, PngColor::Gray, 8},
        {"gray 2 narrowed keeps its precision", named("/DeviceGray"), 2, 1, "/Decode [0.2 0.8]",
         [decoded](const Samples &s) { return gray(decoded(s[0], 2, 0.2, 0.8)); }, PngColor::Gray, 8},
        {"rgb 4 per component", named("/DeviceRGB"), 4, 3, "/Decode [1 0 0 1 0 0.5]",
         [decoded](const Samples &s) {
             // Each component has its own pair: red is inverted, green unchanged, blue halved.
             // Samples of 15, 15, 15 give 0, 255, 128.
             return Pixel{decoded(s[0], 4, 1, 0), decoded(s[1], 4, 0, 1), decoded(s[2], 4, 0, 0.5), 255};
         },
         PngColor::Rgb, 8},
        {"rgb 16 inverted", named("/DeviceRGB"), 16, 3, "/Decode [1 0 1 0 1 0]",
         [](const Samples &s) {
             // Inverted at the full 16 bits first and only then reduced to a byte for the
             // comparison.
             return Pixel{to8(65535 - s[0], 16), to8(65535 - s[1], 16), to8(65535 - s[2], 16), 255};
         },
         PngColor::Rgb, 16},
        {"malformed decode ignored", named("/DeviceRGB"), 8, 3, "/Decode [1 0]",
         [](const Samples &s) { return Pixel{to8(s[0], 8), to8(s[1], 8), to8(s[2], 8), 255}; }, PngColor::Rgb, 8},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(MappingRules, CieSpacesThroughTheModulesConverters)
{
    // As with CMYK, the module's converters give the expected colours. What is tested is that the
    // tool reads the calibration from the PDF dictionary and passes on the same values as the
    // structures filled in by hand below.
    const auto lab = module_fn<Converter>("Lab2RGB");
    const auto calrgb = module_fn<Converter>("CalRGB2RGB");
    const auto calgray = module_fn<Converter>("CalG2RGB");
    // These numbers must match the dictionaries in the table below; change one and the other has
    // to follow. The braces zero the fields that are not set.
    CalibrationInfo labCal{};
    labCal.whitePoint[0] = 0.9505;
    labCal.whitePoint[1] = 1.0;
    labCal.whitePoint[2] = 1.089;
    PdfiSetLabRange(&labCal, -50, 50, -100, 100);
    CalibrationInfo rgbCal{};
    rgbCal.whitePoint[0] = 0.9505;
    rgbCal.whitePoint[1] = 1.0;
    rgbCal.whitePoint[2] = 1.089;
    const double gamma[3] = {2.2, 1.8, 1.0};
    // In the order of the /Matrix array, so it can be copied straight across.
    const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    std::copy(gamma, gamma + 3, rgbCal.gamma);
    std::copy(matrix, matrix + 9, rgbCal.matrix);
    CalibrationInfo grayCal{};
    grayCal.whitePoint[0] = 0.9505;
    grayCal.whitePoint[1] = 1.0;
    grayCal.whitePoint[2] = 1.089;
    grayCal.gamma[0] = 2.2;
    // The calibration is captured by value, so each case owns a copy that stays valid while the
    // table is in use.
    auto through = [](Converter convert, CalibrationInfo cal, int bits, bool grayOut) {
        return [convert, cal, bits, grayOut](const Samples &s) {
            uint8_t in[3] = {};
            // Gray fills only the first byte; the others stay zero.
            for (std::size_t i = 0; i < s.size(); ++i)
                in[i] = to8(s[i], bits);
            uint8_t out[3] = {};
            convert(in, out, &cal, 255, nullptr);
            // CalGray ends in a gray PNG with one channel, so the first output byte stands for all
            // three.
            return grayOut ? gray(out[0]) : Pixel{out[0], out[1], out[2], 255};
        };
    };
    const std::string white = "/WhitePoint [0.9505 1 1.089]";
    // The 4-bit Lab samples are widened to bytes before conversion and must come out at depth 8,
    // since the converter works on bytes.
    const RuleCase cases[] = {
        {"lab 8 with range", named("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 -100 100] >>]"), 8, 3, "",
         through(lab, labCal, 8, false), PngColor::Rgb, 8},
        {"lab 4", named("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 -100 100] >>]"), 4, 3, "",
         through(lab, labCal, 4, false), PngColor::Rgb, 8},
        {"calrgb 8", named("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 1.8 1] /Matrix [0.4124 0.2126 "
                           "0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]"),
         8, 3, "", through(calrgb, rgbCal, 8, false), PngColor::Rgb, 8},
        {"calgray 8", named("[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]"), 8, 1, "",
         through(calgray, grayCal, 8, true), PngColor::Gray, 8},
    };
    for (const auto &c : cases)
        check(c);
}

} // namespace
