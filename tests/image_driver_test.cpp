// The real host pieces (the data handle over a row source, the receiving
// output routines, the protocol driver) against the module, on every build: the i386 one passes
// the Indexed base and lookup as 32-bit addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "image_driver.h"
#include "module_loader.h"

namespace {

// Sample lines from memory, the first `available` bytes real, the rest
// of a line zeros; padding lines are zeros.
class MemoryRows : public RowSource {
public:
    // `available` must not exceed samples.size(), because next_row reads samples_ at each position
    // below it; drive() clamps the value before it gets here.
    MemoryRows(std::vector<uint8_t> samples, uint32_t lineBytes, std::size_t available)
        : samples_(std::move(samples)), lineBytes_(lineBytes), available_(available)
    {
    }
    // The position moves on by a whole line even where the samples stop inside it. With 6 bytes
    // available and 4-byte lines, the first call gives 4 real bytes, the second 2 real bytes and 2
    // zeros, leaving the position at 8. The third call finds 8 >= 6 and returns false without
    // touching the line.
    bool next_row(uint8_t *line) override
    {
        if (at_ >= available_)
            return false;
        for (uint32_t i = 0; i < lineBytes_; ++i, ++at_)
            line[i] = at_ < available_ ? samples_[at_] : 0;
        return true;
    }
    // Leaves the position alone, so calls to it have no effect on what next_row returns.
    void padding_row(uint8_t *line) override { std::fill(line, line + lineBytes_, 0); }

private:
    std::vector<uint8_t> samples_;
    uint32_t lineBytes_;
    std::size_t available_, at_ = 0;
};

// Every line and mask row the module delivers, kept.
class CollectedLines : public LineReceiver {
public:
    // on_line gets a pointer to the mask row but no length, so the test has to state the row's
    // size here.
    explicit CollectedLines(uint32_t maskRowBytes) : maskRowBytes_(maskRowBytes) {}
    std::vector<uint8_t> pixels, maskRows;

private:
    void on_line(uint32_t, const uint8_t *line, const uint8_t *maskRow) override
    {
        // Lines are joined end to end, so a test can compare the whole image with one vector. A
        // null mask row adds nothing to maskRows.
        pixels.insert(pixels.end(), line, line + received().lineBytes);
        if (maskRow != nullptr)
            maskRows.insert(maskRows.end(), maskRow, maskRow + maskRowBytes_);
    }
    uint32_t maskRowBytes_;
};

// Copies of what drive() observed, since its row source and receiver are gone once it returns.
struct Driven {
    DriveResult result;
    ReceivedOutput received;
    std::vector<uint8_t> pixels, maskRows;
};

class ImageDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A failed load ends SetUp here and skips the test body, but GoogleTest still runs
        // TearDown, so the unload is called in that case too.
        ASSERT_TRUE(pdfi_module_load(&module, pdfi_default_module_path(), &error)) << error;
    }
    void TearDown() override { pdfi_module_unload(&module); }

    static ImageData image(uint32_t family, uint16_t bits, uint16_t components, uint32_t width, uint32_t height,
                           std::size_t sampleBytes)
    {
        ImageData data;
        data.info.colorSpace.family = family;
        data.info.bitsPerComponent = bits;
        data.info.components = components;
        data.info.width = width;
        data.info.height = height;
        // sampleBytes covers all lines: 18 bytes over 3 lines give 6 each. The height must not be
        // 0, and a remainder would be dropped.
        data.lineBytes = static_cast<uint32_t>(sampleBytes / height);
        return data;
    }

    // Drives data over samples, of which the first `available` bytes exist.
    Driven drive(const ImageData &data, const std::vector<uint8_t> &samples, uint32_t maskRowBytes = 0,
                 std::size_t available = SIZE_MAX)
    {
        // The default of SIZE_MAX is cut down to the vector's size, which means that every sample
        // exists.
        MemoryRows rows(samples, data.lineBytes, std::min(available, samples.size()));
        CollectedLines lines(maskRowBytes);
        Driven driven;
        driven.result = drive_image(module, data, &rows, &lines);
        driven.received = lines.received();
        driven.pixels = lines.pixels;
        driven.maskRows = lines.maskRows;
        return driven;
    }

    PdfiModule module;
};

TEST_F(ImageDriverTest, DeliversEveryLineWithItsHeader)
{
    const std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // 2 pixels of 3 bytes make a 6-byte line, and the 3 lines must come back byte for byte.
    const ImageData data = image(FamilyDeviceRGB, 8, 3, 2, 3, samples.size());
    const Driven driven = drive(data, samples);
    ASSERT_EQ(driven.result.status, DriveStatus::Complete) << driven.result.error;
    EXPECT_EQ(driven.received.header.headerFlags, 16u);
    EXPECT_EQ(driven.received.header.bitsPerPixel, 24u);
    EXPECT_EQ(driven.received.sections, 1);
    EXPECT_TRUE(driven.received.ended);
    EXPECT_EQ(driven.pixels, samples);
}

