// --icc end to end: ICCBased images with gray, RGB and CMYK profiles at 8
// and 16 bits, and an Indexed palette over one, converted by the tool and
// checked sample for sample against Little CMS called here, with its own
// profiles; the intents; damaged profiles falling back to the plain
// rendering.  The CMYK profile is Ghostscript's default_cmyk.icc (Debian's
// libgs-common).
#include <lcms2.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "jpx_writer.h"
#include "samples.h"
#include "tool_support.h"

namespace {

// file_bytes gives an empty string for a file it cannot open, so on a machine without this profile
// the first test stops at its ASSERT_FALSE(profile.empty()) when it reaches the first CMYK row.
const char *const CmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes over the profile: it is closed here, so the caller must not use the handle afterwards. The
// string returned feeds both the PDF stream and reference(), which keeps the tool and the check on
// the same profile.
std::string saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile unlike sRGB: wide primaries, gamma 2.2.
std::string wide_rgb_profile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // Red and blue are sRGB's own chromaticities. The green, (0.21, 0.71) where sRGB has (0.30,
    // 0.60), and the plain 2.2 power curve are what make a conversion to sRGB change the samples.
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve, so it can be freed before the profile is
    // saved, and just once although curves names it three times.
    cmsFreeToneCurve(gamma);
    return saved(profile);
}

// Gray of gamma 1.8.
std::string gray_profile()
{
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return saved(profile);
}

// The target for one component: gray with sRGB's white and tone curve.
cmsHPROFILE srgb_gray()
{
    // Order for type 4: exponent, a, b, c, d, giving (a x + b)^2.4 from x = d upwards and c x
    // below it. At the joint x = 0.04045 the straight part gives 0.04045 / 12.92, about 0.0031.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    return profile;
}

// Little CMS's conversion of samples (components at 8 or 16 bits,
// big-endian) to sRGB or sRGB gray.
std::vector<uint32_t> reference(const std::string &profile, int components, int bits, cmsUInt32Number intent,
                                const std::vector<uint32_t> &samples)
{
    // Three or four components become three sRGB samples and one component becomes one gray
    // sample, so CMYK gives fewer values than it takes: 256 samples are 64 pixels and give 192
    // values. The caller passes whole pixels, as the division below would drop a remainder.
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE out = components == 1 ? srgb_gray() : cmsCreate_sRGBProfile();
    const bool sixteen = bits == 16;
    const cmsUInt32Number inFormat = components == 1 ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                     : components == 3 ? (sixteen ? TYPE_RGB_16 : TYPE_RGB_8)
                                                       : (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8);
    const int outComponents = components == 1 ? 1 : 3;
    const cmsUInt32Number outFormat = outComponents == 1 ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                                         : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    // The tool is held to this same choice: black point compensation for the perceptual and
    // relative intents, none for saturation and absolute. A different flag on either side can
    // shift dark samples and fail the exact comparison.
    const bool bpc = intent == INTENT_PERCEPTUAL || intent == INTENT_RELATIVE_COLORIMETRIC;
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, inFormat, out, outFormat, intent, bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    EXPECT_NE(transform, nullptr);
    const std::size_t pixels = samples.size() / static_cast<std::size_t>(components);
    std::vector<uint32_t> result(pixels * static_cast<std::size_t>(outComponents));
    if (sixteen) {
        std::vector<uint16_t> src(samples.begin(), samples.end()), dst(result.size());
        cmsDoTransform(transform, src.data(), dst.data(), static_cast<cmsUInt32Number>(pixels));
        result.assign(dst.begin(), dst.end());
    } else {
        std::vector<uint8_t> src(samples.begin(), samples.end()), dst(result.size());
        cmsDoTransform(transform, src.data(), dst.data(), static_cast<cmsUInt32Number>(pixels));
        result.assign(dst.begin(), dst.end());
    }
    cmsDeleteTransform(transform);
    return result;
}

// A PNG's samples at its own depth (gray, RGB or palette indices), with
// its palette.
struct PngSamples {
    uint32_t width = 0, height = 0;
    int depth = 0, channels = 0, colorType = -1;
    std::vector<uint32_t> samples;
    std::vector<png_color> palette;
    std::string icc;            // its iCCP chunk's profile
};

