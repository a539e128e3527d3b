// --raw end to end: each kind of image data written as its own file (the
// bytes compared, the standalone JBIG2 file decoded by jbig2dec, the TIFF
// read back by libtiff against the pixels it was made from), and each case
// where that file would not show the decoded image: a PNG instead, and
// the listing says why.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <tiffio.h>


#include "ccitt_writer.h"
#include "jbig2_writer.h"
#include "jpeg_writer.h"
#include "jpx_writer.h"
#include "raw_output.h"
#include "tool_support.h"

#ifdef PDFI_HAVE_JBIG2
// Last: jbig2.h defines `inline` away when it is not a macro, which in C++
// it never is.
#include <jbig2.h>
#undef inline
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A small JPEG of components 1, 3 or 4 with libjpeg's markers (JFIF for
// gray and YCbCr, an Adobe marker for CMYK).
Bytes jpeg_of(int width, int height, int components, J_COLOR_SPACE stored)
{
    jpeg_writer::JpegLayout layout;
    layout.width = width;
    layout.height = height;
    layout.components = components;
    // Tells the writer what the samples are, chosen by count: 1 is gray, 3 is RGB and anything
    // else CMYK. The stored space is passed separately, so a call with 3 and JCS_YCbCr hands in
    // RGB samples and asks for YCbCr in the file.
    layout.source = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    layout.stored = stored;
    return jpeg_writer::compress(layout, jpeg_writer::source_samples(width, height, components));
}

// The whole file as bytes, read in binary mode so that no line ending is translated. A file that
// cannot be opened gives an empty result and no error, so it shows up in the caller's comparison
// or size check.
Bytes file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for the end-to-end cases: raw_name runs the tool twice on one PDF, once to write the
// file and once to list it, so that a test can hold the two against each other.
class RawOutput : public ToolTest {
protected:
    // The file's only image through --raw: the name written and the listing.
    std::string raw_name(const std::string &file, std::string *listing)
    {
        // The cases of a test share this folder. A file left by the case before would be picked up
        // by the directory loop below and returned as this case's output.
        std::filesystem::remove_all(path("out"));
        // The local variable hides the inherited method from its own initializer on, hence the
        // ToolTest:: in front.
        const ToolRun run = ToolTest::run({"-q", "--raw", "-o", path("out"), file});
        EXPECT_EQ(run.status, 0) << run.err;
        *listing = ToolTest::run({"--raw", "--list", file}).out;
        std::string name;
        // With one image there is one entry to find. With more, the last one in the directory's
        // unspecified order would win, so this helper suits single-image files only; an empty
        // folder gives an empty name.
        for (const auto &entry : std::filesystem::directory_iterator(path("out")))
            name = entry.path().filename().string();
        return name;
    }
};

// Data that a viewer shows the same way outside the PDF has to come out byte for byte, under the
// extension of its format. A bare JPEG 2000 codestream gets .j2k and a JP2 file .jp2.
TEST_F(RawOutput, JpegAndJpeg2000DataIsWrittenAsItStands)
{
    jpx_writer::JpxLayout codestream;
    codestream.codec = OPJ_CODEC_J2K;
    const Bytes j2k = jpx_writer::encode(codestream);
    jpx_writer::JpxLayout jp2Layout;
    const Bytes jp2 = jpx_writer::encode(jp2Layout);
    const struct {
        const char *name;
        Bytes data;
        std::string dict;
        bool flate;     // a FlateDecode in front
        const char *extension;
    } cases[] = {
        {"gray JPEG", jpeg_of(16, 8, 1, JCS_GRAYSCALE), dict_of(16, 8, "/DeviceGray", 8, "/Filter /DCTDecode"), false,
         ".jpg"},
        {"YCbCr JPEG behind Flate", jpeg_of(16, 8, 3, JCS_YCbCr), dict_of(16, 8, "/DeviceRGB", 8, "/Filter /DCTDecode"),
         true, ".jpg"},
        {"YCbCr JPEG, /ColorTransform 1", jpeg_of(16, 8, 3, JCS_YCbCr),
         dict_of(16, 8, "/DeviceRGB", 8, "/Filter /DCTDecode /DecodeParms << /ColorTransform 1 >>"), false, ".jpg"},
        {"JP2 file, no /ColorSpace", jp2, "<< /Width 61 /Height 43 /Filter /JPXDecode >>", false, ".jp2"},
        {"codestream, /DeviceRGB", j2k, dict_of(61, 43, "/DeviceRGB", 8, "/Filter /JPXDecode"), false, ".j2k"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, c.data, c.flate)});
        std::string listing;
        const std::string name = raw_name(write_pdf(pdf, "r.pdf"), &listing);
        // Names are built from the PDF's stem, the page and the image's number in three digits:
        // image 0 on page 1 of r.pdf is r-1-000.
        EXPECT_EQ(name, std::string("r-1-000") + c.extension);
        // c.data is the image data before any Flate layer, so in the Flate case the outer layer
        // has to be gone while the JPEG inside is left as it was.
        EXPECT_EQ(file_bytes(path("out/" + name)), c.data);
        EXPECT_NE(listing.find(name), std::string::npos) << listing;
    }
}

