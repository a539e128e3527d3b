// What a PNG keeps of an image's transparency and colour: masks at the
// larger size (--mask-size max), the alpha's depth, /Matte taken out, ICC
// profiles and sRGB tags.  Generated PDFs of known pixels, the PNGs read
// back at their own depth.
#include <png.h>

#include <lcms2.h>

#include <csetjmp>
#include <cstdio>
#include <functional>

#include "mask_resample.h"
#include "samples.h"
#include "tool_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A PNG as it is stored: samples at the file's depth, its colour chunks.
struct StoredPng {
    uint32_t width = 0, height = 0;
    int depth = 0, color = -1;
    uint32_t channels = 0;
    std::vector<Bytes> rows;
    std::string icc;
    bool srgb = false;

    // Components are interleaved, so component c of pixel x is sample x * channels + c of its row:
    // blue of pixel 2 in an RGBA row is sample 10. The index is widened to 64 bits before it is
    // multiplied. Nothing here checks x, y or c against the stored size.
    uint32_t at(uint32_t x, uint32_t y, uint32_t c) const { return sample_at(rows[y].data(), uint64_t{x} * channels + c, depth); }
};

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// No libpng transformation is requested, so palette indices, packed bits and 16-bit samples arrive
// just as the file holds them. Returns 1, or 0 when libpng reports an error, and out may then be
// partly filled. The strings and rows being filled belong to the caller, so a jump out of libpng
// skips no destructor.
int read_stored(std::FILE *file, StoredPng *out)
{
    ReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    s.info = png_create_info_struct(s.png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // Both pointers in s are set before it and stay unchanged until the destroy call, so they
    // still hold after a jump and can be released.
    if (setjmp(png_jmpbuf(s.png))) {
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        return 0;
    }
    png_init_io(s.png, file);
    png_read_info(s.png, s.info);
    out->width = png_get_image_width(s.png, s.info);
    out->height = png_get_image_height(s.png, s.info);
    out->depth = png_get_bit_depth(s.png, s.info);
    out->color = png_get_color_type(s.png, s.info);
    out->channels = png_get_channels(s.png, s.info);
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    int compression = 0;
    // The profile pointer leads into memory owned by the info struct, so the bytes must be copied
    // before the struct is destroyed below. The length is passed along because a profile is binary
    // and may contain zero bytes. Without an iCCP chunk the call returns 0 and icc stays empty.
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) != 0)
        out->icc.assign(reinterpret_cast<const char *>(profile), length);
    int intent = 0;
    out->srgb = png_get_sRGB(s.png, s.info, &intent) != 0;
    // libpng gives the row size in whole bytes: 3 RGBA pixels at 16 bits take 24. One pass from
    // top to bottom then fills the rows, which is enough for a PNG that is not interlaced.
    out->rows.assign(out->height, Bytes(png_get_rowbytes(s.png, s.info)));
    for (Bytes &row : out->rows)
        png_read_row(s.png, row.data(), nullptr);
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return 1;
}

// A file that cannot be opened or read is recorded as a failure, but the test goes on with an
// empty or partly filled result. Tests that index pixels therefore first assert the size, or the
// depth and colour type.
StoredPng stored_png(const std::string &path)
{
    StoredPng out;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        EXPECT_EQ(read_stored(file, &out), 1) << path;
        std::fclose(file);
    }
    return out;
}

