// Whole images of every family through the loaded module, once on the
// straightforward per-pixel path and once at every dispatch level this
// machine runs: the lines must be the same bytes.  Widths are odd, so the
// kernels' tails run; sizes reach past the thresholds of the CIE tables.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simd/dispatch.h"
#include "stream_fixture.h"

namespace {

// An xorshift generator: the same seed gives the same bytes in every run, so a failure can be
// repeated. The state must not start at 0, which it would never leave; the + 1 keeps seed 0 clear
// of that.
std::vector<uint8_t> pseudo_random(std::size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

struct ImageCase {
    std::string name;
    ImageDictInfo info;
    LineConvert convert; // the kernel the fast levels must have chosen
    LineDecode decode;
};

// Works on its own copy of info. The pairs go in as minimum and maximum per component and must fit
// info.decode, since the copy length comes from the vector; the longest list here has eight
// numbers.
ImageDictInfo with_decode(ImageDictInfo info, std::vector<double> pairs)
{
    info.hasDecode = 1;
    std::memcpy(info.decode, pairs.data(), pairs.size() * sizeof(double));
    return info;
}

ImageDictInfo calibrated(uint32_t family, uint32_t width, uint32_t height, double gamma)
{
    ImageDictInfo info = make_image_info(family, 8, family == FamilyCalGray ? 1 : 3, width, height);
    info.colorSpace = calibrated_space(family);
    // Lab leaves the gamma argument unused. For the other families the third gamma is negative, so
    // a CalRGB image mixes gammas of both signs within one pixel.
    if (family != FamilyLab) {
        info.colorSpace.u.calibration.gamma[0] = gamma;
        info.colorSpace.u.calibration.gamma[2] = -2.2;
    }
    return info;
}

ImageDictInfo stencil(uint32_t width, uint32_t height)
{
    ImageDictInfo info = make_image_info(FamilyDeviceGray, 1, 1, width, height);
    info.imageMask = 1;
    return info;
}

// Pairs each image with the plan the fast levels must choose, so a changed threshold or kernel
// choice has to be followed here. CalRGB stays on Reference at 31 * 33 = 1023 pixels and takes its
// kernel at 129 * 33 = 4257. Lab needs far more: 33 * 3 = 99 pixels are too few, 257 * 257 = 66049
// are enough. CalGray is planned as C::CalGray instead of the form at gamma 0 and gamma 3.
std::vector<ImageCase> image_cases()
{
    using C = LineConvert;
    using D = LineDecode;
    return {
        {"CMYK, width 1", make_image_info(FamilyDeviceCMYK, 8, 4, 1, 3), C::Cmyk, D::Nothing},
        {"CMYK, width 9", make_image_info(FamilyDeviceCMYK, 8, 4, 9, 3), C::Cmyk, D::Nothing},
        {"CMYK, width 1031", make_image_info(FamilyDeviceCMYK, 8, 4, 1031, 7), C::Cmyk, D::Nothing},
        {"CMYK with Decode", with_decode(make_image_info(FamilyDeviceCMYK, 8, 4, 333, 5), {1, 0, 0, 1, 0.25, 0.75, 0, 2}),
         C::Cmyk, D::Tables},
        {"CalGray, width 1031", calibrated(FamilyCalGray, 1031, 5, 2.2), C::CalGrayForm, D::Nothing},
        {"CalGray gamma 1, width 61", calibrated(FamilyCalGray, 61, 5, 1.0), C::CalGrayForm, D::Nothing},
        {"CalGray gamma 1.8 with Decode", with_decode(calibrated(FamilyCalGray, 333, 3, 1.8), {1, 0}),
         C::CalGrayForm, D::NearComplement},
        {"CalGray gamma 1.8 with Decode (0.2, 0.8)", with_decode(calibrated(FamilyCalGray, 333, 3, 1.8), {0.2, 0.8}),
         C::CalGrayForm, D::OneTable},
        {"CalGray gamma 3", calibrated(FamilyCalGray, 77, 5, 3.0), C::CalGray, D::Nothing},
        {"CalGray gamma 0", calibrated(FamilyCalGray, 77, 5, 0.0), C::CalGray, D::Nothing},
        {"Lab, tabled", calibrated(FamilyLab, 257, 257, 0), C::Lab, D::Nothing}, // 2^16 and more
        {"Lab, wide", calibrated(FamilyLab, 65537, 1, 0), C::Lab, D::Nothing},
        {"Lab, too small for tables", calibrated(FamilyLab, 33, 3, 0), C::Reference, D::Nothing},
        {"CalRGB, width 1031", calibrated(FamilyCalRGB, 1031, 5, 2.2), C::CalRgb, D::Nothing},
        {"CalRGB gamma nan", calibrated(FamilyCalRGB, 129, 33, std::nan("")), C::CalRgb, D::Nothing},
        {"CalRGB, too small for tables", calibrated(FamilyCalRGB, 31, 33, 2.2), C::Reference, D::Nothing},
        {"gray, Decode (1, 0)", with_decode(make_image_info(FamilyDeviceGray, 8, 1, 1031, 3), {1, 0}),
         C::Reference, D::NearComplement},
        {"gray, Decode (0.2, 0.8)", with_decode(make_image_info(FamilyDeviceGray, 8, 1, 1031, 3), {0.2, 0.8}),
         C::Reference, D::OneTable},
        // Just past 1, the rounding no longer takes one off: every byte's
        // complement, decoded and copied in one pass.
        {"gray, Decode (1.000001, 0)", with_decode(make_image_info(FamilyDeviceGray, 8, 1, 1031, 3), {1.000001, 0}),
         C::Reference, D::Complement},
        {"CMYK, Decode (1.000001, 0) four times",
         with_decode(make_image_info(FamilyDeviceCMYK, 8, 4, 77, 3), {1.000001, 0, 1.000001, 0, 1.000001, 0, 1.000001, 0}),
         C::Cmyk, D::Complement},
        {"RGB, Decode the same thrice", with_decode(make_image_info(FamilyDeviceRGB, 8, 3, 1031, 3), {1, 0, 1, 0, 1, 0}),
         C::Reference, D::NearComplement},
        {"RGB, Decode by component", with_decode(make_image_info(FamilyDeviceRGB, 8, 3, 1031, 3), {1, 0, 0, 1, 0.2, 0.8}),
         C::Reference, D::Tables},
        {"RGB, Decode identity", with_decode(make_image_info(FamilyDeviceRGB, 8, 3, 31, 3), {0, 1, 0, 1, 0, 1}),
         C::Reference, D::Nothing},
        {"five components, Decode", with_decode(make_image_info(FamilyDeviceGray, 8, 5, 101, 3), {1, 0, 0, 1, 1, 0, 0, 1}),
         C::Reference, D::Reference},
        {"gray 1 bit, Decode (1, 0)", with_decode(make_image_info(FamilyDeviceGray, 1, 1, 1031, 3), {1, 0}),
         C::Reference, D::Complement},
        {"stencil, width 1031", stencil(1031, 5), C::Reference, D::Nothing},
        {"stencil, width 13, Decode (1, 0)", with_decode(stencil(13, 5), {1, 0}), C::Reference, D::Complement},
        {"Indexed 8 bits", make_image_info(FamilyIndexed, 8, 1, 1031, 3), C::Reference, D::Nothing},
    };
}

// Runs go one after another through the same proc, so proc->plan describes the latest one and has
// to be checked before the next.
class FastPathImageTest : public StreamTest {
protected:
    // Every line of the image at a dispatch ceiling.
    Lines run(const ImageCase &c, uint32_t ceiling)
    {
        // Set before section and read, so that both work under this ceiling.
        proc->dispatchCeiling = ceiling;
        host.sampleData = samples;
        // Each run starts from the first sample again; without the rewind the second level would
        // read on from where the reference run stopped.
        host.samplePosition = 0;
        if (section(c.info) != 0)
            return {};
        host.clearCalls();
        EXPECT_EQ(0, read());
        return host.lines();
    }

    // The encoded image, filled by the test before it calls run, so that each level gets the same
    // bytes.
    std::vector<uint8_t> samples;
};

} // namespace

TEST_F(FastPathImageTest, EveryLevelGivesTheReferenceLines)
{
    // A ceiling above what the machine runs runs the machine's best.
    const uint32_t levels[] = {kDispatchSse2, kDispatchAvx2, kDispatchBest};
    uint32_t seed = 1;
    for (const ImageCase &c : image_cases()) {
        const ImageDictInfo &info = c.info;
        // Indexed lines are copied; a palette needs a base and a lookup.
        ImageDictInfo record = info;
        if (info.colorSpace.family == FamilyIndexed)
            record = indexed_info(8, info.width, info.height, color_space(FamilyDeviceGray), 256,
                                  pseudo_random(256, 7));
        // Widened to 64 bits before the multiplication; a stencil counts as one component. Width
        // 13 at 1 bit is 13 bits, rounded up below to 2 bytes a line; CMYK of width 9 is 288 bits,
        // 36 bytes.
        const uint64_t bitsPerLine = uint64_t{info.bitsPerComponent} * (info.imageMask ? 1 : info.components) * info.width;
        samples = pseudo_random(static_cast<std::size_t>((bitsPerLine + 7) / 8 * info.height), seed++);
        // Carries the record with the palette for Indexed images but keeps the name and the
        // expected plan of the listed case.
        const ImageCase recordCase{c.name, record, c.convert, c.decode};

        const Lines want = run(recordCase, kDispatchReference);
        // Without this count, an image that failed at every level would pass, as empty results
        // compare equal.
        ASSERT_EQ(info.height, want.size()) << c.name;
        for (uint32_t level : levels) {
            const Lines got = run(recordCase, level);
            EXPECT_EQ(c.convert, proc->plan.convert) << c.name << ", level " << level;
            EXPECT_EQ(c.decode, proc->plan.decode) << c.name << ", level " << level;
            EXPECT_TRUE(want == got) << c.name << ", level " << level;
        }
    }
}

TEST_F(FastPathImageTest, LinesCutShortBySectionDataTakeThePlainPath)
{
    // A host may rewrite the section's counts between reads: a line the
    // buffers no longer hold whole goes pixel by pixel, with the same bytes.
    const ImageCase c{"CMYK", make_image_info(FamilyDeviceCMYK, 8, 4, 101, 4), LineConvert::Cmyk, LineDecode::Nothing};
    samples = pseudo_random(101 * 4 * 4, 3);
    Lines results[2];
    for (int i = 0; i < 2; ++i) {
        proc->dispatchCeiling = i == 0 ? kDispatchReference : kDispatchBest;
        host.sampleData = samples;
        host.samplePosition = 0;
        ASSERT_EQ(0, section(c.info));
        SectionData data;
        // Fetched, changed and stored whole, so that the other fields keep the values they had
        // after section.
        module.getSectionData(&data, proc);
        // 203 bytes hold 50 CMYK pixels and three bytes of the next, where a whole line needs 404.
        // The output count of 181 holds 60 RGB pixels and one byte, where a line needs 303.
        data.sampleLineBytes = 4 * 50 + 3;
        data.outputLineBytes = 3 * 60 + 1;
        module.setSectionData(&data, proc);
        host.lineBytes = 3 * 101;
        host.clearCalls();
        host.defaultBreak = 0;
        read();
        results[i] = host.lines();
    }
    // Two empty results would be equal too, so there must be lines before the comparison means
    // anything.
    EXPECT_FALSE(results[0].empty());
    EXPECT_TRUE(results[0] == results[1]);
}
