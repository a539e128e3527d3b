// JPX, JBIG2 and CCITT images end to end through pdfi-extract: PDFs made
// here around data our writers encode (OpenJPEG's encoder, the tests' JBIG2
// writer, libtiff's fax encoders), the PNGs against the samples they were
// made from and against
// `pdfimages -png` where poppler decodes the same way; the colour space,
// depth, size and opacity JPX data gives; JBIG2 pages and CCITT rows cut
// into the dictionary's rows; data cut short; the limits refusing from the
// headers.
#include <array>
#include <cstdio>
#include <functional>

#include "ccitt_writer.h"
#include "jbig2_writer.h"
#include "jpx_writer.h"
#include "tool_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;
using Expected = std::function<Rgba(uint32_t x, uint32_t y)>;

class ImageFilters : public ToolTest {
protected:
    // pdfimages' PNG of the file's first image, or false without the tool.
    bool pdfimages_png(const std::string &file, Rgba8Image *image)
    {
        std::filesystem::remove_all(path("theirs"));
        std::filesystem::create_directory(path("theirs"));
        const std::string command = "pdfimages -png '" + file + "' '" + path("theirs/img") + "' 2>/dev/null";
        // A missing pdfimages and one that refuses the file both end here, so the comparison with
        // it is skipped without a failure. The samples the data was made from remain the check
        // that does not depend on the machine.
        if (std::system(command.c_str()) != 0)
            return false;
        std::string error;
        return png_read_rgba8(path("theirs/img-000.png"), image, &error);
    }

    // Renders file; the run's status must be `status`.
    Rgba8Image render(const std::string &file, int status, ToolRun *result = nullptr)
    {
        std::filesystem::remove_all(path("out"));
        // The base class is named because run, the variable being declared, already hides the
        // method in its own initializer. The folder is removed first, as an earlier case may have
        // left a PNG of the same name.
        const ToolRun run = ToolTest::run({"-o", path("out"), file});
        EXPECT_EQ(run.status, status) << run.err;
        if (result != nullptr)
            *result = run;
        const std::string stem = std::filesystem::path(file).stem().string();
        return png(stem + "-1-000.png");
    }
};

std::string hex_of(const Bytes &data)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : data) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex + ">";
}

// Pixels of ours that differ from `expected`, or from theirs by more than
// tolerance in a colour channel; the first one in *where.
std::size_t differing(const Rgba8Image &image, const Expected &expected, std::string *where)
{
    // Goes over the size of image alone, and an empty image has no differing pixel, so a test has
    // to check width and height itself.
    std::size_t count = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const std::vector<uint8_t> got = rgba_at(image, x, y);
            const Rgba want = expected(x, y);
            if (std::equal(got.begin(), got.end(), want.begin()))
                continue;
            if (count++ == 0)
                *where = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got[0]) + " " +
                         std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]) +
                         ", expected " + std::to_string(want[0]) + " " + std::to_string(want[1]) + " " +
                         std::to_string(want[2]) + " " + std::to_string(want[3]);
        }
    return count;
}

// Counts pixels, not channels: the break leaves a pixel at its first channel past the tolerance.
// Alpha is not compared. theirs is indexed by the length of ours, so it must be no smaller.
std::size_t differing_colours(const Rgba8Image &ours, const Rgba8Image &theirs, int tolerance)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(ours.pixels[i + c] - theirs.pixels[i + c]) > tolerance) {
                ++count;
                break;
            }
    return count;
}

// --- JPX

using jpx_writer::Component;
using jpx_writer::JpxLayout;

// Component k of the encoded pattern at image pixel (x, y) (nearest
// sample of its grid) as the PNG read here gives it: 16-bit by its high byte.
uint8_t source(const JpxLayout &layout, int k, uint32_t x, uint32_t y)
{
    // Integer division picks the sample whose grid cell holds the pixel: with dx 2 the pixels 0
    // and 1 read sample 0, and 28 reads 14. A 16-bit value is cut to its high byte and not
    // rounded, 0x12FF giving 0x12, to agree with the PNG reader.
    const Component &c = layout.comps[static_cast<std::size_t>(k)];
    const int32_t v = jpx_writer::sample(c, k, x / c.dx, y / c.dy);
    return static_cast<uint8_t>(c.prec == 16 ? v >> 8 : v);
}