// Samples of depth bits, row by row, from a function of (x, y, component).
Bytes samples(uint32_t width, uint32_t height, int components, int bits,
              const std::function<uint32_t(uint32_t, uint32_t, int)> &value)
{
    uint64_t rowBytes = 0;
    EXPECT_TRUE(row_bytes(width, static_cast<uint64_t>(bits) * static_cast<uint64_t>(components), &rowBytes));
    // Each row starts on a byte boundary, so two 1-bit samples still take a whole byte. The zero
    // fill leaves the padding bits clear.
    Bytes out(static_cast<std::size_t>(rowBytes * height), 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                set_sample(out.data() + y * rowBytes, uint64_t{x} * static_cast<uint64_t>(components) + static_cast<uint64_t>(c),
                           bits, value(x, y, c));
    return out;
}

class MaskFidelity : public ToolTest {
protected:
    StoredPng stored(const std::string &name) { return stored_png(path("out/" + name)); }
};

// With max, the PNG takes the larger of image and mask on each axis separately: a 5 x 2 image with
// a 2 x 4 mask gives 5 x 4, a size neither of them has. Without the option the image's size
// stands.
TEST_F(MaskFidelity, MaskSizeMaxKeepsEveryMaskSample)
{
    const struct {
        const char *name;
        uint32_t iw, ih, mw, mh;
        bool soft, max;
        uint32_t w, h;      // the PNG's size
    } cases[] = {
        {"larger soft mask, image size", 2, 2, 4, 4, true, false, 2, 2},
        {"larger soft mask, max", 2, 2, 4, 4, true, true, 4, 4},
        {"smaller soft mask, max", 4, 4, 2, 2, true, true, 4, 4},
        {"larger explicit mask, max", 2, 3, 6, 6, false, true, 6, 6},
        {"wider image, taller mask, max", 5, 2, 2, 4, true, true, 5, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto colour = [](uint32_t x, uint32_t y, int k) { return k == 0 ? x * 40 : k == 1 ? y * 40 : 200u; };
        // Soft levels differ at every sample of these masks and never reach 256 (the largest, at
        // 3,3 of the 4 x 4 mask, is 90 + 150 + 7 = 247), so a sample taken from the wrong place
        // shows. An explicit mask is a checkerboard of 0 and 1.
        auto level = [&](uint32_t x, uint32_t y) { return c.soft ? (x * 30 + y * 50 + 7) % 256 : (x + y) % 2; };
        PdfBuilder pdf;
        QPDFObjectHandle mask = pdf.image(
            dict_of(c.mw, c.mh, "/DeviceGray", c.soft ? 8 : 1, c.soft ? "" : "/ImageMask false"),
            samples(c.mw, c.mh, 1, c.soft ? 8 : 1, [&](uint32_t x, uint32_t y, int) { return level(x, y); }));
        pdf.page({pdf.image(dict_of(c.iw, c.ih, "/DeviceRGB", 8,
                                    std::string(c.soft ? "/SMask " : "/Mask ") + mask.unparse()),
                            samples(c.iw, c.ih, 3, 8, colour))});
        std::vector<std::string> args;
        if (c.max)
            args = {"--mask-size", "max"};
        ASSERT_EQ(extract(write_pdf(pdf, "m.pdf"), args).status, 0);
        const StoredPng out = stored("m-1-000.png");
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        ASSERT_EQ(out.color, PNG_COLOR_TYPE_RGBA);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                // Image and mask are looked up separately from the same output pixel. In the 5 x 4
                // case x picks among 5 image columns and 2 mask columns, y among 2 image rows and
                // 4 mask rows. Since nearest_index itself supplies the expectation, the test pins
                // down which grid is sampled, not how the function rounds.
                const uint32_t ix = nearest_index(x, c.w, c.iw), iy = nearest_index(y, c.h, c.ih);
                const uint32_t mx = nearest_index(x, c.w, c.mw), my = nearest_index(y, c.h, c.mh);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(out.at(x, y, static_cast<uint32_t>(k)), colour(ix, iy, k)) << x << "," << y;
                // A soft level is the alpha as it stands. In an explicit mask the sense is
                // reversed: sample 1 masks the pixel out, sample 0 leaves it opaque.
                const uint32_t alpha = c.soft ? level(mx, my) : level(mx, my) == 1 ? 0 : 255;
                EXPECT_EQ(out.at(x, y, 3), alpha) << x << "," << y;
            }
    }
}

TEST_F(MaskFidelity, MaskSizeMaxPastThePixelLimitFallsBackToTheImageSize)
{
    PdfBuilder pdf;
    // Each within the limit, 5 x 5 together past it.
    QPDFObjectHandle mask = pdf.image(dict_of(4, 5, "/DeviceGray", 8), Bytes(20, 128));
    pdf.page({pdf.image(dict_of(5, 2, "/DeviceGray", 8, "/SMask " + mask.unparse()), Bytes(10, 9))});
    // The variable run is already in scope inside its own initialiser, so the method has to be
    // called by its qualified name. The image has 10 pixels and the mask 20, both under 24, while
    // the combined 5 x 5 has 25.
    const ToolRun run = ToolTest::run({"-o", path("out"), "--mask-size=max", "--max-pixels", "24", write_pdf(pdf, "l.pdf")});
    // Falling back is only a warning: the exit status stays 0 and the PNG is still written.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("exceeds the pixel limit of 24; written at the image's size"), std::string::npos) << run.err;
    const StoredPng out = stored("l-1-000.png");
    EXPECT_EQ(out.width, 5u);
    EXPECT_EQ(out.height, 2u);
}

TEST_F(MaskFidelity, AlphaDepthIsTheLargerOfImageAndMask)
{
    using Channels = std::function<std::vector<uint32_t>(uint32_t x, uint32_t y)>;
    auto gray8 = [](uint32_t x, uint32_t y) { return x * 50 + y * 20 + 3; };
    // None of the values this gives in a 3 x 2 mask is a multiple of 257, so a mask cut to 8 bits
    // and widened again could not match. The first is 1037, between 4 * 257 = 1028 and 5 * 257 =
    // 1285.
    auto mask16 = [](uint32_t x, uint32_t y) { return 1000 * (x + 1) + y * 20000 + 37; };
    auto mask8 = [](uint32_t x, uint32_t y) { return x * 60 + y * 9 + 1; };
    const uint8_t palette[4][3] = {{10, 20, 30}, {200, 0, 100}, {255, 255, 0}, {1, 2, 3}};
    const struct {
        const char *name;
        std::string space;
        int components, bits, maskBits;
        std::function<uint32_t(uint32_t, uint32_t, int)> image;
        int depth, color;
        Channels expected;   // every channel at the PNG's depth
    } cases[] = {
        {"8-bit RGB, 16-bit mask", "/DeviceRGB", 3, 8, 16,
         [&](uint32_t x, uint32_t y, int k) { return k == 0 ? gray8(x, y) : k == 1 ? 255 - gray8(x, y) : 7u; }, 16,
         PNG_COLOR_TYPE_RGBA,
         [&](uint32_t x, uint32_t y) {
             // Widening 8 bits to 16 multiplies by 65535 / 255 = 257, which keeps both ends exact:
             // 0 stays 0 and 255 becomes 65535. The first pixel's gray8 of 3 becomes 771. The mask
             // already has 16 bits and must come through unchanged.
             return std::vector<uint32_t>{gray8(x, y) * 257, (255 - gray8(x, y)) * 257, 7 * 257, mask16(x, y)};
         }},
        {"8-bit gray, 16-bit mask", "/DeviceGray", 1, 8, 16, [&](uint32_t x, uint32_t y, int) { return gray8(x, y); },
         16, PNG_COLOR_TYPE_GRAY_ALPHA,
         [&](uint32_t x, uint32_t y) { return std::vector<uint32_t>{gray8(x, y) * 257, mask16(x, y)}; }},
        {"1-bit gray, 16-bit mask", "/DeviceGray", 1, 1, 16, [](uint32_t x, uint32_t y, int) { return (x + y) % 2; },
         16, PNG_COLOR_TYPE_GRAY_ALPHA,
         [&](uint32_t x, uint32_t y) { return std::vector<uint32_t>{(x + y) % 2 * 65535, mask16(x, y)}; }},
        {"16-bit gray, 8-bit mask", "/DeviceGray", 1, 16, 8,
         [&](uint32_t x, uint32_t y, int) { return gray8(x, y) * 257 + 3; }, 16, PNG_COLOR_TYPE_GRAY_ALPHA,
         [&](uint32_t x, uint32_t y) { return std::vector<uint32_t>{gray8(x, y) * 257 + 3, mask8(x, y) * 257}; }},
        {"Indexed, 16-bit mask", "[/Indexed /DeviceRGB 3 <0a141ec8006 4ffff00010203>]", 1, 8, 16,
         [](uint32_t x, uint32_t y, int) { return (x + y) % 4; }, 16, PNG_COLOR_TYPE_RGBA,
         [&](uint32_t x, uint32_t y) {
             // The sums x + y run from 0 to 3 over the 3 x 2 image, so every palette entry is
             // used. These colours have to stay in step with the lookup string in the case's
             // colour space.
             const uint8_t *e = palette[(x + y) % 4];
             return std::vector<uint32_t>{e[0] * 257u, e[1] * 257u, e[2] * 257u, mask16(x, y)};
         }},
        {"8-bit gray, 8-bit mask", "/DeviceGray", 1, 8, 8, [&](uint32_t x, uint32_t y, int) { return gray8(x, y); }, 8,
         PNG_COLOR_TYPE_GRAY_ALPHA,
         [&](uint32_t x, uint32_t y) { return std::vector<uint32_t>{gray8(x, y), mask8(x, y)}; }},
    };
    const uint32_t w = 3, h = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        QPDFObjectHandle mask = pdf.image(
            dict_of(w, h, "/DeviceGray", c.maskBits),
            samples(w, h, 1, c.maskBits, [&](uint32_t x, uint32_t y, int) { return c.maskBits == 16 ? mask16(x, y) : mask8(x, y); }));
        pdf.page({pdf.image(dict_of(w, h, c.space, c.bits, "/SMask " + mask.unparse()),
                            samples(w, h, c.components, c.bits, c.image))});
        ASSERT_EQ(extract(write_pdf(pdf, "d.pdf")).status, 0);
        const StoredPng out = stored("d-1-000.png");
        // Depth and colour type are asserted first because at() unpacks by the stored depth, and a
        // mismatch would turn every later comparison into noise.
        ASSERT_EQ(out.depth, c.depth);
        ASSERT_EQ(out.color, c.color);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const std::vector<uint32_t> want = c.expected(x, y);
                // The loop below indexes want by the PNG's channel count, so a missing or extra
                // channel must stop the test here.
                ASSERT_EQ(want.size(), out.channels);
                for (uint32_t k = 0; k < out.channels; ++k)
                    EXPECT_EQ(out.at(x, y, k), want[k]) << x << "," << y << " channel " << k;
            }
    }
}

