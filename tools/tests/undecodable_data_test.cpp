// Data that cannot be decoded: predictors qpdf lacks, a /DecodeParms array
// that does not match the filters.  The tool reports the image (or its
// mask) instead of taking those bytes for samples.  DCT data with
// /DecodeParms (such as /ColorTransform), which qpdf refuses, goes to the
// tool's own DCT decoder and is rendered.
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include <zlib.h>

#include "tool_support.h"

namespace {

using UndecodableData = ToolTest;

// An 8 x 8 RGB JPEG of a gradient, made by qpdf's own encoder.
std::vector<uint8_t> jpeg_8x8()
{
    // 192 samples whose values wrap at 256: sample 51 is 255 and sample 52 is 4.
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 5);
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("encode", &buffer, 8, 8, 3, JCS_RGB);
    dct.write(rgb.data(), rgb.size());
    // finish() makes the encoder flush the rest of the JPEG into the buffer, so it has to come
    // before the data is fetched.
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    return std::vector<uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize());
}

// Compresses into a zlib stream. The buffer starts at the worst-case size from compressBound;
// compress then puts the real length in size, and the resize drops the unused tail.
std::vector<uint8_t> deflated(const std::vector<uint8_t> &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// Fixes the geometry at 8 x 8 RGB with 8 bits, so a decoded row is 24 bytes in the test's cases
// and just the filter keys vary.
std::string filtered(const char *filterAndParms)
{
    return dict_of(8, 8, "/DeviceRGB", 8, filterAndParms);
}

// Sends each case through a PDF of its own and expects either a PNG or a refusal that names the
// reason.
TEST_F(UndecodableData, ImagesAreReportedNotRenderedFromEncodedBytes)
{
    const std::vector<uint8_t> jpeg = jpeg_8x8();
    // Flate data of 8 rows behind PNG tags, for the predictor cases.
    std::vector<uint8_t> rows;
    for (int row = 0; row < 8; ++row) {
        // Tag 0 is the PNG filter type None: the 24 bytes after it are the samples themselves.
        // With the tags the data is 8 * 25 = 200 bytes, and the largest sample is 7 * 24 + 23 =
        // 191, so nothing wraps.
        rows.push_back(0);
        for (int i = 0; i < 24; ++i)
            rows.push_back(static_cast<uint8_t>(row * 24 + i));
    }
    const std::vector<uint8_t> predicted = deflated(rows);
    // An empty message selects the branch that expects a picture. Predictor 12 belongs to the PNG
    // group, where the tag of each row decides the filter, so rows tagged 0 are valid under it.
    // Predictor 3 is not a value PDF defines.
    const struct {
        const char *name;
        std::string dict;
        std::vector<uint8_t> data;
        bool flate;
        const char *message;   // empty: rendered
    } cases[] = {
        {"DCT as it stands", filtered("/Filter /DCTDecode"), jpeg, false, ""},
        {"DCT with /ColorTransform 1", filtered("/Filter /DCTDecode /DecodeParms << /ColorTransform 1 >>"), jpeg,
         false, ""},
        {"DCT with /ColorTransform 0 in a parameter array",
         filtered("/Filter [/DCTDecode] /DecodeParms [<< /ColorTransform 0 >>]"), jpeg, false, ""},
        {"DCT behind Flate, with an empty parameter dictionary",
         filtered("/Filter /DCTDecode /DecodeParms << >>"), jpeg, true, ""},
        {"Flate with PNG predictors",
         filtered("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 3 /Columns 8 >>"), predicted, false,
         ""},
        {"Flate with predictor 3",
         filtered("/Filter /FlateDecode /DecodeParms << /Predictor 3 /Colors 3 /Columns 8 >>"), predicted, false,
         "FlateDecode with /Predictor 3 cannot be decoded here; skipped"},
        {"/DecodeParms for one filter of two",
         filtered("/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [<< /Predictor 12 /Colors 3 /Columns 8 >>]"),
         std::vector<uint8_t>{'0', '0', '>'}, false,
         "ASCIIHexDecode+FlateDecode with a /DecodeParms array of 1 entry for 2 filters cannot be decoded here; "
         "skipped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        pdf.page({pdf.image(c.dict, c.data, c.flate)});
        const std::string file = write_pdf(pdf, "case.pdf");
        // The cases share one file name, hence one PNG name. A picture left by an earlier case
        // would otherwise satisfy the exists check or break the check that none was written.
        std::filesystem::remove_all(path("out"));
        const ToolRun result = run({"-o", path("out"), file});
        if (*c.message == '\0') {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(std::filesystem::exists(path("out/case-1-000.png")));
            continue;
        }
        // A refused image makes the whole run end with status 1, unlike a refused mask, which the
        // next test expects to end with 0.
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The image has to be refused as a whole, not reported as partly decoded.
        EXPECT_EQ(result.err.find("partial"), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(path("out/case-1-000.png")));
        // Second run over the same PDF, to see that the JSON record carries the refusal too.
        const ToolRun listed = run({"--json", file});
        EXPECT_NE(listed.out.find("\"result\":\"unsupported\""), std::string::npos) << listed.out;
    }
}

// Gives a readable image a mask with an unsupported predictor, once as a soft mask and once as a
// stencil mask. The image must still be written, fully opaque, with a warning that tells which
// kind of mask was dropped.
TEST_F(UndecodableData, MasksThatCannotBeDecodedLeaveTheImageOpaque)
{
    // 72 bytes, 8 rows of one tag and 8 samples. Their values do not matter to the expected
    // result, since the predictor is refused.
    const std::vector<uint8_t> predicted = deflated(std::vector<uint8_t>(8 * 9, 0));
    const char *parms = "/Filter /FlateDecode /DecodeParms << /Predictor 3 /Columns 8 >>";
    const struct { const char *key; std::string maskDict; const char *kind; } cases[] = {
        {"/SMask", dict_of(8, 8, "/DeviceGray", 8, parms), "soft mask "},
        {"/Mask", std::string("<< /Width 8 /Height 8 /ImageMask true ") + parms + " >>", "mask "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        PdfBuilder pdf;
        // The mask is made first because the image's dictionary needs its reference, which
        // unparse() yields as text such as "5 0 R".
        QPDFObjectHandle mask = pdf.image(c.maskDict, predicted, false);
        pdf.page({pdf.image(dict_of(8, 8, "/DeviceRGB", 8, std::string(c.key) + " " + mask.unparse()),
                            std::vector<uint8_t>(8 * 8 * 3, 77))});
        std::filesystem::remove_all(path("out"));
        const ToolRun result = run({"-o", path("out"), write_pdf(pdf, "masked.pdf")});
        // Losing a mask is a warning and not an error, so the status stays 0.
        EXPECT_EQ(result.status, 0) << result.err;
        // (The writer renumbers the objects.)
        EXPECT_NE(result.err.find(std::string("0 R: ") + c.kind), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(" R uses FlateDecode with /Predictor 3, which cannot be decoded here; "
                                  "written without transparency"),
                  std::string::npos)
            << result.err;
        // Colour 77 must come through unchanged with alpha 255 in all 64 pixels; had the mask's
        // bytes been used as samples, the alpha would show it.
        const Rgba8Image image = png("masked-1-000.png");
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_EQ(rgba_at(image, x, y), (std::vector<uint8_t>{77, 77, 77, 255})) << x << "," << y;
    }
}

} // namespace
