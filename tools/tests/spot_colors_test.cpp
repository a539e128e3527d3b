// Separation and DeviceN images end to end: tint transforms of every
// function type into DeviceRGB or DeviceGray (which the module passes as
// they are), so every pixel of the PNG is the function's value rounded to
// the nearest level; Indexed palettes over them, /All and /None, colour
// keys on the original samples, and functions that fail.
#include <cmath>
#include <functional>

#include "samples.h"
#include "tool_support.h"

namespace {

using Pixel = std::vector<uint8_t>;    // RGBA
using Samples = std::vector<uint32_t>; // one pixel's raw components

// Every level of the depth in turn (16 bits: spread over the range).
std::vector<uint32_t> sweep(std::size_t count, int bits)
{
    std::vector<uint32_t> values(count);
    // Below 16 bits, i / 5 shifts the steps of 7, so 8-bit values run 0, 7, 14, 21, 28, 36, 43,
    // 50, 57 and wrap after 252. At 2 bits the first four values are 0, 3, 2, 1, which reaches
    // every entry of a four-colour palette. Tests below rely on these values.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = bits == 16 ? static_cast<uint32_t>((i * 2749 + 13) % 65536)
                               : static_cast<uint32_t>((i * 7 + i / 5) % (1u << bits));
    return values;
}

// Clamping comes first, since a value outside 0..1 would not fit the cast to a byte. Halves round
// up: 0.5 gives 127.5 + 0.5, so 128.
uint8_t level(double unit) { return static_cast<uint8_t>(std::floor(std::clamp(unit, 0.0, 1.0) * 255 + 0.5)); }

// A 16-bit output as the 8-bit reader shows it: its high byte.
uint8_t level16(double unit)
{
    // Rounding happens at 16 bits and the low byte is then dropped, which is not the same as
    // level(): 0.997 becomes 65338 and shows as 255, while level(0.997) is 254.
    return static_cast<uint8_t>(static_cast<uint32_t>(std::floor(std::clamp(unit, 0.0, 1.0) * 65535 + 0.5)) >> 8);
}

Pixel rgb(double r, double g, double b) { return {level(r), level(g), level(b), 255}; }

// Divides by the highest level, not by the number of levels, so that the top sample is exactly 1:
// at 4 bits, 15 gives 1 and 3 gives 0.2.
double tint(uint32_t v, int bits) { return static_cast<double>(v) / ((1u << bits) - 1); }

// One image to build and the PNG it must become; SpotColors::check runs it.
struct SpotCase {
    const char *name;
    // A function rather than a string, because a space whose tint transform is a stream must first
    // add that stream to the PDF being built.
    std::function<std::string(PdfBuilder &)> space;
    int bits;
    int components;
    // Further entries for the image dictionary, such as /Decode or /Mask.
    std::string more;
    // Gets the samples as stored, before any /Decode, so a case with an inverted /Decode has to
    // invert the tint itself.
    std::function<Pixel(const Samples &)> expect;
    PngColor color;
    // Depth of the PNG, which can differ from bits: 1-bit and 4-bit tints come out at 8, while
    // indexed images keep their 2.
    uint8_t depth;
};

// For spaces that need no object of their own. The string is captured by value, so the result
// stays valid after the argument is gone.
std::function<std::string(PdfBuilder &)> fixed(std::string space)
{
    return [space](PdfBuilder &) { return space; };
}

// A type 4 function as a stream.
std::string calculator(PdfBuilder &pdf, const std::string &domain, const std::string &range, const std::string &code)
{
    // A stream cannot stand inside an array, so what goes into the colour space text is the
    // unparsed reference to it.
    return pdf.stream("<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>",
                      std::vector<uint8_t>(code.begin(), code.end()), false)
        .unparse();
}

class SpotColors : public ToolTest {
protected:
    // Builds a one-image PDF, extracts it and compares every pixel, alpha included, with c.expect.
    // The caller gets the run of a second, listing pass to search for messages; extra reaches the
    // extraction only. Each case uses the same file names, so its PNG has to be read before the
    // next case runs.
    ToolRun check(const SpotCase &c, std::vector<std::string> extra = {})
    {
        SCOPED_TRACE(c.name);
        // A width of 13 makes rows end inside a byte at 1, 2 and 4 bits: 13 one-bit samples take 2
        // bytes with 3 bits left over.
        const uint32_t width = 13, height = 3;
        PdfBuilder pdf;
        const std::vector<uint32_t> values =
            sweep(std::size_t{width} * height * static_cast<std::size_t>(c.components), c.bits);
        pdf.page({pdf.image(dict_of(width, height, c.space(pdf), c.bits, c.more),
                            pack(values, width, height, c.components, c.bits))});
        const std::string file = write_pdf(pdf, "spot.pdf");
        const ToolRun run = extract(file, extra);
        EXPECT_LE(run.status, 0) << run.err;
        const Rgba8Image image = png("spot-1-000.png");
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.color, c.color);
        EXPECT_EQ(image.depth, c.depth);
        // The loop below would read outside an image of another size. The caller then gets the
        // extraction's run, not the listing's.
        if (image.width != width || image.height != height)
            return run;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Components are interleaved: with two of them, pixel (1, 1) starts at (13 + 1) *
                // 2 = 28.
                const std::size_t at = (std::size_t{y} * width + x) * static_cast<std::size_t>(c.components);
                const Samples s(values.begin() + static_cast<std::ptrdiff_t>(at),
                                values.begin() + static_cast<std::ptrdiff_t>(at) + c.components);
                EXPECT_EQ(rgba_at(image, x, y), c.expect(s)) << "pixel " << x << "," << y;
            }
        // The listing, with its warnings (the rendering's run is quiet).
        return run_list(file);
    }
};