// Premultiplied against the matte: c' = m + a (c - m), exact for these
// values (a = 51/255 = 0.2 and c - m a multiple of 5).
uint32_t premultiplied(uint32_t c, uint32_t a, uint32_t m)
{
    // The arithmetic is signed because c - m is often negative: 55 on a matte of 255 with alpha 51
    // gives 255 + 51 * -200 / 255 = 215. Alpha 255 returns c itself.
    return static_cast<uint32_t>(static_cast<int>(m) + static_cast<int>(a) * (static_cast<int>(c) - static_cast<int>(m)) / 255);
}

// Each case is extracted twice, once premultiplied with a /Matte and once from the original
// colours without one, and both PNGs must agree. Comparing the tool with itself means the CMYK
// conversion need not be restated here.
TEST_F(MaskFidelity, MatteIsTakenOutBeforeTheColoursAreConverted)
{
    // Four pixels: opaque, a fifth, clear (its colour left as it is), a fifth.
    const uint32_t alpha[4] = {255, 51, 0, 51};
    const struct {
        const char *name;
        const char *space;
        int components;
        // One number per component of the image's own colour space, in the range 0 to 1, so CMYK
        // has four. The matte has to be removed while the samples are still in that space.
        std::vector<double> matte;
        std::vector<uint32_t> colours;   // per pixel, per component
        int maskBits = 8;
    } cases[] = {
        {"RGB on white", "/DeviceRGB", 3, {1, 1, 1}, {0, 55, 255, 5, 0, 105, 77, 77, 77, 255, 100, 180}},
        {"CMYK on black", "/DeviceCMYK", 4, {0, 0, 0, 0}, {0, 50, 100, 255, 255, 100, 50, 0, 9, 9, 9, 9, 25, 75, 125, 200}},
        {"gray on mid gray", "/DeviceGray", 1, {0.2}, {51, 6, 99, 251}},
        {"RGB on white, 16-bit mask", "/DeviceRGB", 3, {1, 1, 1}, {0, 55, 255, 5, 0, 105, 77, 77, 77, 255, 100, 180}, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = static_cast<std::size_t>(c.components);
        std::string matte = "/Matte [";
        for (double m : c.matte)
            matte += " " + std::to_string(m);
        matte += " ]";
        Bytes original, stored_;
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t k = 0; k < n; ++k) {
                const uint32_t v = c.colours[p * n + k];
                original.push_back(static_cast<uint8_t>(v));
                // The matte is rounded to the image's 8-bit scale: 0.2 * 255 + 0.5 = 51.5 is cut
                // to 51.
                const uint32_t m = static_cast<uint32_t>(c.matte[k] * 255 + 0.5);
                // At alpha 0 the original colour cannot be recovered, as that would divide by
                // zero. Both PDFs then hold the same value, and the tool is expected to leave it
                // alone.
                stored_.push_back(static_cast<uint8_t>(alpha[p] == 0 ? v : premultiplied(v, alpha[p], m)));
            }
        const Bytes maskSamples = samples(4, 1, 1, c.maskBits, [&](uint32_t x, uint32_t, int) {
            // Scaling by 257 keeps the fractions exact at 16 bits: 51 becomes 13107, still a fifth
            // of 65535.
            return c.maskBits == 16 ? alpha[x] * 257 : alpha[x];
        });
        // The premultiplied image with its matte, and the original without.
        PdfBuilder with, without;
        QPDFObjectHandle m1 = with.image(dict_of(4, 1, "/DeviceGray", c.maskBits, matte), maskSamples);
        with.page({with.image(dict_of(4, 1, c.space, 8, "/SMask " + m1.unparse()), stored_)});
        QPDFObjectHandle m2 = without.image(dict_of(4, 1, "/DeviceGray", c.maskBits), maskSamples);
        without.page({without.image(dict_of(4, 1, c.space, 8, "/SMask " + m2.unparse()), original)});
        ASSERT_EQ(extract(write_pdf(with, "with.pdf")).status, 0);
        ASSERT_EQ(extract(write_pdf(without, "without.pdf")).status, 0);
        const Rgba8Image a = png("with-1-000.png"), b = png("without-1-000.png");
        EXPECT_EQ(a.pixels, b.pixels);
    }
}