// Appends to out->samples without clearing them, so a call needs a fresh PngSamples. False means
// that the file did not open or that libpng raised an error while reading it.
bool read_png(const std::string &path, PngSamples *out)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. It has to
    // be set before the first call that reads the file, and this branch frees what the normal path
    // frees at its end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The identity transform leaves samples as stored: 2-bit indices stay packed, 16-bit samples
    // stay two bytes, and a palette is not expanded to RGB. Expanding here would hide the depth
    // and colour type the tests check.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->depth = png_get_bit_depth(png, info);
    out->channels = png_get_channels(png, info);
    out->colorType = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (uint32_t y = 0; y < out->height; ++y)
        for (uint64_t i = 0; i < uint64_t{out->width} * static_cast<uint64_t>(out->channels); ++i)
            out->samples.push_back(sample_at(rows[y], i, out->depth));
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0)
        out->palette.assign(entries, entries + count);
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        out->icc.assign(reinterpret_cast<const char *>(profile), length);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Samples run on from row to row with no padding, which fits a PDF image only when a row ends on a
// byte boundary. With Width 16 it does: 16 two-bit indices are 4 bytes, and the 64 of a picture
// are (128 + 7) / 8 = 16 bytes.
std::vector<uint8_t> pack(const std::vector<uint32_t> &values, int bits)
{
    std::vector<uint8_t> bytes((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        set_sample(bytes.data(), i, bits, values[i]);
    return bytes;
}

// Spreads the values without randomness, so a failure repeats. At 16 bits the odd step 7919 visits
// no value twice within 65536 samples: 101, 8020, 15939. At 8 bits i / 3 adds a step at every
// third sample, as in i = 7: 259 + 2 = 261, stored as 5.
std::vector<uint32_t> sweep(std::size_t count, int bits)
{
    std::vector<uint32_t> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = bits == 16 ? static_cast<uint32_t>((i * 7919 + 101) % 65536)
                               : static_cast<uint32_t>((i * 37 + i / 3) % 256);
    return values;
}

constexpr uint32_t Width = 16, Height = 4;   // one row: a multiple of 8 bytes at any depth

class IccConversion : public ToolTest {
protected:
    // One ICCBased image of Width x Height; the tool's PNG read back.
    PngSamples render(const std::string &profile, int components, int bits, const std::vector<uint32_t> &values,
                      const std::string &more, const std::vector<std::string> &extra, ToolRun *list = nullptr)
    {
        // The PDF's name fixes the result's name: icc.pdf, page 1, first image gives
        // icc-1-000.png. A test that writes its PDF under another name must read another PNG, as
        // the JPX test does with jpx-1-000.png.
        PdfBuilder pdf;
        const std::string icc = pdf.stream("<< /N " + std::to_string(components) + " >>",
                                           std::vector<uint8_t>(profile.begin(), profile.end()), true)
                                    .unparse();
        pdf.page({pdf.image(dict_of(Width, Height, "[/ICCBased " + icc + "]", bits, more), pack(values, bits))});
        const std::string file = write_pdf(pdf, "icc.pdf");
        std::filesystem::remove_all(path("out"));
        const ToolRun run = extract(file, extra);
        EXPECT_EQ(run.status, 0) << run.err;
        if (list != nullptr) {
            std::vector<std::string> args = extra;
            args.insert(args.begin(), "--list");
            args.push_back(file);
            *list = this->run(args);
        }
        PngSamples png;
        EXPECT_TRUE(read_png(path("out/icc-1-000.png"), &png));
        return png;
    }
};

// intent is what reference() is told and more is what the PDF tells the tool. Nothing derives one
// from the other, so a new row has to keep them in step. No /Intent and an unknown name both
// expect relative colorimetric.
struct IccCase {
    const char *name;
    std::function<std::string()> profile;
    int components;
    int bits;
    std::string more;
    cmsUInt32Number intent;
};

TEST_F(IccConversion, ProfilesAtEightAndSixteenBitsMatchLittleCms)
{
    const IccCase cases[] = {
        {"gray 8", gray_profile, 1, 8, "", INTENT_RELATIVE_COLORIMETRIC},
        {"gray 16", gray_profile, 1, 16, "", INTENT_RELATIVE_COLORIMETRIC},
        {"rgb 8", wide_rgb_profile, 3, 8, "", INTENT_RELATIVE_COLORIMETRIC},
        {"rgb 16", wide_rgb_profile, 3, 16, "", INTENT_RELATIVE_COLORIMETRIC},
        {"cmyk 8", [] { return file_bytes(CmykProfilePath); }, 4, 8, "", INTENT_RELATIVE_COLORIMETRIC},
        {"cmyk 16", [] { return file_bytes(CmykProfilePath); }, 4, 16, "", INTENT_RELATIVE_COLORIMETRIC},
        {"cmyk 8 perceptual", [] { return file_bytes(CmykProfilePath); }, 4, 8, "/Intent /Perceptual",
         INTENT_PERCEPTUAL},
        {"cmyk 8 absolute", [] { return file_bytes(CmykProfilePath); }, 4, 8, "/Intent /AbsoluteColorimetric",
         INTENT_ABSOLUTE_COLORIMETRIC},
        {"cmyk 8 saturation", [] { return file_bytes(CmykProfilePath); }, 4, 8, "/Intent /Saturation",
         INTENT_SATURATION},
        {"rgb 8 unknown intent", wide_rgb_profile, 3, 8, "/Intent /Vivid", INTENT_RELATIVE_COLORIMETRIC},
    };
    for (const IccCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = c.profile();
        ASSERT_FALSE(profile.empty());
        const std::vector<uint32_t> values = sweep(std::size_t{Width} * Height * static_cast<std::size_t>(c.components), c.bits);
        const PngSamples png = render(profile, c.components, c.bits, values, c.more, {"--icc"});
        const int outComponents = c.components == 1 ? 1 : 3;
        EXPECT_EQ(png.channels, outComponents);
        EXPECT_EQ(png.depth, c.bits);
        const std::vector<uint32_t> expected = reference(profile, c.components, c.bits, c.intent, values);
        EXPECT_EQ(png.samples, expected);
        // Without --icc the module converts as before: for these profiles
        // another result.
        const PngSamples plain = render(profile, c.components, c.bits, values, c.more, {});
        EXPECT_NE(plain.samples, expected);
    }
}

// JPX data with a profile of its own (its colour box) and no /ColorSpace:
// converted through it with --icc, and the profile kept in the PNG without.
TEST_F(IccConversion, JpxDataTakesItsOwnProfile)
{
    const std::string profile = wide_rgb_profile();
    jpx_writer::JpxLayout layout;
    layout.codec = OPJ_CODEC_J2K;
    const jpx_writer::Bytes data =
        jpx_writer::jp2_file(jpx_writer::encode(layout), {jpx_writer::colr_icc({profile.begin(), profile.end()})});
    std::vector<uint32_t> values;
    for (uint32_t y = 0; y < layout.height; ++y)
        for (uint32_t x = 0; x < layout.width; ++x)
            for (int k = 0; k < 3; ++k)
                values.push_back(static_cast<uint32_t>(jpx_writer::sample(layout.comps[0], k, x, y)));
    PdfBuilder pdf;
    // 61 x 43 repeats the layout's default size, over which values was filled; with other numbers
    // the picture would have another size and the comparison would fail.
    pdf.page({pdf.image("<< /Width 61 /Height 43 /Filter /JPXDecode >>", data, false)});
    const std::string file = write_pdf(pdf, "jpx.pdf");
    for (const bool icc : {true, false}) {
        SCOPED_TRACE(icc ? "--icc" : "without --icc");
        std::filesystem::remove_all(path("out"));
        const ToolRun run = extract(file, icc ? std::vector<std::string>{"--icc"} : std::vector<std::string>{});
        EXPECT_EQ(run.status, 0) << run.err;
        PngSamples png;
        ASSERT_TRUE(read_png(path("out/jpx-1-000.png"), &png));
        const std::vector<uint32_t> converted = reference(profile, 3, 8, INTENT_RELATIVE_COLORIMETRIC, values);
        if (icc) {
            // The samples are sRGB now, so a profile left in the PNG would make a viewer convert
            // them a second time.
            EXPECT_EQ(png.samples, converted);
            EXPECT_TRUE(png.icc.empty());
        } else {
            EXPECT_EQ(png.samples, values);
            EXPECT_EQ(png.icc, profile);
        }
    }
}

// Runs no tool: it checks that Little CMS itself gives different samples for the two intents with
// this profile. If they agreed, the absolute row of the table test would pass even for a tool that
// ignores /Intent.
TEST_F(IccConversion, IntentsDiffer)
{
    // Absolute colorimetric keeps the profile's paper white: not sRGB's.
    const std::string cmyk = file_bytes(CmykProfilePath);
    const std::vector<uint32_t> values = sweep(std::size_t{Width} * Height * 4, 8);
    EXPECT_NE(reference(cmyk, 4, 8, INTENT_ABSOLUTE_COLORIMETRIC, values),
              reference(cmyk, 4, 8, INTENT_RELATIVE_COLORIMETRIC, values));
}

TEST_F(IccConversion, IndexedOverIccBasedConvertsItsPalette)
{
    const std::string cmyk = file_bytes(CmykProfilePath);
    // Four CMYK entries of four bytes, matching the hival of 3 in the colour space. Taken as
    // pixels they give reference() 4 x 4 samples, and expected 4 x 3.
    const std::vector<uint32_t> entries = {0, 0, 0, 0, 255, 0, 0, 0, 0, 128, 255, 0, 20, 40, 60, 200};
    PdfBuilder pdf;
    const std::string icc =
        pdf.stream("<< /N 4 >>", std::vector<uint8_t>(cmyk.begin(), cmyk.end()), true).unparse();
    std::vector<uint8_t> lookup(entries.begin(), entries.end());
    std::vector<uint32_t> indices(std::size_t{Width} * Height);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint32_t>(i % 4);
    pdf.page({pdf.image(dict_of(Width, Height, "[/Indexed [/ICCBased " + icc + "] 3 " + hex_string(lookup) + "]", 2),
                        pack(indices, 2))});
    const ToolRun run = extract(write_pdf(pdf, "icc.pdf"), {"--icc"});
    ASSERT_EQ(run.status, 0) << run.err;
    PngSamples png;
    ASSERT_TRUE(read_png(path("out/icc-1-000.png"), &png));
    ASSERT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    const std::vector<uint32_t> expected = reference(cmyk, 4, 8, INTENT_RELATIVE_COLORIMETRIC, entries);
    ASSERT_GE(png.palette.size(), 4u);
    for (std::size_t e = 0; e < 4; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(png.palette[e].red, expected[3 * e]);
        EXPECT_EQ(png.palette[e].green, expected[3 * e + 1]);
        EXPECT_EQ(png.palette[e].blue, expected[3 * e + 2]);
    }
}

TEST_F(IccConversion, UnusableProfilesFallBackToThePlainRendering)
{
    // The first two rows have damaged bytes. The last two are sound profiles whose channel count,
    // 1 or 3, contradicts the /N the PDF gives, 3 or 4. A fallback is no error: render() expects
    // exit status 0 for these runs too.
    const std::string rgb = wide_rgb_profile();
    std::string truncated = rgb.substr(0, rgb.size() / 2);
    std::string garbage(600, 'x');
    const struct {
        const char *name;
        std::string profile;
        int components;
    } cases[] = {
        {"truncated", truncated, 3},
        {"not a profile", garbage, 3},
        {"gray profile for three components", gray_profile(), 3},
        {"rgb profile for four components", rgb, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> values = sweep(std::size_t{Width} * Height * static_cast<std::size_t>(c.components), 8);
        ToolRun list;
        const PngSamples converted = render(c.profile, c.components, 8, values, "", {"--icc"}, &list);
        const PngSamples plain = render(c.profile, c.components, 8, values, "", {});
        // The pixels and both reports are checked, since equal pixels alone would also come from a
        // tool that ignored --icc.
        EXPECT_EQ(converted.samples, plain.samples);
        EXPECT_NE(list.err.find("converted as without --icc"), std::string::npos) << list.err;
        EXPECT_NE(list.out.find("ICC fallback"), std::string::npos) << list.out;
    }
}

TEST_F(IccConversion, SeparationOverIccBasedIsTintedThenConverted)
{
    const std::string rgb = wide_rgb_profile();
    PdfBuilder pdf;
    const std::string icc = pdf.stream("<< /N 3 >>", std::vector<uint8_t>(rgb.begin(), rgb.end()), true).unparse();
    std::vector<uint32_t> tints(std::size_t{Width} * Height);
    // 64 tints from 0 to 252. Multiples of 4 keep the alternate colour whole, as the half-way
    // component is 255 - t / 2, so no rounding rule decides the expected value.
    for (std::size_t i = 0; i < tints.size(); ++i)
        tints[i] = static_cast<uint32_t>(i * 4);
    pdf.page({pdf.image(dict_of(Width, Height,
                                "[/Separation /Spot [/ICCBased " + icc +
                                    "] << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.5 1] /N 1 >>]",
                                8),
                        pack(tints, 8))});
    const ToolRun run = extract(write_pdf(pdf, "icc.pdf"), {"--icc"});
    ASSERT_EQ(run.status, 0) << run.err;
    PngSamples png;
    ASSERT_TRUE(read_png(path("out/icc-1-000.png"), &png));
    std::vector<uint32_t> alternate;
    // The tint function worked by hand: /N 1 makes it linear between C0 = 1 and C1. For t = 128
    // the components are 127, 191 and 255.
    for (uint32_t t : tints) {
        const double u = t / 255.0;
        for (double c1 : {0.0, 0.5, 1.0})
            alternate.push_back(static_cast<uint32_t>(std::floor((1 + u * (c1 - 1)) * 255 + 0.5)));
    }
    EXPECT_EQ(png.samples, reference(rgb, 3, 8, INTENT_RELATIVE_COLORIMETRIC, alternate));
}

} // namespace
