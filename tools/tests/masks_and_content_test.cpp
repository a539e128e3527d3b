// End to end: transparency (stencils, /Mask streams, /SMask, colour keys)
// and where images are found (inline images, forms, repeated draws), and
// images the tool reports instead of rendering.
#include "samples.h"
#include "tool_support.h"

namespace {

using MasksAndContent = ToolTest;

// What a stencil's pixels must look like: painted ones are opaque black, the others fully
// transparent with white beneath.
const std::vector<uint8_t> Painted = {0, 0, 0, 255};
const std::vector<uint8_t> Clear = {255, 255, 255, 0};

// Packs values, listed row by row, into samples of depth bits, with each row padded to a whole
// byte: a row of four 1-bit samples takes one byte, half of it padding. The width counts samples,
// not pixels, so callers with several components multiply it. There must be no more values than
// width * height.
std::vector<uint8_t> bits_of(const std::vector<int> &values, uint32_t width, uint32_t height, int depth)
{
    uint64_t rowBytes = 0;
    EXPECT_TRUE(row_bytes(width, static_cast<uint64_t>(depth), &rowBytes));
    std::vector<uint8_t> rows(static_cast<std::size_t>(rowBytes * height), 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        set_sample(rows.data() + (i / width) * rowBytes, i % width, depth, static_cast<uint32_t>(values[i]));
    return rows;
}

TEST_F(MasksAndContent, StencilPaintsBlackWhereTheDecodedSampleIsZero)
{
    const std::vector<int> ring = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0};   // 4 x 3
    // The flag paintedOn is the raw sample value that paints: 0 by default, 1 once /Decode [1 0]
    // swaps the meaning.
    const struct { const char *name; const char *decode; bool paintedOn; } cases[] = {
        {"default decode", "", false},
        {"decode [0 1]", "/Decode [0 1]", false},
        {"decode [1 0]", "/Decode [1 0]", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(std::string("<< /Width 4 /Height 3 /ImageMask true ") + c.decode + " >>",
                            bits_of(ring, 4, 3, 1))});
        ASSERT_EQ(extract(write_pdf(pdf, "stencil.pdf")).status, 0);
        const Rgba8Image image = png("stencil-1-000.png");
        EXPECT_EQ(image.color, PngColor::GrayAlpha);
        for (uint32_t i = 0; i < 12; ++i) {
            // Under the default decode a sample of 0 gives false == false, so it is painted, and a
            // sample of 1 gives true == false, so it is clear. With paintedOn true both results
            // flip.
            const bool painted = (ring[i] == 1) == c.paintedOn;
            const std::vector<uint8_t> want = painted ? Painted : Clear;
            EXPECT_EQ(rgba_at(image, i % 4, i / 4), want) << "pixel " << i;
        }
    }
}

TEST_F(MasksAndContent, MaskStreamsAreResampledToTheImage)
{
    // A 2 x 2 mask over an 4 x 4 image: each mask sample covers 2 x 2 pixels.
    const std::vector<int> mask = {0, 1, 1, 0};
    const struct { const char *name; const char *decode; bool inverted; } cases[] = {
        {"default decode", "", false},
        {"decode [1 0]", "/Decode [1 0]", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        QPDFObjectHandle m = pdf.image(std::string("<< /Width 2 /Height 2 /ImageMask true ") + c.decode + " >>",
                                       bits_of(mask, 2, 2, 1));
        // 48 bytes rising in steps of 5 up to 235, so nothing wraps and no two are equal.
        std::vector<uint8_t> rgb(4 * 4 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 5);
        pdf.page({pdf.image(dict_of(4, 4, "/DeviceRGB", 8, "/Mask " + m.unparse()), rgb)});
        ASSERT_EQ(extract(write_pdf(pdf, "mask.pdf")).status, 0);
        const Rgba8Image image = png("mask-1-000.png");
        EXPECT_EQ(image.color, PngColor::Rgba);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                // Halving both coordinates finds the mask sample: pixel (3, 0) reads mask[1],
                // which is 1 and masks the pixel out unless the decode is inverted.
                const bool maskedOut = (mask[(y / 2) * 2 + x / 2] == 1) != c.inverted;
                const std::size_t at = (std::size_t{y} * 4 + x) * 3;
                // The image's own colour is expected even where alpha is 0; masking out changes
                // only the alpha.
                EXPECT_EQ(rgba_at(image, x, y),
                          (std::vector<uint8_t>{rgb[at], rgb[at + 1], rgb[at + 2], static_cast<uint8_t>(maskedOut ? 0 : 255)}))
                    << x << "," << y;
            }
    }
}