#ifdef PDFI_HAVE_JBIG2
// jbig2dec's page of a standalone file (1 for black), empty when it fails.
Bytes jbig2dec_page(const Bytes &file, uint32_t *width, uint32_t *height)
{
    // No option is set, so jbig2dec is not in its embedded mode and expects the file header that a
    // stream inside a PDF does not have. That makes this a check of the standalone form.
    Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, static_cast<Jbig2Options>(0), nullptr, nullptr, nullptr);
    Bytes out;
    // On a decoding error, or when no page is complete, the result stays empty and width and
    // height keep the caller's values.
    if (jbig2_data_in(ctx, file.data(), file.size()) >= 0)
        if (Jbig2Image *page = jbig2_page_out(ctx)) {
            *width = page->width;
            *height = page->height;
            // jbig2dec's rows may be longer than the pixels need. Only the bytes that hold pixels
            // are copied, 5 for a width of 37, so that the result compares directly with tightly
            // packed rows.
            const std::size_t stride = (page->width + 7) / 8;
            for (uint32_t y = 0; y < page->height; ++y)
                out.insert(out.end(), page->data + y * page->stride, page->data + y * page->stride + stride);
            // The page belongs to the context and has to be given back before the context is
            // freed.
            jbig2_release_page(ctx, page);
        }
    jbig2_ctx_free(ctx);
    return out;
}

// The raw file is decoded by a second decoder and compared with the pixels the stream was made
// from. The stream comes with and without its own end of page, and both have to give the same
// page.
TEST_F(RawOutput, Jbig2BecomesAStandaloneFileThatDecodesAlike)
{
    using namespace jbig2_writer;
    // The width is deliberately no multiple of eight: a row takes 5 bytes and the last one has 3
    // padding bits, which the comparison below has to allow for.
    const uint32_t w = 37, h = 21;
    const std::vector<Placed> regions = {{pattern(20, 12, 3), 2, 1}, {pattern(15, 9, 8), 20, 11}};
    const struct {
        const char *name;
        bool endOfPage;
    } cases[] = {{"no end of page, as PDF has it", false}, {"with its end of page", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(dict_of(w, h, "/DeviceGray", 1, "/Filter /JBIG2Decode"),
                            page_stream(w, h, regions, c.endOfPage).bytes, false)});
        std::string listing;
        const std::string name = raw_name(write_pdf(pdf, "j.pdf"), &listing);
        ASSERT_EQ(name, "j-1-000.jb2") << listing;
        const Bytes file = file_bytes(path("out/" + name));
        // Guards the iterator arithmetic on the next line, which needs at least 13 bytes.
        ASSERT_GT(file.size(), 13u);
        // The header in front of the segments; the same 13 bytes are counted in the size check of
        // the jbig2_standalone test further down.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), (Bytes{0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 1, 0, 0, 0, 1}));
        uint32_t pw = 0, ph = 0;
        const Bytes page = jbig2dec_page(file, &pw, &ph);
        // A failed decode leaves both sizes 0 and stops the test here, before any pixels are
        // compared.
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        // The PDF's filter gives the page inverted, padding bits 1.
        Bytes expected = pdf_rows(w, h, regions);
        // Inverting returns to 1 for black. Every fifth byte ends a row and holds five pixels (37
        // = 4 x 8 + 5), so 0xf8 keeps those and clears the three padding bits. Both the 5 and the
        // mask depend on w.
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<uint8_t>(~expected[i] & (i % 5 == 4 ? 0xf8 : 0xff));
        EXPECT_EQ(page, expected);
    }
}
#endif

