// Saving and restoring a line position: the offsets VwStreamTell records
// and the seek VwStreamSeek sends, across the end of the image.
#include "stream_fixture.h"

namespace {

using StreamPositionTest = StreamTest;

// The offset is the line number times the bytes per line, where a line is width * components *
// bits rounded up to whole bytes. Tell works from the record in proc->info alone, so no section is
// started.
TEST_F(StreamPositionTest, TellOffsets)
{
    ImageDictInfo mask = make_image_info(FamilyDeviceGray, 1, 3, 10, 4);
    mask.imageMask = 1; // one component, whatever the record says
    ImageDictInfo indexed3 = make_image_info(FamilyIndexed, 8, 3, 7, 4);
    const struct { const char *name; ImageDictInfo info; uint32_t line; uint32_t offset; } cases[] = {
        {"8-bit RGB", make_image_info(FamilyDeviceRGB, 8, 3, 100, 10), 5, 1500},
        {"1-bit image mask", mask, 2, 4},
        {"1-bit gray, 9 wide", make_image_info(FamilyDeviceGray, 1, 1, 9, 4), 3, 6},
        {"Indexed with components 1", make_image_info(FamilyIndexed, 8, 1, 7, 4), 2, 14},
        // The position counts `components` even for Indexed images.
        {"Indexed with components 3", indexed3, 2, 42},
        {"components in their low 8 bits", make_image_info(FamilyDeviceGray, 8, 257, 3, 4), 2, 6},
        {"line 0", make_image_info(FamilyDeviceRGB, 8, 3, 100, 10), 0, 0},
        {"wraps in 32 bits", make_image_info(FamilyDeviceGray, 8, 1, 0x10000, 4), 0x10001, 0x10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open(), 0);
        proc->info = c.info;
        host.clearCalls();
        // The junk offset proves that tell computes the value afresh from the line instead of
        // passing on what was stored.
        const PositionData saved{c.line, 0xDEADBEEF};
        module.setData(&saved, proc);
        // A null stream is accepted because tell asks nothing of the host, as the empty call list
        // confirms.
        EXPECT_EQ(module.streamTell(nullptr, proc), 0);
        PositionData out{};
        module.getData(&out, proc);
        EXPECT_EQ(out.line, c.line);
        EXPECT_EQ(out.offset, c.offset);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST_F(StreamPositionTest, SaveAndRestoreAcrossTheEnd)
{
    const uint32_t width = 100, height = 10, lineBytes = 300;
    std::vector<uint8_t> data(lineBytes * height);
    // Each row starts 85 higher than the one before, modulo 256, so no two of the ten rows are
    // alike and a restore to the wrong line is noticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + i / lineBytes);
    start(make_image_info(FamilyDeviceRGB, 8, 3, width, height));
    host.sampleData = data;

    // Five lines, then save.
    host.breakAnswers = {0, 0, 0, 0, 1};
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(module.streamTell(host.stream(), proc), 0);
    PositionData saved{};
    module.getData(&saved, proc);
    EXPECT_EQ(saved.line, 5u);
    EXPECT_EQ(saved.offset, 1500u);

    // Read to the end, then come back.
    EXPECT_EQ(read(), 0);
    // The calls of both reads are still recorded, so these are all ten lines, the reference for
    // the replay.
    const Lines first = host.lines();
    ASSERT_EQ(first.size(), 10u);
    host.clearCalls();
    // Setting the data only restores the position; the host's own read position moves when
    // streamSeek sends the saved offset. Both steps must come before the next read.
    module.setData(&saved, proc);
    EXPECT_EQ(module.streamSeek(host.stream(), proc), 0);
    EXPECT_EQ(call_lines(host), std::vector<std::string>{"seek 20481 1500"});
    EXPECT_EQ(proc->position.line, 5u);
    EXPECT_EQ(proc->position.offset, 1500u);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(host.lines(), Lines(first.begin() + 5, first.end()));
    EXPECT_EQ(host.breakTypes(), (std::vector<uint32_t>{8, 8, 8, 8, 2}));
    EXPECT_EQ(proc->position.line, 10u);
}

TEST_F(StreamPositionTest, RestoreAnImageMaskWithItsMaskRows)
{
    ImageDictInfo info = make_image_info(FamilyDeviceGray, 1, 1, 10, 4);
    info.imageMask = 1;
    start(info);
    // Each row is 2 bytes for 10 pixels, with six padding bits. Rows 2 and 3 begin with 0x20 and
    // 0x10, whose set bits are pixels 2 and 3 counted from the high bit.
    host.sampleData = bytes_of({0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10, 0x00});
    host.breakAnswers = {0, 1};
    EXPECT_EQ(read(), 0);
    module.streamTell(host.stream(), proc);
    PositionData saved{};
    module.getData(&saved, proc);
    EXPECT_EQ(saved.offset, 4u);
    // This runs on to the end of the image, so the rows checked below can only come from the
    // restored position.
    EXPECT_EQ(read(), 0);
    host.clearCalls();
    module.setData(&saved, proc);
    module.streamSeek(host.stream(), proc);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(host.lines(), (Lines{{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(StreamPositionTest, SeekBeforeAnyTellSendsZero)
{
    start(make_image_info(FamilyDeviceRGB, 8, 3, 2, 2));
    EXPECT_EQ(module.streamSeek(host.stream(), proc), 0);
    EXPECT_EQ(call_lines(host), std::vector<std::string>{"seek 20481 0"});
    PositionData out{};
    module.getData(&out, proc);
    EXPECT_EQ(out.line, 0u);
    EXPECT_EQ(out.offset, 0u);
}

} // namespace