TEST_F(MasksAndContent, SoftMasksBecomeAlphaAtAnyDepthAndSize)
{
    const struct { const char *name; uint32_t w, h; int depth; const char *decode; } cases[] = {
        {"8-bit, same size", 6, 4, 8, ""},
        {"4-bit, half size", 3, 2, 4, ""},
        {"1-bit, larger", 12, 8, 1, ""},
        {"8-bit inverted", 6, 4, 8, "/Decode [1 0]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int max = (1 << c.depth) - 1;
        std::vector<int> levels(std::size_t{c.w} * c.h);
        // Multiplying by 37 scatters the levels over the range the depth allows. At 4 bits the
        // first ones are 0, 5, 10, 15, 4.
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = static_cast<int>((i * 37) % static_cast<std::size_t>(max + 1));
        PdfBuilder pdf;
        QPDFObjectHandle smask = pdf.image(dict_of(c.w, c.h, "/DeviceGray", c.depth, c.decode),
                                           bits_of(levels, c.w, c.h, c.depth));
        // The image is one flat gray, as only the alpha is under test.
        std::vector<uint8_t> grayRow(6 * 4, 90);
        pdf.page({pdf.image(dict_of(6, 4, "/DeviceGray", 8, "/SMask " + smask.unparse()), grayRow)});
        ASSERT_EQ(extract(write_pdf(pdf, "smask.pdf")).status, 0);
        const Rgba8Image image = png("smask-1-000.png");
        EXPECT_EQ(image.color, PngColor::GrayAlpha);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 6; ++x) {
                // Multiplying before dividing gives the nearest sample rounded down. With the 3 x
                // 2 mask, pixel (5, 3) reads row 3 * 2 / 4 = 1 and column 5 * 3 / 6 = 2, so
                // levels[5] = 185 % 16 = 9.
                const int v = levels[(y * c.h / 4) * c.w + x * c.w / 6];
                const int level = *c.decode ? max - v : v;
                // 255 divides evenly by 255, 15 and 1, the maxima used here, so scaling to 8 bits
                // leaves no rounding to argue about: level 9 of 15 becomes 153.
                EXPECT_EQ(rgba_at(image, x, y)[3], static_cast<uint8_t>(level * 255 / max)) << x << "," << y;
            }
    }
}