// The coded data is made by libtiff, put in a PDF, wrapped by the tool and read back by libtiff,
// then compared pixel by pixel with the source image. The photometric tag has to carry what the
// PDF says about black.
TEST_F(RawOutput, CcittDataIsWrappedInATiffThatShowsTheSamePixels)
{
    using namespace ccitt_writer;
    const Bilevel image = make_image("letters", 90, 30);
    const struct {
        const char *name;
        uint16_t compression;
        uint32_t t4Options;
        std::string parms;
        bool imageMask;
        bool blackIs1;
    } cases[] = {
        {"Group 4", COMPRESSION_CCITTFAX4, 0, "/K -1", false, false},
        {"Group 4, /BlackIs1", COMPRESSION_CCITTFAX4, 0, "/K -1 /BlackIs1 true", false, true},
        {"Group 4 stencil", COMPRESSION_CCITTFAX4, 0, "/K -1", true, false},
        {"Group 3 1-D with EOLs", COMPRESSION_CCITTFAX3, 0, "/K 0 /EndOfLine true", false, false},
        {"Group 3 2-D with EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "/K 1 /EndOfLine true", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder's settings and /DecodeParms describe the same data and have to agree:
        // GROUP3OPT_2DENCODING goes with /K 1, no option with /K 0, and Group 4 with /K -1.
        const Bytes data = tiff_encode(image, c.compression, c.t4Options, FAXMODE_CLASSF);
        ASSERT_FALSE(data.empty());
        PdfBuilder pdf;
        const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /Columns 90 " + c.parms + " >>";
        // A stencil mask has no colour space, so its dictionary is spelled out here instead of
        // coming from dict_of.
        const std::string dict = c.imageMask ? "<< /Width 90 /Height 30 /ImageMask true " + parms + " >>"
                                             : dict_of(90, 30, "/DeviceGray", 1, parms);
        pdf.page({pdf.image(dict, data, false)});
        std::string listing;
        const std::string name = raw_name(write_pdf(pdf, "c.pdf"), &listing);
        ASSERT_EQ(name, "c-1-000.tif") << listing;
        quiet_libtiff();
        TIFF *tiff = TIFFOpen(path("out/" + name).c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // Starts at a value that matches neither expected one. PHOTOMETRIC_MINISWHITE is 0, so
        // starting from 0 would let a file without the tag pass.
        uint16_t photometric = 99;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        // /BlackIs1 changes the tag and not the coded data: the same runs are then read with the
        // opposite meaning.
        EXPECT_EQ(photometric, c.blackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        // What the PDF shows as black: the coded black runs, or with
        // /BlackIs1 the coded white ones.
        Bytes line(image.stride());
        for (uint32_t y = 0; y < image.height; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
            for (uint32_t x = 0; x < image.width; ++x) {
                // Pixels are packed with the leftmost in the highest bit: x = 10 is bit 0x20 of
                // byte 1.
                const bool coded = (image.rows[y * image.stride() + x / 8] & (0x80 >> (x % 8))) != 0;
                const bool set = (line[x / 8] & (0x80 >> (x % 8))) != 0;
                // A set bit is black under min-is-white and white under min-is-black. For a coded
                // black pixel the bit is set: without /BlackIs1 it shows black, and with it the
                // tag is min-is-black, so it shows white, which is the !coded expected below.
                const bool shownBlack = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
                ASSERT_EQ(shownBlack, c.blackIs1 ? !coded : coded) << x << "," << y;
            }
        }
        TIFFClose(tiff);
    }
}

// Here the PDF asks for something the bare data would not show, such as a mask, a /Decode array or
// a colour conversion, or the data cannot stand in a file of its own. The tool then has to write a
// PNG, and the listing has to give the reason.
TEST_F(RawOutput, DataThatWouldShowOtherwiseIsDecodedAndTheListingSaysWhy)
{
    using namespace ccitt_writer;
    const Bilevel bilevel = make_image("letters", 40, 10);
    const Bytes g4 = tiff_encode(bilevel, COMPRESSION_CCITTFAX4, 0, FAXMODE_CLASSF);
    // Encoded with the same settings as the 1-D Group 3 data that is wrapped in a TIFF above. What
    // sets this case apart is that its dictionary has no /EndOfLine true.
    const Bytes g3 = tiff_encode(bilevel, COMPRESSION_CCITTFAX3, 0, FAXMODE_CLASSF);
    const Bytes rgb = jpeg_of(16, 8, 3, JCS_YCbCr);
    jpx_writer::JpxLayout opaque;
    const Bytes jp2 = jpx_writer::encode(opaque);
    const std::string ccitt = "/Filter /CCITTFaxDecode /DecodeParms << /Columns 40 ";
    const struct {
        const char *name;
        Bytes data;
        std::string dict;
        bool smask;
        // The text expected right after "--raw: decoded, as ". An empty one, used for the data cut
        // in half, accepts any reason but still needs the listing to say that the image was
        // decoded.
        const char *why;
    } cases[] = {
        {"JPEG with /Decode", rgb, dict_of(16, 8, "/DeviceRGB", 8, "/Filter /DCTDecode /Decode [1 0 1 0 1 0]"), false,
         "it has a /Decode array"},
        {"JPEG with a soft mask", rgb, dict_of(16, 8, "/DeviceRGB", 8, "/Filter /DCTDecode"), true, "it has a mask"},
        {"CMYK JPEG", jpeg_of(16, 8, 4, JCS_CMYK), dict_of(16, 8, "/DeviceCMYK", 8, "/Filter /DCTDecode"), false,
         "a CMYK or YCCK JPEG"},
        {"YCbCr JPEG, /ColorTransform 0", rgb,
         dict_of(16, 8, "/DeviceRGB", 8, "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"), false,
         "its /ColorTransform 0 disagrees with the JPEG's markers"},
        {"gray JPEG in CalGray", jpeg_of(16, 8, 1, JCS_GRAYSCALE),
         dict_of(16, 8, "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]", 8, "/Filter /DCTDecode"), false,
         "its colour space (CalGray) is converted"},
        {"gray JPEG of a spot colour over DeviceGray", jpeg_of(16, 8, 1, JCS_GRAYSCALE),
         dict_of(16, 8, "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1] /C1 [0] >>]", 8,
                 "/Filter /DCTDecode"),
         false, "its colours are converted by the tool"},
        {"JPX with /SMaskInData", jp2, "<< /Width 61 /Height 43 /Filter /JPXDecode /SMaskInData 1 >>", false,
         "it has /SMaskInData"},
        {"JPX under a CalRGB space", jp2,
         dict_of(61, 43, "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", 8, "/Filter /JPXDecode"), false,
         "its /ColorSpace overrides the JPX data's own"},
        {"byte-aligned Group 4", g4, dict_of(40, 10, "/DeviceGray", 1, ccitt + "/K -1 /EncodedByteAlign true >>"), false,
         "its Group 4 data is byte-aligned (/EncodedByteAlign)"},
        {"Group 3 without EOLs", g3, dict_of(40, 10, "/DeviceGray", 1, ccitt + "/K 0 >>"), false,
         "its Group 3 data has no end-of-line codes"},
        {"CCITT with /Decode [1 0]", g4, dict_of(40, 10, "/DeviceGray", 1, ccitt + "/K -1 >> /Decode [1 0]"), false,
         "it has a /Decode array"},
        {"CCITT data cut short", Bytes(g4.begin(), g4.begin() + static_cast<std::ptrdiff_t>(g4.size() / 2)),
         dict_of(40, 10, "/DeviceGray", 1, ccitt + "/K -1 >>"), false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        std::string dict = c.dict;
        if (c.smask) {
            QPDFObjectHandle mask = pdf.image(dict_of(16, 8, "/DeviceGray", 8), Bytes(128, 200));
            // The last two characters are the closing >> of the dictionary, so the entry goes in
            // just before them. The mask has to be created first, since its object reference is
            // part of the text.
            dict.insert(dict.size() - 2, "/SMask " + mask.unparse() + " ");
        }
        pdf.page({pdf.image(dict, c.data, false)});
        const std::string file = write_pdf(pdf, "n.pdf");
        // All cases write n-1-000.png. Without this, the file of the case before would satisfy the
        // check for existence.
        std::filesystem::remove_all(path("out"));
        ToolTest::run({"-q", "--raw", "-o", path("out"), file});
        EXPECT_TRUE(std::filesystem::exists(path("out/n-1-000.png")));
        const std::string listing = ToolTest::run({"--raw", "--list", file}).out;
        EXPECT_NE(listing.find(std::string("--raw: decoded, as ") + c.why), std::string::npos) << listing;
    }
}

// Calls jbig2_standalone directly, without running the tool, to reach each refusal and its
// wording. The one accepted case also checks the size of what was built.
TEST(RawOutputParts, Jbig2StandaloneFilesAreRefusedWhereTheSegmentsCannotBeCopied)
{
    using namespace jbig2_writer;
    const Stream page = page_stream(8, 8, {{pattern(8, 8, 1), 0, 0}});
    Stream twoPages = page_stream(8, 8, {});
    // A second page information segment is what turns the stream into two pages.
    twoPages.add(kPageInfo, page_info(8, 8), 1);
    Bytes unknownLength = segment(0, kPageInfo, 1, page_info(8, 8));
    Bytes region = segment(1, kGenericRegion, 1, generic_region(pattern(8, 8, 1), 0, 0));
    // In a JBIG2 segment header the data length is the last field, four bytes right before the
    // data. Stepping back from the end by the data's size and 4 more finds it, and 0xffffffff
    // there means the length is unknown. The generic_region arguments have to match those of the
    // line above, or the wrong bytes are overwritten.
    std::fill(region.end() - static_cast<std::ptrdiff_t>(generic_region(pattern(8, 8, 1), 0, 0).size()) - 4,
              region.end() - static_cast<std::ptrdiff_t>(generic_region(pattern(8, 8, 1), 0, 0).size()), 0xff);
    unknownLength.insert(unknownLength.end(), region.begin(), region.end());
    const struct {
        const char *name;
        Bytes page;
        const char *why;   // empty: made
    } cases[] = {
        {"one page", page.bytes, ""},
        {"cut inside a segment", Bytes(page.bytes.begin(), page.bytes.end() - 3), "ends inside a segment"},
        {"two pages", twoPages.bytes, "more than one page"},
        {"a segment of unknown length", unknownLength, "unknown length"},
        {"no page information", Bytes(), "no page information segment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        std::string why;
        const bool made = jbig2_standalone({}, c.page, &file, &why);
        // An empty reason in the table stands for success, so this line checks both outcomes.
        EXPECT_EQ(made, *c.why == '\0') << why;
        if (!made)
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        else   // the page's segments, an end of page and an end of file (11 bytes each)
            EXPECT_EQ(file.size(), 13 + c.page.size() + 22);
    }
}

} // namespace

namespace {

// The corpus files with JPEG, JPEG 2000, JBIG2 and CCITT images: --raw
// writes as many files as the PNG run, with the same outcome, each raw one
// listed as written.
TEST_F(RawOutput, CorpusFilesGiveOneFileAnImage)
{
    const char *files[] = {"govdocs-455746.pdf", "pikepdf-jbig2global.pdf", "pdfjs-ccitt_EndOfBlock_false.pdf",
                           "pdfjs-images_1bit_grayscale.pdf", "qpdf-image-streams-small.pdf", "pdfcpu-testImage.pdf",
                           "pikepdf-pike-jp2.pdf", "pdfjs-jpx_smaskindata.pdf", "pdfium-bug_674771.pdf"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        const std::string file = std::string(PDFI_CORPUS_DIR) + "/" + name;
        // Skipping ends the whole test, not just this file: the names after a missing one are not
        // tried.
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << "corpus missing: " << file;
        auto count = [&](const std::string &folder) {
            std::size_t n = 0;
            for (const auto &entry : std::filesystem::directory_iterator(path(folder)))
                n += entry.path().extension() != ".tmp";
            return n;
        };
        // Both folders are used again for the next file, and leftovers would add to its counts.
        std::filesystem::remove_all(path("png"));
        std::filesystem::remove_all(path("raw"));
        const ToolRun png = ToolTest::run({"-q", "-o", path("png"), file});
        const ToolRun raw = ToolTest::run({"-q", "--raw", "-o", path("raw"), file});
        // The two runs are compared with each other and not with 0, so a corpus file with an image
        // the tool cannot handle is fine as long as both runs report it alike.
        EXPECT_EQ(raw.status, png.status) << raw.err;
        EXPECT_EQ(count("raw"), count("png"));
        const std::string listing = ToolTest::run({"--raw", "--list", file}).out;
        for (const auto &entry : std::filesystem::directory_iterator(path("raw"))) {
            // A .png in the raw folder is an image that was decoded after all; only the other
            // files have to be listed as written under their own names.
            if (entry.path().extension() != ".png") {
                EXPECT_NE(listing.find(" ok " + entry.path().filename().string()), std::string::npos)
                    << entry.path() << "\n" << listing;
            }
        }
    }
}

} // namespace