TEST_F(ImageDriverTest, DataThatEndsEarlyGivesZeroSamplesBelow)
{
    std::vector<uint8_t> samples(16, 0);
    for (std::size_t i = 0; i < 6; ++i)
        samples[i] = static_cast<uint8_t>(100 + i);
    const ImageData data = image(FamilyDeviceGray, 8, 1, 4, 4, samples.size());
    const Driven driven = drive(data, samples, 0, 6);   // one line and a half
    // Missing samples make the result Partial, not Failed: the source refuses a third line, yet
    // all 4 lines of the image must still arrive.
    ASSERT_EQ(driven.result.status, DriveStatus::Partial) << driven.result.error;
    EXPECT_EQ(driven.received.linesDelivered, 4u);
    const std::vector<uint8_t> want = {100, 101, 102, 103, 104, 105, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(driven.pixels, want);
}

TEST_F(ImageDriverTest, IndexedPaletteComesFromHostMemory)
{
    ImageData data = image(FamilyIndexed, 2, 1, 4, 1, 1);   // indices 0, 1, 2, 3
    data.baseSpace.family = FamilyDeviceRGB;
    data.lookup = {200, 0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 255};
    data.info.colorSpace.u.indexed.paletteCount = 4;
    // Called once the base family, the lookup and the count are in place. The count of 4 matches
    // the lookup's 12 bytes, 3 for each colour.
    data.link_indexed();
    // 0x1B is 00 01 10 11 in binary: four 2-bit indices, the leftmost pixel in the high bits.
    const Driven driven = drive(data, {0x1B});
    ASSERT_EQ(driven.result.status, DriveStatus::Complete) << driven.result.error;
    ASSERT_EQ(driven.received.palette.size(), 4u);
    // 200 travels as the signed byte -56 and comes back whole.
    EXPECT_EQ(driven.received.palette[0], (std::array<uint8_t, 3>{200, 0, 0}));
    EXPECT_EQ(driven.received.palette[3], (std::array<uint8_t, 3>{255, 255, 255}));
    // The indices arrive still packed in their byte; the colours travel separately, in the
    // palette.
    EXPECT_EQ(driven.pixels, std::vector<uint8_t>{0x1B});
}

TEST_F(ImageDriverTest, ExplicitMaskRowsTravelBesideTheLines)
{
    // Mask and image are both 3 by 2, so each line has one mask row beside it. A row is 3 samples
    // of 8 bits, the 3 bytes passed to drive() below.
    ImageData data = image(FamilyDeviceGray, 8, 1, 3, 2, 6);
    data.info.maskKind = MaskKindExplicit;
    data.info.maskBitsPerComponent = 8;
    data.info.maskComponents = 1;
    data.info.maskWidth = 3;
    data.info.maskHeight = 2;
    data.mask = {255, 0, 255, 0, 255, 0};
    const Driven driven = drive(data, {1, 2, 3, 4, 5, 6}, 3);
    ASSERT_EQ(driven.result.status, DriveStatus::Complete) << driven.result.error;
    EXPECT_EQ(driven.received.linesWithMask, 2u);
    EXPECT_EQ(driven.maskRows, data.mask);
}

TEST_F(ImageDriverTest, RefusalsAreFailuresAndLinesGoForwardOnly)
{
    // The base space is neither filled in nor linked here, so the drive has to end as Failed.
    const ImageData noBase = image(FamilyIndexed, 8, 1, 1, 1, 1);
    EXPECT_EQ(drive(noBase, {0}).result.status, DriveStatus::Failed);

    // The handle serves lines as the source hands them over: a seek to the
    // position reached is answered, one back to a line no longer held is not.
    const ImageData gray = image(FamilyDeviceGray, 8, 1, 4, 2, 8);
    MemoryRows rows({1, 2, 3, 4, 5, 6, 7, 8}, 4, 8);
    ImageStream stream(&gray, &rows);
    HostStream *handle = stream.stream();
    EXPECT_EQ(handle->seek(handle, SeekSampleData, 0), 0);
    uint8_t line[4] = {};
    // The count goes in as the kind of read wanted and comes back as the number of bytes read, so
    // it is set again before each read.
    uint32_t count = ReadScanLine;
    ASSERT_EQ(handle->read(handle, line, sizeof line, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(line[3], 4);
    EXPECT_EQ(handle->seek(handle, SeekSampleData, 4), 0);
    EXPECT_EQ(handle->seek(handle, SeekSampleData, 0), PdfiFailed);
    // The refused seek must not have moved the position: this read gives the second line, which
    // starts with 5.
    count = ReadScanLine;
    ASSERT_EQ(handle->read(handle, line, sizeof line, &count), 0);
    EXPECT_EQ(line[0], 5);
    // Both 4-byte lines are used up, so the source has nothing more to give and the count comes
    // back as 0.
    count = ReadScanLine;
    EXPECT_EQ(handle->read(handle, line, sizeof line, &count), PdfiEndOfData);
    EXPECT_EQ(count, 0u);
}

} // namespace
