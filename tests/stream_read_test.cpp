// VwStreamRead as the host drives it: read outcomes, the break protocol,
// and the call sequence of each way a call can end.
#include <cstring>

#include "stream_fixture.h"

namespace {

using StreamReadTest = StreamTest;

// A gray image of `width` 8-bit pixels whose line n holds bytes n*16 + i.
ImageDictInfo gray_image(uint32_t width, uint32_t height)
{
    // With one 8-bit component, a line has as many bytes as pixels, so the byte counts in the
    // expected reads equal the width.
    return make_image_info(FamilyDeviceGray, 8, 1, width, height);
}

std::vector<uint8_t> numbered_lines(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> data;
    for (uint32_t n = 0; n < height; ++n)
        for (uint32_t i = 0; i < width; ++i)
            data.push_back(static_cast<uint8_t>(n * 16 + i));
    return data;
}

// Each line is one read, one output and one break call. The break type is 8 while lines remain and
// 2 after the last one, which also ends the call with 0.
TEST_F(StreamReadTest, OneCallDeliversTheWholeImage)
{
    start(gray_image(2, 3));
    host.sampleData = numbered_lines(2, 3);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{
                                    "read 4099 2", "30", "5 8 0",
                                    "read 4099 2", "30", "5 8 0",
                                    "read 4099 2", "30", "5 2 0",
                                }));
    EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{{0, 1}, {16, 17}, {32, 33}}));
    // The host fills the sample buffer, but the line it is handed comes from the separate output
    // buffer.
    EXPECT_EQ(host.calls[0].pointer, proc->sampleLine);
    EXPECT_EQ(host.calls[1].pointer, proc->outputLine);
    EXPECT_EQ(proc->position.line, 3u);
    // Both cursors are back at the start of their buffers, ready for another line.
    EXPECT_EQ(proc->sampleCursor, proc->sampleLine);
    EXPECT_EQ(proc->outputCursor, proc->outputLine);
}

TEST_F(StreamReadTest, BreakAnswers)
{
    // The answer is read in its low 16 bits: only 1 stops after type 8.
    const struct { const char *name; int32_t answer; uint32_t linesInFirstCall; } cases[] = {
        {"1 stops", 1, 1},
        {"65537 stops", 65537, 1},
        {"2 goes on", 2, 4},
        {"-1 goes on", -1, 4},
        {"65536 goes on", 65536, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(gray_image(2, 4));
        host.sampleData = numbered_lines(2, 4);
        // The host object outlives each pass of the loop, so its read position is rewound before
        // the new image is read.
        host.samplePosition = 0;
        host.breakAnswers = {c.answer};
        EXPECT_EQ(read(), 0);
        EXPECT_EQ(proc->position.line, c.linesInFirstCall);
        EXPECT_EQ(host.lines().size(), c.linesInFirstCall);
        if (c.linesInFirstCall == 1) {
            host.clearCalls();
            EXPECT_EQ(read(), 0);
            EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{{16, 17}, {32, 33}, {48, 49}}));
            EXPECT_EQ(host.breakTypes(), (std::vector<uint32_t>{8, 8, 2}));
        }
        EXPECT_EQ(close(), 0);
    }
}

// A read that delivers nothing with result -9 is the end of the data: no line goes out, but break
// type 2 is still sent and -9 is returned.
TEST_F(StreamReadTest, DataThatEndsFirst)
{
    start(gray_image(2, 4));
    host.reads = {read_answer({}, 0, -9)};
    EXPECT_EQ(read(), -9);
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{"read 4099 2", "5 2 0"}));
    EXPECT_EQ(proc->position.line, 0u);

    // Lines before the end stand; the end comes on the next read.
    host.clearCalls();
    // Only one answer is scripted and there is no sample data, so the second read meets the end
    // after one line has been delivered.
    host.reads = {read_ok({1, 2})};
    EXPECT_EQ(read(), -9);
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{"read 4099 2", "30", "5 8 0",
                                                          "read 4099 2", "5 2 0"}));
    EXPECT_EQ(proc->position.line, 1u);
}

// A line cut short by the end of data is still sent at full width. Only the bytes delivered are
// overwritten in the sample buffer, so bytes 5 to 9 remain from the line before, and the -9 is
// reported by the read after it.
TEST_F(StreamReadTest, ShortLineKeepsThePreviousTail)
{
    start(gray_image(10, 4));
    host.reads = {read_ok(bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})),
                  read_answer(bytes_of({10, 11, 12, 13, 14}), 5, -9), read_answer({}, 0, -9)};
    EXPECT_EQ(read(), -9);
    EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                {10, 11, 12, 13, 14, 5, 6, 7, 8, 9},
                            }));
    EXPECT_EQ(host.breakTypes(), (std::vector<uint32_t>{8, 8, 2}));
    EXPECT_EQ(proc->position.line, 2u);
}