TEST_F(MaskFidelity, MatteThatCannotApplyIsIgnoredWithAWarning)
{
    const struct {
        const char *name;
        uint32_t maskWidth;
        const char *matte;
        const char *warning;
    } cases[] = {
        {"wrong length", 2, "/Matte [1 1]", "has a /Matte of 2 numbers, 3 expected; the matte is ignored"},
        {"mask of another size", 4, "/Matte [1 1 1]", "has a /Matte but is 4 x 1, not the image's size; the matte is ignored"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        QPDFObjectHandle mask = pdf.image(dict_of(c.maskWidth, 1, "/DeviceGray", 8, c.matte), Bytes(c.maskWidth, 51));
        pdf.page({pdf.image(dict_of(2, 1, "/DeviceRGB", 8, "/SMask " + mask.unparse()), Bytes{204, 215, 250, 0, 10, 20})});
        const ToolRun run = ToolTest::run({"-o", path("out"), write_pdf(pdf, "w.pdf")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        const Rgba8Image out = png("w-1-000.png");
        // The stored colour must come out untouched. Had the white matte been applied at alpha 51,
        // 204 would have become 255 - 51 * 5 = 0. The mask is 51 throughout, so resampling the
        // wider one cannot alter the alpha.
        EXPECT_EQ(rgba_at(out, 0, 0), (std::vector<uint8_t>{204, 215, 250, 51}));
    }
}

// Takes over the profile and closes it, so callers can pass a freshly created handle and must not
// use it again. The first save, with no buffer, only reports the size; the second fills the
// buffer.
Bytes profile_bytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Bytes out(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, out.data(), &size));
    cmsCloseProfile(profile);
    return out;
}

TEST_F(MaskFidelity, IccProfilesAreEmbeddedWherePngTakesThem)
{
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    // The profile is fully serialised here, before the curve it was built from is freed.
    const Bytes gray = profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    const Bytes rgb = profile_bytes(cmsCreate_sRGBProfile());
    // A CMYK profile's header is all the tool reads of it.
    Bytes cmyk(128, 0);
    // The ICC header starts with the profile's size as a big-endian 32-bit number, so byte 3 alone
    // gives 128, the length of this buffer. The colour space signature sits at byte 16.
    cmyk[3] = 128;
    std::copy_n("CMYK", 4, cmyk.begin() + 16);
    const struct {
        const char *name;
        Bytes profile;
        int n;
        bool indexed;
        int color;
        bool embedded;
        const char *remark;
    } cases[] = {
        {"gray", gray, 1, false, PNG_COLOR_TYPE_GRAY, true, ""},
        {"RGB", rgb, 3, false, PNG_COLOR_TYPE_RGB, true, ""},
        {"Indexed over RGB", rgb, 3, true, PNG_COLOR_TYPE_PALETTE, true, ""},
        {"CMYK", cmyk, 4, false, PNG_COLOR_TYPE_RGB, false, "PNG cannot carry the image's CMYK profile"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        QPDFObjectHandle profile = pdf.stream("<< /N " + std::to_string(c.n) + " >>", c.profile, true);
        std::string space = "[/ICCBased " + profile.unparse() + "]";
        int components = c.n;
        if (c.indexed) {
            // Pixels of an Indexed image have one component, while /N still describes the
            // three-component base. Index 1 is the highest allowed, and the samples filled in
            // below are all 1.
            space = "[/Indexed " + space + " 1 <ff000000ff00>]";
            components = 1;
        }
        pdf.page({pdf.image(dict_of(2, 2, space, 8), Bytes(static_cast<std::size_t>(4 * components), 1))});
        const std::string file = write_pdf(pdf, "icc.pdf");
        ASSERT_EQ(extract(file).status, 0);
        const StoredPng out = stored("icc-1-000.png");
        EXPECT_EQ(out.color, c.color);
        // An embedded profile must match byte for byte; where PNG cannot take it, none may be
        // present.
        EXPECT_EQ(out.icc, c.embedded ? std::string(c.profile.begin(), c.profile.end()) : std::string());
        const ToolRun list = run_list(file);
        if (*c.remark != '\0')
            EXPECT_NE(list.out.find(c.remark), std::string::npos) << list.out;
        else
            EXPECT_EQ(list.out.find("no ICC profile"), std::string::npos) << list.out;
    }
}

TEST_F(MaskFidelity, ConvertedColoursAreTaggedSrgb)
{
    PngLayout layout;
    layout.width = 1;
    layout.height = 1;
    layout.color = PngColor::Rgb;
    layout.srgb = true;
    // Both settings are given to show that srgb wins: the file must carry the sRGB tag and no
    // profile. The text is not a real profile either.
    layout.iccProfile = "ignored once converted";
    PngFileWriter writer;
    std::string error;
    const std::string file = path("srgb.png");
    const uint8_t row[3] = {1, 2, 3};
    ASSERT_TRUE(writer.open(file, layout, &error)) << error;
    ASSERT_TRUE(writer.write_row(row, &error)) << error;
    ASSERT_TRUE(writer.finish(&error)) << error;
    const StoredPng out = stored_png(file);
    EXPECT_TRUE(out.srgb);
    EXPECT_TRUE(out.icc.empty());
}

} // namespace