// With /N 1 this is a straight line from white to (0.2, 0.4, 0.9). The three end values differ, so
// swapped channels would show.
const char *const Exponential = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.4 0.9] /N 1 >>";

// C0 + t (C1 - C0), as the function computes it: ties round alike.
Pixel exponential(double t) { return rgb(1 + t * (0.2 - 1), 1 + t * (0.4 - 1), 1 + t * (0.9 - 1)); }

TEST_F(SpotColors, SeparationThroughEachFunctionType)
{
    // Two samples of three bytes each, white at tint 0 and (0, 128, 255) at tint 1, with linear
    // interpolation between them.
    const std::string sampled = "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>";
    auto sampled_space = [sampled](PdfBuilder &pdf) {
        return "[/Separation /Spot /DeviceRGB " + pdf.stream(sampled, {255, 255, 255, 0, 128, 255}, false).unparse() + "]";
    };
    // The halves do not meet at the bound: the first ends near (0.5, 0.5, 0.5), the second starts
    // at (0.5, 0, 0). A tint sent to the wrong side therefore gives a visibly different colour.
    auto stitched = fixed("[/Separation /Spot /DeviceRGB << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] "
                          "/Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.5 0.5 0.5] /N 1 >> "
                          "<< /FunctionType 2 /Domain [0 1] /C0 [0.5 0 0] /C1 [0 0 0] /N 1 >>] >>]");
    auto calc = [](PdfBuilder &pdf) {
        // The stack for a tint t: the two dups give t t t, 0.5 mul gives t t t/2, exch gives t t/2
        // t, and 1 exch sub leaves t, t/2, 1 - t.
        return "[/Separation /Spot /DeviceRGB " + calculator(pdf, "0 1", "0 1 0 1 0 1", "{ dup dup 0.5 mul exch 1 exch sub }") + "]";
    };
    auto stitch_expect = [](double t) {
        // /Encode stretches each half to 0..1, so the first function sees 2t and yields 1 - 0.5 *
        // 2t = 1 - t. The bound itself belongs to the second function.
        if (t < 0.5)
            return rgb(1 - t, 1 - t, 1 - t);
        const double u = (t - 0.5) * 2;
        return rgb(0.5 - 0.5 * u, 0, 0);
    };
    const SpotCase cases[] = {
        {"type 2, 8 bits", fixed(std::string("[/Separation /Spot /DeviceRGB ") + Exponential + "]"), 8, 1, "",
         [](const Samples &s) { return exponential(tint(s[0], 8)); }, PngColor::Rgb, 8},
        {"type 2, 4 bits", fixed(std::string("[/Separation /Spot /DeviceRGB ") + Exponential + "]"), 4, 1, "",
         [](const Samples &s) { return exponential(tint(s[0], 4)); }, PngColor::Rgb, 8},
        {"type 2, 16 bits to 16", fixed(std::string("[/Separation /Spot /DeviceRGB ") + Exponential + "]"), 16, 1, "",
         [](const Samples &s) {
             const double t = tint(s[0], 16);
             return Pixel{level16(1 + t * (0.2 - 1)), level16(1 + t * (0.4 - 1)), level16(1 + t * (0.9 - 1)), 255};
         },
         PngColor::Rgb, 16},
        {"type 2, Decode inverted", fixed(std::string("[/Separation /Spot /DeviceRGB ") + Exponential + "]"), 8, 1,
         "/Decode [1 0]", [](const Samples &s) { return exponential(1 - tint(s[0], 8)); }, PngColor::Rgb, 8},
        {"type 0", sampled_space, 8, 1, "",
         [](const Samples &s) {
             // Green falls from 255 to 128, a drop of 127/255 over the whole range; blue is 255 in
             // both samples and stays 1.
             const double t = tint(s[0], 8);
             return rgb(1 - t, 1 - t * 127 / 255.0, 1);
         },
         PngColor::Rgb, 8},
        {"type 3", stitched, 8, 1, "", [stitch_expect](const Samples &s) { return stitch_expect(tint(s[0], 8)); },
         PngColor::Rgb, 8},
        {"type 4", calc, 8, 1, "",
         [](const Samples &s) {
             const double t = tint(s[0], 8);
             return rgb(t, t / 2, 1 - t);
         },
         PngColor::Rgb, 8},
        {"/All into gray, 1 bit",
         fixed("[/Separation /All /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"), 1, 1, "",
         [](const Samples &s) {
             // A set bit is full tint, which /C1 maps to 0, black.
             const uint8_t v = s[0] != 0 ? 0 : 255;
             return Pixel{v, v, v, 255};
         },
         PngColor::Gray, 8},
    };
    for (const SpotCase &c : cases)
        check(c);
}