// With no earlier line to leave a tail, the four missing bytes are the zeros the sample buffer
// started with. The image is one line high, so this line completes it and the call returns 0
// instead of -9.
TEST_F(StreamReadTest, ShortFirstLineEndsInZeros)
{
    start(gray_image(6, 1));
    host.reads = {read_answer(bytes_of({7, 7}), 2, -9)};
    EXPECT_EQ(read(), 0); // the last line went out
    EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{{7, 7, 0, 0, 0, 0}}));
    EXPECT_EQ(host.breakTypes(), (std::vector<uint32_t>{2}));
}

// With result 0 the byte count must match the request exactly, and a result other than 0 or -9
// fails even with a full count. A failure sends output 20 with 65534, which is -2 in 16 bits, and
// no break call.
TEST_F(StreamReadTest, FailedReads)
{
    const std::vector<uint8_t> full = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const struct { const char *name; ScriptedRead answer; } cases[] = {
        {"one byte short", read_answer(full, 9, 0)},
        {"more than asked", read_answer(full, 11, 0)},
        {"result 1", read_answer(full, 10, 1)},
        {"result -1", read_answer(full, 10, -1)},
        {"result -2 in its low 16 bits", read_answer(full, 10, 0x0001FFFE)},
        {"nothing delivered, result 0", read_answer({}, 0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(gray_image(10, 4));
        proc->position.line = 2;
        host.reads = {c.answer};
        EXPECT_EQ(read(), -2);
        EXPECT_EQ(call_lines(host), (std::vector<std::string>{"read 4099 10", "20 65534"}));
        EXPECT_EQ(proc->position.line, 2u);
        EXPECT_EQ(close(), 0);
    }
}

TEST_F(StreamReadTest, ResultCountsInItsLow16Bits)
{
    start(gray_image(2, 1));
    // 0x10000 is 0 in its low 16 bits, so this read succeeds.
    host.reads = {read_answer(bytes_of({5, 6}), 2, 0x10000)};
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{{5, 6}}));

    // The -9 of an end is also read in 16 bits.
    start(gray_image(2, 3));
    // The low 16 bits are 0xFFF7, which is -9 as a signed value, although the whole number is
    // positive.
    host.reads = {read_answer({}, 0, 0x7FFFFFF7)};
    EXPECT_EQ(read(), -9);
}

// The position is 1 for an image of height 1. Two more lines take it to 2 and 3, neither of which
// equals the height, so both breaks are type 8 until the data runs out.
TEST_F(StreamReadTest, ReadingPastTheEndReadsAgain)
{
    start(gray_image(1, 1));
    host.sampleData = {9};
    EXPECT_EQ(read(), 0);
    host.clearCalls();
    // line is now past the height: only the host's end stops the call.
    host.sampleData = {1, 2};
    host.samplePosition = 0;
    EXPECT_EQ(read(), -9);
    EXPECT_EQ(host.breakTypes(), (std::vector<uint32_t>{8, 8, 2}));
    EXPECT_EQ(proc->position.line, 3u);
}

TEST_F(StreamReadTest, SectionCountsRewrittenBetweenReads)
{
    // The host may write any section block between reads; reads, loops and
    // copies stay within the buffers the section obtained.
    const ImageDictInfo info = with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 4, 3), 8, 1, 2, 3);
    host.maskData = bytes_of({1, 2, 3, 4, 5, 6});
    host.maskRowBytes = 2;
    start(info);
    SectionData huge;
    module.getSectionData(&huge, proc);
    // The section block is copied out and written back with counts far beyond the buffers. The
    // read below still asks for 4 bytes, the size obtained for a line, and every mask row stays at
    // 2.
    huge.sampleLineBytes = 0xFFFFFFF0u;
    huge.outputLineBytes = 0xFFFFFFF0u;
    huge.maskRowBytes = 0xFFFFFFF0u;
    huge.maskBytes = 0xFFFFFFF0u;
    module.setSectionData(&huge, proc);
    host.sampleData = numbered_lines(4, 3);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(host.calls[0].args, (std::vector<uint32_t>{ReadScanLine, 4}));
    EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{
                                {0, 1, 2, 3}, {16, 17, 18, 19}, {32, 33, 34, 35}}));
    std::vector<std::vector<uint8_t>> masks;
    for (const HostCall &call : host.calls)
        if (call.kind == CallKind::Output && call.id == SoRtnScanLineWithMaskId)
            masks.push_back(call.mask);
    EXPECT_EQ(masks, (std::vector<std::vector<uint8_t>>{{1, 2}, {3, 4}, {5, 6}}));

    // Smaller counts shrink the read and the copy.
    SectionData small = huge;
    // Counts below the buffer sizes are honoured: 2 bytes are requested where the line holds 4,
    // and 3 are wanted in the output.
    small.sampleLineBytes = 2;
    small.outputLineBytes = 3;
    module.setSectionData(&small, proc);
    proc->position.line = 0;
    host.clearCalls();
    host.samplePosition = 0;
    host.breakAnswers = {1};
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(host.calls[0].args, (std::vector<uint32_t>{ReadScanLine, 2}));
    const Lines lines = host.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the three bytes covered by outputLineBytes are compared. The third is 0, not the 34
    // that the last line of the earlier read had in that place.
    EXPECT_EQ(std::vector<uint8_t>(lines[0].begin(), lines[0].begin() + 3), bytes_of({0, 1, 0}));
}

} // namespace