// alpha is the number of the component that holds the opacity, or -1 for a picture that is opaque
// throughout. The layout is captured by copy, so the returned function can outlive the argument.
Expected rgb_of(const JpxLayout &layout, int alpha = -1)
{
    return [layout, alpha](uint32_t x, uint32_t y) {
        return Rgba{source(layout, 0, x, y), source(layout, 1, x, y), source(layout, 2, x, y),
                    alpha < 0 ? uint8_t{255} : source(layout, alpha, x, y)};
    };
}

Expected gray_of(const JpxLayout &layout)
{
    return [layout](uint32_t x, uint32_t y) {
        const uint8_t v = source(layout, 0, x, y);
        return Rgba{v, v, v, 255};
    };
}

TEST_F(ImageFilters, JpxImagesAsTheirSamplesAndAsPdfimagesHasThem)
{
    const JpxLayout rgb{29, 17};
    const JpxLayout gray{29, 17, {{}}, OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY};
    const JpxLayout rgb16{29, 17, {{1, 1, 16}, {1, 1, 16}, {1, 1, 16}}};
    const JpxLayout gray16{29, 17, {{1, 1, 16}}, OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY};
    // 29 x 17 is odd both ways, so the halved components end on a cell that is only partly inside
    // the image: pixel (28, 16) takes sample (14, 8).
    const JpxLayout subsampled{29, 17, {{}, {2, 2}, {2, 2}}};
    // One picture with three outcomes: component 3 becomes alpha with /SMaskInData 1 or 2, and
    // without that key the result is opaque.
    const JpxLayout rgba{29, 17, {{}, {}, {}, {1, 1, 8, false, 1}}};
    // Red is the index itself, so a wrong index shows directly; blue wraps past 255. Entry 40 is
    // 40, 215, 24.
    std::string lookup;
    for (int i = 0; i < 256; ++i)
        lookup += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
    // bpc is the depth the tool lists and pngDepth the one it writes; for 16-bit data both are 16
    // even where the dictionary says 8. expected is in 8 bits for either depth, as source()
    // reduces it.
    const struct {
        const char *name;
        JpxLayout layout;
        std::string dict;   // besides /Width, /Height and /Filter
        const char *color;  // as listed
        int bpc, pngDepth;
        Expected expected;
        int pdfimages;      // the largest difference from pdfimages' colours; -1: not compared
    } cases[] = {
        {"RGB, 8 bits", rgb, "/ColorSpace /DeviceRGB /BitsPerComponent 8", "DeviceRGB", 8, 8, rgb_of(rgb), 0},
        // /BitsPerComponent is not read for JPX data.
        {"gray from the data's colour space, no /BitsPerComponent", gray, "", "DeviceGray", 8, 8, gray_of(gray), 0},
        // pdfimages rounds 16-bit data to 8 bits; the PNG read here keeps the high byte.
        {"RGB, 16 bits", rgb16, "/ColorSpace /DeviceRGB /BitsPerComponent 8", "DeviceRGB", 16, 16, rgb_of(rgb16), 1},
        {"gray, 16 bits", gray16, "/ColorSpace /DeviceGray", "DeviceGray", 16, 16, gray_of(gray16), 1},
        // poppler refuses components of different sizes.
        {"4:2:0, nearest neighbour", subsampled, "/ColorSpace /DeviceRGB", "DeviceRGB", 8, 8, rgb_of(subsampled), -1},
        // pdfimages writes the opacity as a colour sample.
        {"/SMaskInData 1: the opacity is the soft mask", rgba, "/ColorSpace /DeviceRGB /SMaskInData 1", "DeviceRGB",
         8, 8, rgb_of(rgba, 3), -1},
        {"/SMaskInData 2 and no /ColorSpace", rgba, "/SMaskInData 2", "DeviceRGB", 8, 8, rgb_of(rgba, 3), -1},
        {"opacity without /SMaskInData is left out", rgba, "/ColorSpace /DeviceRGB", "DeviceRGB", 8, 8, rgb_of(rgba),
         -1},
        {"/Decode inverts", rgb, "/ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]", "DeviceRGB", 8, 8,
         [rgb](uint32_t x, uint32_t y) {
             const Rgba v = rgb_of(rgb)(x, y);
             return Rgba{static_cast<uint8_t>(255 - v[0]), static_cast<uint8_t>(255 - v[1]),
                         static_cast<uint8_t>(255 - v[2]), 255};
         },
         0},
        {"Indexed: the samples are indices", gray,
         "/ColorSpace [/Indexed /DeviceRGB 255 " + hex_string(Bytes(lookup.begin(), lookup.end())) + "]",
         "Indexed(DeviceRGB,255)", 8, 8,
         [gray, lookup](uint32_t x, uint32_t y) {
             // Three bytes an entry: sample 2 reads bytes 6, 7 and 8, which are 2, 253 and 14.
             const std::size_t i = 3 * std::size_t{source(gray, 0, x, y)};
             return Rgba{static_cast<uint8_t>(lookup[i]), static_cast<uint8_t>(lookup[i + 1]),
                         static_cast<uint8_t>(lookup[i + 2]), 255};
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpx = jpx_writer::encode(c.layout);
        PdfBuilder pdf;
        pdf.page({pdf.image("<< /Width " + std::to_string(c.layout.width) + " /Height " +
                                std::to_string(c.layout.height) + " /Filter /JPXDecode " + c.dict + " >>",
                            jpx, false)});
        const std::string file = write_pdf(pdf, "jpx.pdf");
        ToolRun rendered;
        const Rgba8Image ours = render(file, 0, &rendered);
        EXPECT_EQ(rendered.err.find("page 1, image"), std::string::npos) << rendered.err;
        ASSERT_EQ(ours.width, c.layout.width);
        ASSERT_EQ(ours.height, c.layout.height);
        EXPECT_EQ(ours.depth, c.pngDepth);
        std::string where;
        EXPECT_EQ(differing(ours, c.expected, &where), 0u) << "first at " << where;
        const ToolRun listed = run({"--json", file});
        // Matching from color up to comp pins the whole value: DeviceRGB alone would also be found
        // inside Indexed(DeviceRGB,255). The comma after bpc does the same, as 1 is also the start
        // of 16.
        EXPECT_NE(listed.out.find(std::string("\"color\":\"") + c.color + "\",\"comp\":"), std::string::npos)
            << listed.out;
        EXPECT_NE(listed.out.find("\"bpc\":" + std::to_string(c.bpc) + ","), std::string::npos) << listed.out;
        Rgba8Image theirs;
        if (c.pdfimages >= 0 && pdfimages_png(file, &theirs)) {
            ASSERT_EQ(theirs.width, ours.width);
            ASSERT_EQ(theirs.height, ours.height);
            EXPECT_EQ(differing_colours(ours, theirs, c.pdfimages), 0u) << "pixels apart from pdfimages'";
        }
    }
}

// The dictionary's /SMask wins over the data's opacity; filters in front of
// the JPX data apply; a size that differs from the dictionary's is cropped
// or padded (pdfimages cuts the samples into the dictionary's rows, mutool
// takes the data's size; the pixels keep their places here, as in mutool).
TEST_F(ImageFilters, JpxDataAmongTheImagesOwnEntries)
{
    const JpxLayout rgba{29, 17, {{}, {}, {}, {1, 1, 8, false, 1}}};
    const Bytes jpx = jpx_writer::encode(rgba);
    // The JPX data is turned into hex text so that /ASCIIHexDecode has to run before /JPXDecode;
    // filters apply in the array's order.
    const std::string hex = hex_of(jpx);
    {
        PdfBuilder pdf;
        QPDFObjectHandle smask = pdf.image(dict_of(29, 17, "/DeviceGray", 8), Bytes(29 * 17, 77));
        pdf.page({pdf.image("<< /Width 29 /Height 17 /ColorSpace /DeviceRGB /SMaskInData 1 /SMask " +
                                smask.unparse() + " /Filter [/ASCIIHexDecode /JPXDecode] >>",
                            Bytes(hex.begin(), hex.end()), false)});
        const Rgba8Image ours = render(write_pdf(pdf, "smask.pdf"), 0);
        std::string where;
        EXPECT_EQ(differing(ours,
                            [&](uint32_t x, uint32_t y) {
                                // The colours still come from the data. Alpha alone changes, from
                                // component 3 to the constant 77 of the /SMask, although
                                // /SMaskInData 1 asks for the data's own.
                                Rgba v = rgb_of(rgba)(x, y);
                                v[3] = 77;
                                return v;
                            },
                            &where),
                  0u)
            << where;
    }
    // Both sizes crop one way and pad the other: 33 x 12 adds four columns and drops five rows, 20
    // x 25 drops nine columns and adds eight rows.
    const struct {
        uint32_t width, height;
    } sizes[] = {{33, 12}, {20, 25}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        PdfBuilder pdf;
        pdf.page({pdf.image("<< /Width " + std::to_string(size.width) + " /Height " + std::to_string(size.height) +
                                " /ColorSpace /DeviceRGB /SMaskInData 1 /Filter /JPXDecode >>",
                            jpx, false)});
        ToolRun run;
        const Rgba8Image ours = render(write_pdf(pdf, "sized.pdf"), 0, &run);
        EXPECT_NE(run.err.find("the JPX data is 29 x 17, the dictionary says " + std::to_string(size.width) + " x " +
                               std::to_string(size.height) + "; its rows are cropped or padded"),
                  std::string::npos)
            << run.err;
        ASSERT_EQ(ours.width, size.width);
        ASSERT_EQ(ours.height, size.height);
        std::string where;
        EXPECT_EQ(differing(ours,
                            [&](uint32_t x, uint32_t y) {
                                // Padding is zero in alpha as well as in colour, because the
                                // opacity comes from the same JPX data. In the 33 x 12 picture,
                                // pixel (30, 5) is padding.
                                return x < 29 && y < 17 ? rgb_of(rgba, 3)(x, y) : Rgba{0, 0, 0, 0};
                            },
                            &where),
                  0u)
            << where;
    }
}

// What the data's own colour space gives without a /ColorSpace, and what
// does not fit the dictionary's.
TEST_F(ImageFilters, JpxColourSpacesRefused)
{
    // OPJ_CODEC_J2K gives a bare codestream, which has no box to name a colour space; jp2_file
    // adds one for the CIELab row. The same codestream is refused without a /ColorSpace and
    // accepted with /DeviceRGB.
    const Bytes codestream = jpx_writer::encode({16, 8, {{}, {}, {}}, OPJ_CODEC_J2K});
    const Bytes lab = jpx_writer::jp2_file(codestream, {jpx_writer::colr_enumerated(14)});
    const struct {
        const char *name;
        Bytes data;
        const char *space;
        const char *result;
        const char *message;
    } cases[] = {
        {"a codestream names no colour space", codestream, "", "unsupported",
         "the JPX data names no colour space and the image has no /ColorSpace"},
        {"CIELab", lab, "", "unsupported", "the JPX data's colour space (CIELab) is not supported without a /ColorSpace"},
        {"three channels for DeviceGray", codestream, "/ColorSpace /DeviceGray", "failed",
         "the JPX data has 3 colour channels, its /ColorSpace 1"},
        {"a codestream with the dictionary's space", codestream, "/ColorSpace /DeviceRGB", "ok", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(std::string("<< /Width 16 /Height 8 /Filter /JPXDecode ") + c.space + " >>", c.data,
                            false)});
        // Found when it is rendered: the records of a run that writes.
        const ToolRun listed = run({"--json", "-o", path("out"), write_pdf(pdf, "space.pdf")});
        EXPECT_NE(listed.out.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << listed.out;
        // The closing quote makes this the whole message and not a part of one; for the accepted
        // row it demands an empty message.
        EXPECT_NE(listed.out.find(std::string("\"message\":\"") + c.message + "\""), std::string::npos) << listed.out;
    }
}

// --- JBIG2

// Sample (x, y) of a 1-bit image whose rows (width wide) are cut from bytes.
int bit_at(const Bytes &bytes, uint32_t width, uint32_t x, uint32_t y)
{
    // Rows start on a byte boundary and the leftmost pixel is the highest bit. At width 16, pixel
    // (10, 1) is in byte 1 * 2 + 1 = 3, at shift 7 - 2 = 5. There is no range check: the bytes
    // must reach as far as the rows asked for.
    const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
    return (bytes[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

// 1-bit gray cut from bytes: 0 black, 1 white.
Expected gray_bits(const Bytes &bytes, uint32_t width)
{
    // bytes is captured by copy, which the CCITT cases rely on when they pass a temporary from
    // fax_rows.
    return [bytes, width](uint32_t x, uint32_t y) {
        const uint8_t v = bit_at(bytes, width, x, y) ? 255 : 0;
        return Rgba{v, v, v, 255};
    };
}

#ifdef PDFI_HAVE_JBIG2
using jbig2_writer::Bitmap;
using jbig2_writer::Placed;

TEST_F(ImageFilters, Jbig2PagesCutIntoTheImagesRows)
{
    const Bitmap page = jbig2_writer::pattern(40, 20, 3);
    const Bytes data = jbig2_writer::page_stream(40, 20, {{page, 0, 0}}).bytes;
    // The rows the filter has to deliver, 5 bytes for 40 pixels with 1 for white, built from the
    // bitmap and not from the encoded data.
    const Bytes rows = jbig2_writer::pdf_rows(40, 20, {{page, 0, 0}});
    const struct {
        const char *name;
        std::string dict;
        uint32_t width, height;
        Expected expected;
    } cases[] = {
        {"a page of the image's size", dict_of(40, 20, "/DeviceGray", 1, "/Filter /JBIG2Decode"), 40, 20,
         [&](uint32_t x, uint32_t y) {
             const uint8_t v = bit_at(rows, 40, x, y) ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
        // The page's 100 bytes (5 a row) as 50 rows of 2 bytes.
        {"a wider page: its bytes cut into the dictionary's rows",
         dict_of(16, 50, "/DeviceGray", 1, "/Filter [/ASCIIHexDecode /JBIG2Decode]"), 16, 50,
         [&](uint32_t x, uint32_t y) {
             // The same 100 bytes read at another width: pixel (0, 1) is the first bit of byte 2,
             // which on the page is pixel (16, 0).
             const uint8_t v = bit_at(rows, 16, x, y) ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
        {"a stencil, /Decode [1 0]: painted where the page is white",
         "<< /Width 40 /Height 20 /ImageMask true /Decode [1 0] /Filter /JBIG2Decode >>", 40, 20,
         [&](uint32_t x, uint32_t y) {
             // /Decode [1 0] makes the 1 bits paint, and 1 is white here. A painted pixel comes as
             // opaque black, an unpainted one as fully transparent white.
             return bit_at(rows, 40, x, y) ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 0};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool hex = c.dict.find("ASCIIHex") != std::string::npos;
        const std::string text = hex_of(data);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, hex ? Bytes(text.begin(), text.end()) : data, false)});
        const std::string file = write_pdf(pdf, "jbig2.pdf");
        ToolRun run;
        const Rgba8Image ours = render(file, 0, &run);
        EXPECT_EQ(run.err.find("page 1, image"), std::string::npos) << run.err;
        ASSERT_EQ(ours.width, c.width);
        ASSERT_EQ(ours.height, c.height);
        std::string where;
        EXPECT_EQ(differing(ours, c.expected, &where), 0u) << "first at " << where;
        Rgba8Image theirs;
        if (c.dict.find("ImageMask") == std::string::npos && pdfimages_png(file, &theirs)) {
            EXPECT_EQ(differing_colours(ours, theirs, 0), 0u) << "pixels apart from pdfimages'";
        }
    }
}

// A JBIG2 soft mask (1 bit, /Decode [1 0], a quarter of the image's size)
// and /JBIG2Globals that cannot be read.
TEST_F(ImageFilters, Jbig2MasksAndGlobals)
{
    const Bitmap page = jbig2_writer::pattern(8, 6, 5);
    const Bytes data = jbig2_writer::page_stream(8, 6, {{page, 0, 0}}).bytes;
    PdfBuilder pdf;
    // 12 stands where a stream belongs. The page needs no globals, so the mask still decodes in
    // full; the run reports the entry and ends with status 0.
    QPDFObjectHandle smask =
        pdf.image("<< /Width 8 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] "
                  "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 12 >> >>",
                  data, false);
    pdf.page({pdf.image(dict_of(16, 12, "/DeviceRGB", 8, "/SMask " + smask.unparse()), Bytes(16 * 12 * 3, 90))});
    ToolRun run;
    const Rgba8Image ours = render(write_pdf(pdf, "masked.pdf"), 0, &run);
    EXPECT_NE(run.err.find(" R has a /JBIG2Globals stream that cannot be read (it is not a stream); the page's "
                           "references to it stay unresolved"),
              std::string::npos)
        << run.err;
    std::string where;
    EXPECT_EQ(differing(ours,
                        [&](uint32_t x, uint32_t y) {
                            // Two inversions meet: a black page pixel is 1 in the bitmap, the
                            // filter delivers it as 0, and /Decode [1 0] turns that into full
                            // opacity. The mask has half the image's size both ways, so x / 2 and
                            // y / 2 find its pixel: (15, 11) reads (7, 5).
                            return Rgba{90, 90, 90, static_cast<uint8_t>(page.at(x / 2, y / 2) ? 255 : 0)};
                        },
                        &where),
              0u)
        << where;
}

#else
// Needs no rendering: the listing alone reports the image as unsupported, so the data can be eight
// zero bytes that hold no JBIG2 page.
TEST_F(ImageFilters, Jbig2LeftOutOfTheBuild)
{
    PdfBuilder pdf;
    pdf.page({pdf.image(dict_of(8, 8, "/DeviceGray", 1, "/Filter /JBIG2Decode"), Bytes(8, 0), false)});
    const ToolRun listed = run({"--json", write_pdf(pdf, "off.pdf")});
    EXPECT_NE(listed.out.find("\"result\":\"unsupported\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("JBIG2Decode support was left out of this build"), std::string::npos) << listed.out;
}
#endif

// --- CCITT

using ccitt_writer::Bilevel;

// The filter's output for a bilevel image (1 for black): 0 for black.
Bytes fax_rows(const Bilevel &image)
{
    Bytes rows = image.rows;
    // Inverts whole bytes, the padding at the end of a row too. 150 pixels take 19 bytes, which is
    // 152 bits; bit_at does not reach the last two when it is asked for pixels inside that width.
    for (uint8_t &b : rows)
        b = static_cast<uint8_t>(~b);
    return rows;
}

TEST_F(ImageFilters, CcittImagesAsTheirBitsAndAsPdfimagesHasThem)
{
    const Bilevel letters = ccitt_writer::make_image("letters", 150, 40);
    // One reference for several encodings: Group 4 and Group 3 in one and in two dimensions hold
    // the same picture. In the 1-D case /BlackIs1 true and /Decode [1 0] both invert, so they
    // cancel and the case expects these very bits.
    const Bytes lettersRows = fax_rows(letters);
    const Bytes g4 = ccitt_writer::tiff_encode(letters, COMPRESSION_CCITTFAX4, 0, FAXMODE_CLASSIC);
    const Bytes g3 = ccitt_writer::tiff_encode(letters, COMPRESSION_CCITTFAX3, 0, FAXMODE_CLASSIC);
    // Two-dimensional Group 3 goes with a positive /K; /K -1 means Group 4, and no /K means
    // one-dimensional Group 3. Data and /K have to be paired this way for the letters to come out.
    const Bytes g3TwoD = ccitt_writer::tiff_encode(letters, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_CLASSIC);
    // 64 rows of 8 bytes make 512, just what 128 rows of 4 take, so the narrower image neither
    // lacks rows nor leaves bytes over.
    const Bilevel circle = ccitt_writer::make_image("circle", 64, 64);
    const Bytes circleG4 = ccitt_writer::tiff_encode(circle, COMPRESSION_CCITTFAX4, 0, FAXMODE_CLASSIC);
    const std::string ccitt = "/Filter /CCITTFaxDecode /DecodeParms ";
    const struct {
        const char *name;
        std::string dict;
        Bytes data;
        uint32_t width, height;
        Expected expected;
    } cases[] = {
        {"Group 4", dict_of(150, 40, "/DeviceGray", 1, ccitt + "<< /K -1 /Columns 150 /Rows 40 >>"), g4, 150, 40,
         gray_bits(lettersRows, 150)},
        {"Group 3 1-D with EOLs, /BlackIs1 and /Decode [1 0]",
         dict_of(150, 40, "/DeviceGray", 1, ccitt + "<< /Columns 150 /EndOfLine true /BlackIs1 true >> /Decode [1 0]"),
         g3, 150, 40, gray_bits(lettersRows, 150)},
        {"Group 3 2-D without /Rows, a stencil",
         "<< /Width 150 /Height 40 /ImageMask true " + ccitt + "<< /K 4 /Columns 150 >> >>", g3TwoD, 150, 40,
         [&](uint32_t x, uint32_t y) {
             // Without a /Decode the 0 bits paint, the reverse of the JBIG2 stencil above, so the
             // black of the letters is what is painted.
             return bit_at(lettersRows, 150, x, y) ? Rgba{255, 255, 255, 0} : Rgba{0, 0, 0, 255};
         }},
        // 64-pixel rows of 8 bytes as 32-pixel rows of 4.
        {"/Columns 64 read as rows of /Width 32", dict_of(32, 128, "/DeviceGray", 1, ccitt + "<< /K -1 /Columns 64 >>"),
         circleG4, 32, 128, gray_bits(fax_rows(circle), 32)},
        {"/Rows past /Height: the rows past it are left out",
         dict_of(150, 30, "/DeviceGray", 1, ccitt + "<< /K -1 /Columns 150 /Rows 40 >>"), g4, 150, 30,
         gray_bits(lettersRows, 150)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, c.data, false)});
        const std::string file = write_pdf(pdf, "fax.pdf");
        ToolRun run;
        const Rgba8Image ours = render(file, 0, &run);
        // A /Rows past /Height is no cause for a message either, though ten rows are dropped.
        EXPECT_EQ(run.err.find("page 1, image"), std::string::npos) << run.err;
        ASSERT_EQ(ours.width, c.width);
        ASSERT_EQ(ours.height, c.height);
        std::string where;
        EXPECT_EQ(differing(ours, c.expected, &where), 0u) << "first at " << where;
        Rgba8Image theirs;
        if (c.dict.find("ImageMask") == std::string::npos && pdfimages_png(file, &theirs)) {
            EXPECT_EQ(differing_colours(ours, theirs, 0), 0u) << "pixels apart from pdfimages'";
        }
    }
}

// --- All

// Data cut short: the rows decoded before the loss are kept, the rest are
// zero samples, the image is partial with the decoder's reason.
TEST_F(ImageFilters, CutDataGivesPartialImages)
{
    JpxLayout tiled{40, 40};
    // Tiles of 16 divide the 40 rows into 0 to 15, 16 to 31 and 32 to 39. Three quarters of the
    // bytes end in the second of these, which leaves 16 rows complete, the goodRows of that case.
    tiled.tile = 16;
    const Bytes jpx = jpx_writer::encode(tiled);
    const Bilevel letters = ccitt_writer::make_image("letters", 150, 40);
    const Bytes g4 = ccitt_writer::tiff_encode(letters, COMPRESSION_CCITTFAX4, 0, FAXMODE_CLASSIC);
#ifdef PDFI_HAVE_JBIG2
    // Striped JBIG2 pages: stripes of 8 rows, the third region cut.
    jbig2_writer::Stream striped;
    striped.add(jbig2_writer::kPageInfo, jbig2_writer::page_info(24, 24, 8));
    std::vector<Placed> regions;
    // Each pass adds two segments after the page information, which is segment 0: the regions are
    // segments 1, 3 and 5, the ends of stripe 2, 4 and 6, naming rows 7, 15 and 23 as the last of
    // their stripes.
    for (uint32_t y = 0; y < 24; y += 8) {
        regions.push_back({jbig2_writer::pattern(24, 8, y), 0, y});
        striped.add(jbig2_writer::kGenericRegion, jbig2_writer::generic_region(regions.back().bitmap, 0, y));
        striped.add(jbig2_writer::kEndOfStripe, jbig2_writer::row_number(y + 7));
    }
    const Bytes stripedRows = jbig2_writer::pdf_rows(24, 24, regions);
    // ends[4] is where the second end of stripe finishes, so 30 bytes more reach into segment 5,
    // the third region. Two whole stripes of 8 rows remain, hence 16 good rows.
    Bytes cutStriped(striped.bytes.begin(), striped.bytes.begin() + static_cast<std::ptrdiff_t>(striped.ends[4] + 30));
    // A page without stripes: every row comes, without what the lost region draws.
    const jbig2_writer::Stream plain = jbig2_writer::page_stream(24, 24, regions);
    // Without ends of stripe the regions are segments 1 to 3, so a cut 30 bytes after ends[2]
    // falls in the third region, as the expected message says.
    Bytes cutPlain(plain.bytes.begin(), plain.bytes.begin() + static_cast<std::ptrdiff_t>(plain.ends[2] + 30));
#endif
    const struct {
        const char *name;
        std::string dict;
        Bytes data;
        const char *reason;
        // Rows compared from the top. For CCITT it is a cautious 10 of 40, since half the bytes
        // need not be half the rows and the expected reason names no row count.
        uint32_t goodRows;
        Expected expected;
    } cases[] = {
        {"JPX cut in its second row of tiles", dict_of(40, 40, "/DeviceRGB", 8, "/Filter /JPXDecode"),
         Bytes(jpx.begin(), jpx.begin() + static_cast<std::ptrdiff_t>(jpx.size() * 3 / 4)),
         "JPX data ends early: rows 16 to 31 are decoded from part of their data", 16, rgb_of(tiled)},
        {"CCITT cut in half", dict_of(150, 40, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 150 >>"),
         Bytes(g4.begin(), g4.begin() + static_cast<std::ptrdiff_t>(g4.size() / 2)), "CCITT data ends after ", 10,
         gray_bits(fax_rows(letters), 150)},
#ifdef PDFI_HAVE_JBIG2
        {"JBIG2, striped, cut in its third stripe", dict_of(24, 24, "/DeviceGray", 1, "/Filter /JBIG2Decode"),
         cutStriped, "JBIG2 data ends early in segment 5 (generic region): rows from 16 on are missing after 16 of 24 lines", 16,
         [&](uint32_t x, uint32_t y) {
             const uint8_t v = bit_at(stripedRows, 24, x, y) ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
        {"JBIG2 without stripes, cut in its third region", dict_of(24, 24, "/DeviceGray", 1, "/Filter /JBIG2Decode"),
         cutPlain, "JBIG2 data ends early in segment 3 (generic region)", 16,
         [&](uint32_t x, uint32_t y) {
             const uint8_t v = bit_at(stripedRows, 24, x, y) ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, c.data, false)});
        ToolRun run;
        const Rgba8Image ours = render(write_pdf(pdf, "cut.pdf"), 1, &run);
        EXPECT_NE(run.err.find("partial: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        std::string where;
        std::size_t differ = 0;
        // Stops at goodRows: what follows the loss is not compared. The Rgba from expected() is a
        // temporary that lasts to the end of its statement, long enough for std::equal.
        for (uint32_t y = 0; y < c.goodRows; ++y)
            for (uint32_t x = 0; x < ours.width; ++x) {
                const std::vector<uint8_t> got = rgba_at(ours, x, y);
                differ += !std::equal(got.begin(), got.end(), c.expected(x, y).begin());
            }
        EXPECT_EQ(differ, 0u) << "rows before the loss";
    }
}

// Sizes the headers claim are refused before anything is decoded.
TEST_F(ImageFilters, HeadersPastTheLimitsAreRefused)
{
    // A JPX main header of one 60000 x 60000 tile and nothing after it.
    Bytes huge = {0xFF, 0x4F, 0xFF, 0x51, 0, 47, 0, 0};
    // Image size, image offset, tile size and tile offset, two 32-bit numbers apiece; equal image
    // and tile sizes make the one tile. 60000 x 60000 is 3600000000 pixels, under the limit of
    // 4294967296 that other rows quote, so this row is refused for its bytes.
    for (uint32_t v : {60000u, 60000u, 0u, 0u, 60000u, 60000u, 0u, 0u})
        jpx_writer::put32(&huge, v);
    huge.insert(huge.end(), {0, 3, 7, 1, 1, 7, 1, 1, 7, 1, 1});
#ifdef PDFI_HAVE_JBIG2
    // Both streams are made with no region. 64 x 2147483647 is 137438953408 pixels, past the pixel
    // limit. 60000 x 60000 stays under it but takes 7500 bytes a row, 450000000 in all, which
    // --max-bytes 100000000 refuses.
    const Bytes tall = jbig2_writer::page_stream(64, 0x7fffffff, {}).bytes;
    const Bytes big = jbig2_writer::page_stream(60000, 60000, {}).bytes;
#endif
    // Some messages contain exact byte counts, so a change in how the tool estimates memory shows
    // up here. For CCITT, 8589934624 is 8 x 1073741824 + 32. The dictionaries of the CCITT and
    // JBIG2 rows say 64 x 64; the huge size is in the filter's parameters or data.
    const struct {
        const char *name;
        std::string dict;
        Bytes data;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"JPX, 60000 x 60000", dict_of(60000, 60000, "/DeviceRGB", 8, "/Filter /JPXDecode"), huge, {},
         "rendering it would hold 54002155148 bytes (its encoded data, its decoder's state, mask and rows)"},
        {"CCITT, /Columns 2^20 /Rows 2^20",
         dict_of(64, 64, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /Columns 1048576 /Rows 1048576 >>"),
         Bytes(64, 0), {}, "the 1048576 x 1048576 CCITT image has more than 4294967296 pixels; see --max-pixels"},
        {"CCITT, /Columns 2^30",
         dict_of(64, 64, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /Columns 1073741824 >>"),
         Bytes(64, 0), {}, "decoding CCITT rows of 1073741824 pixels takes 8589934624 bytes, above the limit of"},
#ifdef PDFI_HAVE_JBIG2
        {"JBIG2, a page 2^31 - 1 rows high", dict_of(64, 64, "/DeviceGray", 1, "/Filter /JBIG2Decode"), tall, {},
         "the JBIG2 page of 64 x 2147483647 pixels is past the limit of 4294967296 pixels; see --max-pixels"},
        {"JBIG2, a page of 450 MB", dict_of(64, 64, "/DeviceGray", 1, "/Filter /JBIG2Decode"), big,
         {"--max-bytes", "100000000"}, "the JBIG2 page of 60000 x 60000 pixels takes 450000000 bytes, above the limit of"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, c.data, false)});
        std::vector<std::string> args = {"--json", "-o", path("out")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(write_pdf(pdf, "huge.pdf"));
        const ToolRun listed = run(args);
        EXPECT_EQ(listed.status, 1);
        EXPECT_NE(listed.out.find("\"result\":\"failed\""), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find(c.message), std::string::npos) << listed.out;
    }
}

} // namespace