TEST_F(SpotColors, DeviceNThroughItsTintTransform)
{
    // From a b, 2 copy add 2 div leaves a, b and their mean, so each colorant can be seen on its
    // own in red and green.
    auto mean = [](PdfBuilder &pdf) {
        return "[/DeviceN [/A /B] /DeviceRGB " + calculator(pdf, "0 1 0 1", "0 1 0 1 0 1", "{ 2 copy add 2 div }") + "]";
    };
    // 3 1 roll turns a b c into c a b, hence the order s[2], s[0], s[1] in the expectations. The
    // dictionary after the function is the optional attributes entry of a DeviceN array.
    auto rotate = [](PdfBuilder &pdf) {
        return "[/DeviceN [/Cyan /Spot /Black] /DeviceRGB " +
               calculator(pdf, "0 1 0 1 0 1", "0 1 0 1 0 1", "{ 3 1 roll }") + " << /Subtype /DeviceN >>]";
    };
    const SpotCase cases[] = {
        {"2 colorants, 8 bits", mean, 8, 2, "",
         [](const Samples &s) {
             const double a = tint(s[0], 8), b = tint(s[1], 8);
             return rgb(a, b, (a + b) / 2);
         },
         PngColor::Rgb, 8},
        {"3 colorants, 4 bits, attributes", rotate, 4, 3, "",
         [](const Samples &s) { return rgb(tint(s[2], 4), tint(s[0], 4), tint(s[1], 4)); }, PngColor::Rgb, 8},
        {"3 colorants, 16 bits", rotate, 16, 3, "",
         [](const Samples &s) {
             return Pixel{level16(tint(s[2], 16)), level16(tint(s[0], 16)), level16(tint(s[1], 16)), 255};
         },
         PngColor::Rgb, 16},
    };
    for (const SpotCase &c : cases)
        check(c);
}