TEST_F(MasksAndContent, ColourKeysAreComputedFromTheRawSamples)
{
    // Pixel values 0..11 in every component; the key covers 3..5 of the
    // first component and everything of the others.
    const struct { const char *name; const char *space; int components; int depth; } cases[] = {
        {"gray 8 (kind 18)", "/DeviceGray", 1, 8},
        {"rgb 8 (kind 18)", "/DeviceRGB", 3, 8},
        {"cmyk 8 (host only)", "/DeviceCMYK", 4, 8},
        {"gray 16 (host only)", "/DeviceGray", 1, 16},
        {"indexed 4 (kind 18)", "[/Indexed /DeviceGray 15 <000102030405060708090a0b0c0d0e0f>]", 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> values;
        // Pixel i holds the value i in each of its components, so the pixel's position tells
        // whether the key covers it.
        for (int i = 0; i < 12; ++i)
            for (int k = 0; k < c.components; ++k)
                values.push_back(i);
        std::string key = "/Mask [3 5";
        // The remaining ranges span the full depth, which leaves the first component to decide:
        // for RGB the key reads [3 5 0 255 0 255].
        for (int k = 1; k < c.components; ++k)
            key += " 0 " + std::to_string((1 << c.depth) - 1);
        // A reversed /Decode tells raw samples from decoded ones. In 8-bit gray, sample 4 decodes
        // to 251, well outside 3 to 5, yet it must still be keyed out. An Indexed space is
        // reversed with 15 0 because its decode range is in palette indices, not 0 to 1.
        key += "] /Decode [";
        for (int k = 0; k < c.components; ++k)
            key += c.components == 1 && c.space[0] == '[' ? "15 0 " : "1 0 ";   // the key ignores Decode
        key += "]";
        PdfBuilder pdf;
        // All the samples lie in a single row, so the width passed for packing is 12 times the
        // component count.
        pdf.page({pdf.image(dict_of(12, 1, c.space, c.depth, key),
                            bits_of(values, static_cast<uint32_t>(12 * c.components), 1, c.depth))});
        ASSERT_EQ(extract(write_pdf(pdf, "key.pdf")).status, 0);
        const Rgba8Image image = png("key-1-000.png");
        for (uint32_t x = 0; x < 12; ++x)
            EXPECT_EQ(rgba_at(image, x, 0)[3], x >= 3 && x <= 5 ? 0 : 255) << x;
    }
}

TEST_F(MasksAndContent, InlineImagesAndFormsAreFoundAndDrawsCountedByDedup)
{
    PdfBuilder pdf;
    QPDFObjectHandle gray = pdf.image(dict_of(2, 1, "/DeviceGray", 8), {10, 200});
    // The form names the gray image in its own /Resources, so finding it means looking there and
    // not only in the page's.
    QPDFObjectHandle form = pdf.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /G " +
                                           gray.unparse() + " >> >> >>",
                                       std::vector<uint8_t>{'/', 'G', ' ', 'D', 'o'}, false);
    // An inline image with abbreviated keys and names, hex-encoded, over a
    // colour space named in the page's resources; the form draws the gray
    // image, which the page also draws itself.
    const std::string content = "BI /W 2 /H 1 /CS /P0 /BPC 8 /F /AHx ID 0001> EI\n"
                                "/Fm Do\n/G Do\n"
                                "BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x01\x80\xff EI\n";
    pdf.page_with_content(content, "<< /XObject << /Fm " + form.unparse() + " /G " + gray.unparse() +
                                       " >> /ColorSpace << /P0 [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>");
    const std::string file = write_pdf(pdf, "content.pdf");

    ToolRun run = extract(file);
    ASSERT_EQ(run.status, 0) << run.err;
    // Numbers follow the order of the content: the first inline image is 000, the gray image met
    // through the form is 001, and the last inline image is 002. The hex data 00 01 selects
    // palette entries 0 and 1, red and green.
    const Rgba8Image indexed = png("content-1-000.png");
    EXPECT_EQ(rgba_at(indexed, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(indexed, 1, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(rgba_at(png("content-1-001.png"), 1, 0), (std::vector<uint8_t>{200, 200, 200, 255}));
    EXPECT_EQ(rgba_at(png("content-1-002.png"), 0, 0), (std::vector<uint8_t>{1, 128, 255, 255}));
    // The page draws the gray image again after the form has, but by default that repeat yields no
    // further file.
    EXPECT_FALSE(std::filesystem::exists(path("out/content-1-003.png")));

    // Counting by draw reports the gray image twice. With the two inline images that makes four
    // records, one JSON line each.
    run = extract(file, {"--dedup=draw", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t lines = 0, grayDraws = 0;
    // The increment moves the search past the newline just found; without it the loop would never
    // end.
    for (std::size_t at = 0; (at = run.out.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    // The writer renumbers objects: the gray image is the only 2 x 1 DeviceGray one.
    const std::string grayFacts = "\"width\":2,\"height\":1,\"color\":\"DeviceGray\"";
    for (std::size_t at = 0; (at = run.out.find(grayFacts, at)) != std::string::npos; ++at)
        ++grayDraws;
    EXPECT_EQ(lines, 4u) << run.out;
    EXPECT_EQ(grayDraws, 2u) << run.out;
}

TEST_F(MasksAndContent, UnsupportedImagesAreReportedAndTheRestWritten)
{
    PdfBuilder pdf;
    pdf.page({pdf.image(dict_of(2, 1, "/DeviceRGB", 8, "/Filter /BogusDecode"), {1, 2, 3, 4, 5, 6}, false),
              pdf.image(dict_of(2, 1, "/Pattern", 8), {1, 2}),
              pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Filter /LZWDecodeX"), {1, 2}, false),
              pdf.image(dict_of(2, 1, "/DeviceGray", 8), {7, 9})});
    const ToolRun run = run_list(write_pdf(pdf, "mixed.pdf"));
    // One unsupported image is enough for exit status 1, even though the last image is listed as
    // fine.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("page 1, image"), std::string::npos);
    EXPECT_NE(run.err.find("BogusDecode data is not supported; skipped"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Pattern colour space is not supported for images; skipped"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("LZWDecodeX data is not supported; skipped"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("unsupported: BogusDecode"), std::string::npos) << run.out;
    // Skipped images still use up their numbers: the three before it take 000 to 002, so the good
    // one is 003. Names therefore do not depend on which images can be rendered.
    EXPECT_NE(run.out.find("ok mixed-1-003.png"), std::string::npos) << run.out;
}

} // namespace
