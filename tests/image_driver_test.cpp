// The real host pieces (memory data handle, assembling output routines, the
// protocol driver) against the module, on every build: the i386 one passes
// the Indexed base and lookup as 32-bit addresses.
#include <gtest/gtest.h>

#include <string>

#include "image_driver.h"
#include "module_loader.h"

namespace {

class ImageDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pdfi_module_load(&module, pdfi_default_module_path(), &error)) << error;
    }
    void TearDown() override { pdfi_module_unload(&module); }

    static ImageData image(uint32_t family, uint16_t bits, uint16_t components, uint32_t width, uint32_t height,
                           std::vector<uint8_t> samples)
    {
        ImageData data;
        data.info.colorSpace.family = family;
        data.info.bitsPerComponent = bits;
        data.info.components = components;
        data.info.width = width;
        data.info.height = height;
        data.lineBytes = static_cast<uint32_t>(samples.size() / height);
        data.availableBytes = samples.size();
        data.samples = std::move(samples);
        return data;
    }

    PdfiModule module;
};

TEST_F(ImageDriverTest, DeliversEveryLineWithItsHeader)
{
    const ImageData data = image(FamilyDeviceRGB, 8, 3, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    const DriveResult result = drive_image(module, data, 0, 1 << 20);
    ASSERT_EQ(result.status, DriveStatus::Complete) << result.error;
    EXPECT_EQ(result.bitmap.header.headerFlags, 16u);
    EXPECT_EQ(result.bitmap.header.bitsPerPixel, 24u);
    EXPECT_EQ(result.bitmap.sections, 1);
    EXPECT_TRUE(result.bitmap.ended);
    EXPECT_EQ(result.bitmap.pixels, data.samples);
}

TEST_F(ImageDriverTest, DataThatEndsEarlyGivesZeroSamplesBelow)
{
    ImageData data = image(FamilyDeviceGray, 8, 1, 4, 4, std::vector<uint8_t>(16, 0));
    for (std::size_t i = 0; i < 6; ++i)
        data.samples[i] = static_cast<uint8_t>(100 + i);
    data.availableBytes = 6;   // one line and a half
    const DriveResult result = drive_image(module, data, 0, 1 << 20);
    ASSERT_EQ(result.status, DriveStatus::Partial) << result.error;
    EXPECT_EQ(result.bitmap.linesDelivered, 4u);
    const std::vector<uint8_t> want = {100, 101, 102, 103, 104, 105, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(result.bitmap.pixels, want);
}

TEST_F(ImageDriverTest, IndexedPaletteComesFromHostMemory)
{
    ImageData data = image(FamilyIndexed, 2, 1, 4, 1, {0x1B});   // indices 0, 1, 2, 3
    data.baseSpace.family = FamilyDeviceRGB;
    data.lookup = {200, 0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 255};
    data.info.colorSpace.u.indexed.paletteCount = 4;
    data.link_indexed();
    const DriveResult result = drive_image(module, data, 0, 1 << 20);
    ASSERT_EQ(result.status, DriveStatus::Complete) << result.error;
    ASSERT_EQ(result.bitmap.palette.size(), 4u);
    // 200 travels as the signed byte -56 and comes back whole.
    EXPECT_EQ(result.bitmap.palette[0], (std::array<uint8_t, 3>{200, 0, 0}));
    EXPECT_EQ(result.bitmap.palette[3], (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(result.bitmap.pixels, std::vector<uint8_t>{0x1B});
}

TEST_F(ImageDriverTest, ExplicitMaskRowsTravelBesideTheLines)
{
    ImageData data = image(FamilyDeviceGray, 8, 1, 3, 2, {1, 2, 3, 4, 5, 6});
    data.info.maskKind = MaskKindExplicit;
    data.info.maskBitsPerComponent = 8;
    data.info.maskComponents = 1;
    data.info.maskWidth = 3;
    data.info.maskHeight = 2;
    data.mask = {255, 0, 255, 0, 255, 0};
    const DriveResult result = drive_image(module, data, 3, 1 << 20);
    ASSERT_EQ(result.status, DriveStatus::Complete) << result.error;
    EXPECT_EQ(result.bitmap.linesWithMask, 2u);
    EXPECT_EQ(result.bitmap.maskRows, data.mask);
}

TEST_F(ImageDriverTest, RefusalsAndLimitsAreFailures)
{
    ImageData noBase = image(FamilyIndexed, 8, 1, 1, 1, {0});
    EXPECT_EQ(drive_image(module, noBase, 0, 1 << 20).status, DriveStatus::Failed);
    const ImageData big = image(FamilyDeviceGray, 8, 1, 64, 64, std::vector<uint8_t>(64 * 64, 7));
    const DriveResult result = drive_image(module, big, 0, 1000);
    EXPECT_EQ(result.status, DriveStatus::Failed);
    EXPECT_NE(result.error.find("byte limit"), std::string::npos) << result.error;
}

} // namespace