TEST_F(SpotColors, EveryColourOfTwoColorantsThroughTheMemo)
{
    // 65536 distinct colours, as many as the memo has slots: colours meet
    // in a slot and replace each other, and each pixel still gets its own.
    const uint32_t side = 256;
    std::vector<uint8_t> samples;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            // For a fixed x, x ^ y takes each value 0..255 once as y runs, so no pair repeats: 256
            // * 256 pixels give 65536 colours. Pixel (3, 1) holds the pair 3, 2.
            samples.push_back(static_cast<uint8_t>(x));
            samples.push_back(static_cast<uint8_t>(x ^ y));
        }
    PdfBuilder pdf;
    const std::string space =
        "[/DeviceN [/A /B] /DeviceRGB " + calculator(pdf, "0 1 0 1", "0 1 0 1 0 1", "{ 2 copy add 2 div }") + "]";
    pdf.page({pdf.image(dict_of(side, side, space, 8), samples)});
    const ToolRun run = extract(write_pdf(pdf, "memo.pdf"));
    ASSERT_EQ(run.status, 0) << run.err;
    const Rgba8Image image = png("memo-1-000.png");
    ASSERT_EQ(image.width, side);
    // Mismatches are counted and checked once, so a broken memo gives one failure instead of up to
    // 65536.
    std::size_t wrong = 0;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const double a = x / 255.0, b = (x ^ y) / 255.0;
            wrong += rgba_at(image, x, y) != rgb(a, b, (a + b) / 2);
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SpotColors, IndexedOverDeviceNConvertsThePalette)
{
    // Four entries of two tints; the palette becomes RGB through the transform.
    const std::vector<std::vector<uint8_t>> palette = {{0, 0}, {255, 0}, {0, 255}, {51, 204}};
    std::vector<uint8_t> bytes;
    for (const auto &e : palette)
        bytes.insert(bytes.end(), e.begin(), e.end());
    const std::string lookup = hex_string(bytes);
    auto space = [lookup](PdfBuilder &pdf) {
        // The 3 is the highest index, not the count: four entries of two bytes each, 8 bytes of
        // lookup.
        return "[/Indexed [/DeviceN [/A /B] /DeviceRGB " +
               calculator(pdf, "0 1 0 1", "0 1 0 1 0 1", "{ 2 copy add 2 div }") + "] 3 " + lookup + "]";
    };
    auto separation = fixed(std::string("[/Indexed [/Separation /Spot /DeviceRGB ") + Exponential + "] 3 <00ff3399>]");
    // Must hold the same bytes as the lookup string above; 0x33 is a tint of 51 / 255 = 0.2.
    const uint8_t single[4] = {0x00, 0xff, 0x33, 0x99};
    const SpotCase cases[] = {
        {"DeviceN", space, 2, 1, "",
         [palette](const Samples &s) {
             // Index 3 picks tints 51 and 204, that is 0.2 and 0.8, whose mean 0.5 becomes level
             // 128.
             const double a = palette[s[0]][0] / 255.0, b = palette[s[0]][1] / 255.0;
             return rgb(a, b, (a + b) / 2);
         },
         PngColor::Palette, 2},
        {"Separation", separation, 2, 1, "",
         [single](const Samples &s) { return exponential(single[s[0]] / 255.0); }, PngColor::Palette, 2},
    };
    for (const SpotCase &c : cases) {
        const ToolRun list = check(c);
        EXPECT_NE(list.out.find(" ok "), std::string::npos) << list.out;
    }
}

TEST_F(SpotColors, ColourKeyComparesTheOriginalSamples)
{
    // Keyed on raw 0..50: with Decode inverted those are the darkest
    // pixels, not the lightest.
    const SpotCase c = {"key", fixed(std::string("[/Separation /Spot /DeviceRGB ") + Exponential + "]"), 8, 1,
                        "/Decode [1 0] /Mask [0 50]",
                        [](const Samples &s) {
                            // Colour follows the decoded tint and alpha the raw sample. Keyed
                            // pixels are still expected to carry their colour, since check
                            // compares all four channels.
                            Pixel p = exponential(1 - tint(s[0], 8));
                            // Both ends of the key are inclusive. The sweep hits the edge: its
                            // eighth value is exactly 50 and the next is 57.
                            p[3] = s[0] <= 50 ? 0 : 255;
                            return p;
                        },
                        PngColor::Rgba, 8};
    check(c);
}

TEST_F(SpotColors, NonePaintsNothing)
{
    // Both transforms below give 1 1 1 for any tint, so white is expected under the zero alpha.
    auto opaque_none = [](const Samples &) { return Pixel{255, 255, 255, 0}; };
    const SpotCase cases[] = {
        {"Separation /None", fixed("[/Separation /None /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
                                   "/C1 [1 1 1] /N 1 >>]"),
         8, 1, "", opaque_none, PngColor::Rgba, 8},
        {"DeviceN of /None",
         [](PdfBuilder &pdf) {
             return "[/DeviceN [/None /None] /DeviceRGB " +
                    calculator(pdf, "0 1 0 1", "0 1 0 1 0 1", "{ pop pop 1 1 1 }") + "]";
         },
         4, 2, "", opaque_none, PngColor::Rgba, 8},
    };
    for (const SpotCase &c : cases) {
        const ToolRun list = check(c);
        EXPECT_NE(list.out.find("/None paints nothing: written transparent"), std::string::npos) << list.out;
    }
}

TEST_F(SpotColors, FailingTintTransformGivesAGrayPlate)
{
    // The fallback treats the tint as ink on white: sample 0 gives 255, 51 gives 204 and 255 gives
    // 0.
    auto plate = [](const Samples &s) {
        const uint8_t v = level(1 - tint(s[0], 8));
        return Pixel{v, v, v, 255};
    };
    auto self_stitching = [](PdfBuilder &pdf) {
        // f has to be an indirect object: it is written as a reference, so it can name itself in
        // its own /Functions. Evaluating it by simply following the functions would never end.
        QPDFObjectHandle f = pdf.object("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>");
        f.replaceKey("/Functions", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{f}));
        return "[/Separation /Spot /DeviceRGB " + f.unparse() + "]";
    };
    const SpotCase cases[] = {
        {"division by zero", [](PdfBuilder &pdf) {
             // Divides by zero whatever the tint is, so no colour can be converted.
             return "[/Separation /Spot /DeviceRGB " + calculator(pdf, "0 1", "0 1 0 1 0 1", "{ 0 div dup dup }") + "]";
         }, 8, 1, "", plate, PngColor::Gray, 8},
        {"outputs that do not fit the alternate", [](PdfBuilder &pdf) {
             // Three outputs, where DeviceCMYK takes four components.
             return "[/Separation /Spot /DeviceCMYK " + calculator(pdf, "0 1", "0 1 0 1 0 1", "{ dup dup }") + "]";
         }, 8, 1, "", plate, PngColor::Gray, 8},
        {"stitching that contains itself", self_stitching, 8, 1, "", plate, PngColor::Gray, 8},
        {"not a function", fixed("[/Separation /Spot /DeviceRGB 12]"), 8, 1, "", plate, PngColor::Gray, 8},
        {"DeviceN: the darkest tint", fixed("[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>]"),
         8, 2, "",
         [](const Samples &s) {
             // With several colorants the largest tint decides: samples 51 and 204 give 1 - 0.8,
             // level 51.
             const uint8_t v = level(1 - std::max(tint(s[0], 8), tint(s[1], 8)));
             return Pixel{v, v, v, 255};
         },
         PngColor::Gray, 8},
    };
    for (const SpotCase &c : cases) {
        const ToolRun list = check(c);
        EXPECT_NE(list.err.find("gray plate"), std::string::npos) << list.err;
        EXPECT_NE(list.out.find("tint transform failed: written as a gray plate"), std::string::npos) << list.out;
    }
}

TEST_F(SpotColors, FunctionFailingOnSomeColoursLeavesThemBlack)
{
    // Fails strictly between 0.4 and 0.6 only: the probes pass.
    const SpotCase c = {"some colours",
                        [](PdfBuilder &pdf) {
                            // Both comparisons leave the tint on the stack. Between the bounds 0
                            // ln runs, which has no result; elsewhere dup dup returns the tint as
                            // a gray in RGB.
                            return "[/DeviceN [/A] /DeviceRGB " +
                                   calculator(pdf, "0 1", "0 1 0 1 0 1",
                                              "{ dup 0.4 gt 1 index 0.6 lt and { 0 ln } if dup dup }") +
                                   "]";
                        },
                        8, 1, "",
                        [](const Samples &s) {
                            // Seven of the sweep's 39 samples, 108 to 151, fall between the
                            // bounds. The image stays RGB and only those pixels turn black, unlike
                            // the gray plate for a transform that fails altogether.
                            const double t = tint(s[0], 8);
                            return t > 0.4 && t < 0.6 ? rgb(0, 0, 0) : rgb(t, t, t);
                        },
                        PngColor::Rgb, 8};
    const ToolRun list = check(c);
    EXPECT_NE(list.err.find("the tint transform fails on"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("tint transform failed on some colours"), std::string::npos) << list.out;
}

TEST_F(SpotColors, ConvertedLinesBeyondTheModulesCountAreRefused)
{
    // 16-bit tints into CMYK: 64 bits a pixel for the module, past what it
    // counts in 32 bits, though the PDF's 16-bit line fits.  Refused when
    // planned, before a line is read.
    PdfBuilder pdf;
    // 70000000 pixels of 64 bits make 4480000000 bits, above the 32-bit maximum of 4294967295; at
    // 16 bits the line has 1120000000. Four bytes of data are enough because no line gets read.
    pdf.page({pdf.image(dict_of(70000000, 1, "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                             "/C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]",
                                16),
                        {0, 0, 0, 0}, false)});
    // The byte limit is raised far above the 560000000 bytes of the converted line, so it is not
    // what refuses the image.
    const ToolRun listed = run({"--list", "--max-bytes", "100000000000", write_pdf(pdf, "wide.pdf")});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find("exceeds the limits once its colours are converted"), std::string::npos) << listed.out;
}

} // namespace
