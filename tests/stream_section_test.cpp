// Section start and close: the calls the host sees, the header words, the
// buffers held after each outcome, and the failure table.
#include <cstring>

#include "stream_fixture.h"

namespace {

using StreamSectionTest = StreamTest;

// A section reads the record, sends output 18 and then the header, and finally seeks to the start
// of the image data. The seek comes last, so the first line read begins at offset 0.
TEST_F(StreamSectionTest, RgbSectionCallsInOrder)
{
    ImageDictInfo info = make_image_info(FamilyDeviceRGB, 8, 3, 100, 50);
    ASSERT_EQ(section(info), 0);
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{
                                    "read 4097 416",
                                    "18 4 0 0",
                                    "26 52 16 100 50 100 1 24 1 0 0 0 0 0",
                                    "seek 20481 0",
                                }));
    // The host writes the 416 bytes of the record straight into proc->info, with no copy in
    // between.
    EXPECT_EQ(host.calls[0].pointer, static_cast<const void *>(&proc->info));
    for (const HostCall &call : host.outputs()) {
        EXPECT_EQ(call.user1, host.user1());
        EXPECT_EQ(call.user2, host.user2());
    }
    EXPECT_EQ(proc->position.line, 0u);
    ASSERT_NE(proc->sampleLine, nullptr);
    ASSERT_NE(proc->outputLine, nullptr);
    // Each line is 100 pixels of 3 bytes, the same before and after conversion.
    EXPECT_EQ(proc->sampleLineSize, 300u);
    EXPECT_EQ(proc->outputLineSize, 300u);
    // The two mask buffers are obtained only for an explicit mask and stay null otherwise.
    EXPECT_EQ(proc->maskRow, nullptr);
    EXPECT_EQ(proc->maskData, nullptr);
}

TEST_F(StreamSectionTest, HeaderWordsByRecord)
{
    struct Case {
        const char *name;
        ImageDictInfo info;
        std::vector<uint32_t> words; // flags, width, height, bits per pixel, transparency, key, index mask
        uint32_t outputBytes;
    };
    // The flag 0x100 has an empty low byte, so the header bit must come from the whole value being
    // nonzero: 16 for RGB plus 1 gives 17.
    ImageDictInfo extra = make_image_info(FamilyDeviceRGB, 8, 3, 100, 50);
    extra.extraFlag = 0x100;
    ImageDictInfo key = make_image_info(FamilyDeviceRGB, 8, 3, 4, 2);
    key.maskKind = MaskKindColorKey;
    key.keyColor = 0xAB102030u;
    // Ten 1-bit pixels occupy 2 bytes in the data but 10 in the output, because each pixel is
    // unpacked to its own byte; the header therefore says 8 bits per pixel.
    ImageDictInfo grayMask = make_image_info(FamilyDeviceGray, 1, 1, 10, 3);
    grayMask.imageMask = 1;
    ImageDictInfo other = make_image_info(FamilyOther, 8, 1, 6, 1);
    ImageDictInfo otherExtra = other;
    otherExtra.extraFlag = 1;
    // Width 0 gives an output line size of 0, yet the section succeeds and still holds a non-null
    // output buffer, as the last checks of the loop require.
    ImageDictInfo empty = make_image_info(FamilyDeviceRGB, 8, 3, 0, 4);
    // Two components have no matching output form, so a pixel becomes one byte: 3 pixels give 3
    // output bytes, though the samples take 6.
    ImageDictInfo icc2 = make_image_info(FamilyICCBased, 8, 2, 3, 1);
    icc2.colorSpace.u.iccComponents = 2;
    const Case cases[] = {
        {"extra flag sets bit 0", extra, {17, 100, 50, 24, 0, 0, 0}, 300},
        {"colour key keeps its top byte", key, {16, 4, 2, 24, 8, 0xAB102030u, 0}, 12},
        {"gray image mask unpacks to bytes", grayMask, {4, 10, 3, 8, 0, 0, 0}, 10},
        {"other family", other, {0, 6, 1, 8, 0, 0, 0}, 6},
        {"other family, extra flag", otherExtra, {1, 6, 1, 8, 0, 0, 0}, 6},
        {"width 0", empty, {16, 0, 4, 24, 0, 0, 0}, 0},
        {"ICCBased with 2 components", icc2, {0, 3, 1, 8, 0, 0, 0}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(section(c.info), 0);
        // Without this check the comparisons below could pass or fail on a header that was never
        // sent in this case.
        ASSERT_TRUE(host.haveHeader);
        const BitmapHeader &h = host.header;
        EXPECT_EQ((std::vector<uint32_t>{h.headerFlags, h.width, h.height, h.bitsPerPixel,
                                         h.transparency, h.keyColor, h.indexMaskFlag}),
                  c.words);
        EXPECT_EQ(h.lineWidth, h.width);
        EXPECT_EQ(h.headerSize, 52u);
        EXPECT_EQ(h.lineHeight, 1u);
        EXPECT_EQ(h.reservedOne, 1u);
        EXPECT_EQ(proc->outputLineSize, c.outputBytes);
        EXPECT_NE(proc->outputLine, nullptr);
        EXPECT_EQ(close(), 0);
    }
}

// The palette follows the header as output 27, one output 28 per entry and output 29, all before
// the seek.
TEST_F(StreamSectionTest, IndexedHeadersAndThePaletteBeforeTheSeek)
{
    const ColorSpaceInfo gray = color_space(FamilyDeviceGray);
    ImageDictInfo info = indexed_info(8, 4, 2, gray, 2, {10, 20});
    ASSERT_EQ(section(info), 0);
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{
                                    "read 4097 416",
                                    "18 4 0 0",
                                    "26 52 8 4 2 4 1 8 1 0 0 0 0 0",
                                    "27",
                                    "28 10 10 10",
                                    "28 20 20 20",
                                    "29",
                                    "seek 20481 0",
                                }));

    // A 1-bit stencil over an Indexed space, with neither mask kind.
    ImageDictInfo mask = indexed_info(1, 10, 1, gray, 5, {1, 2, 3, 4, 5});
    mask.imageMask = 1;
    ASSERT_EQ(section(mask), 0);
    EXPECT_EQ(call_lines(host)[2], "26 52 4 10 1 10 1 8 1 0 0 16 0 1");
    EXPECT_EQ(host.paletteEntries().size(), 2u);
    // The stencil is unpacked as well: 10 pixels make 10 output bytes from 2 sample bytes.
    EXPECT_EQ(proc->outputLineSize, 10u);

    // Colour key on an Indexed image: kind 4 and no key colour.
    ImageDictInfo key = indexed_info(8, 4, 2, gray, 2, {10, 20});
    key.maskKind = MaskKindColorKey;
    key.keyColor = 0x112233u;
    ASSERT_EQ(section(key), 0);
    EXPECT_EQ(host.header.transparency, 4u);
    EXPECT_EQ(host.header.keyColor, 0u);
}

TEST_F(StreamSectionTest, ExplicitMaskIsReadWholeAfterTheBuffers)
{
    // Twelve 1-bit mask pixels take 2 bytes, and 5 rows make the 10 bytes requested in a single
    // read.
    ImageDictInfo info = with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 4, 5), 1, 1, 12, 5);
    info.reserved0[0] = 0xFF; // the two bytes beside the kind are not part of it
    info.reserved0[1] = 0x7F;
    host.maskData = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(section(info), 0);
    // The mask is read before the first output, so a failure in that read can still end the
    // section with nothing announced to the host.
    EXPECT_EQ(call_lines(host), (std::vector<std::string>{
                                    "read 4097 416",
                                    "read 4098 10",
                                    "18 4 0 0",
                                    "26 52 2 4 5 4 1 8 1 0 0 1 0 0",
                                    "seek 20481 0",
                                }));
    EXPECT_EQ(host.calls[1].pointer, proc->maskData);
    // The cursor starts at the first mask row, where the line reads will take it up.
    EXPECT_EQ(proc->maskCursor, proc->maskData);
    EXPECT_EQ(proc->maskRowSize, 2u);
    EXPECT_EQ(proc->maskDataSize, 10u);
    EXPECT_EQ(std::memcmp(proc->maskData, host.maskData.data(), 10), 0);
    // Every buffer starts on a cache line, for the line kernels' stores.
    for (const uint8_t *buffer : {proc->sampleLine, proc->outputLine, proc->maskRow, proc->maskData})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 64, 0u);
}

// What the host answers, what the section returns, and what it holds then.
TEST_F(StreamSectionTest, FailuresAnnounceNothing)
{
    const ImageDictInfo rgb = make_image_info(FamilyDeviceRGB, 8, 3, 4, 2);
    // A mask of 5 by 2 at 8 bits is 10 bytes, the count the mask cases below fall short of or
    // meet.
    const ImageDictInfo masked = with_explicit_mask(rgb, 8, 1, 5, 2);
    // The lookup is set so that the missing base is the only thing wrong with this record.
    ImageDictInfo noBase = make_image_info(FamilyIndexed, 8, 1, 4, 2);
    const uint8_t lookupByte = 0;
    PdfiSetIndexedLookup(&noBase.colorSpace, &lookupByte);
    const ColorSpaceInfo refused = color_space(FamilyRefusedBase);
    struct Case {
        const char *name;
        ImageDictInfo info;
        std::vector<ScriptedRead> reads;
        int32_t result;
        bool holdsFour;
    };
    // The record and the mask must arrive whole with result 0. Unlike a line read, neither accepts
    // -9, even with the full byte count. 0x7FFF0001 counts as 1 in its low 16 bits and so fails
    // too.
    const Case cases[] = {
        {"record short by one", rgb, {read_answer(record_bytes(rgb), 415, 0)}, -2, false},
        {"record longer than asked", rgb, {read_answer(record_bytes(rgb), 417, 0)}, -2, false},
        {"record at end of data", rgb, {read_answer(record_bytes(rgb), 416, -9)}, -2, false},
        {"record read fails", rgb, {read_answer(record_bytes(rgb), 416, 0x7FFF0001)}, -2, false},
        {"Indexed without base", noBase, {}, -2, false},
        {"Indexed over a refused base", indexed_info(8, 4, 2, refused, 2, {0, 0}), {}, -2, false},
        {"mask short by one", masked, {read_ok(record_bytes(masked)), read_answer({}, 9, 0)}, -2, true},
        {"mask at end of data", masked, {read_ok(record_bytes(masked)), read_answer({}, 10, -9)}, -2, true},
        {"mask read fails", masked, {read_ok(record_bytes(masked)), read_answer({}, 10, 1)}, -2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Where the list is empty, the host answers with the record itself, and the failure comes
        // from its contents.
        host.reads.assign(c.reads.begin(), c.reads.end());
        EXPECT_EQ(section(c.info), c.result);
        EXPECT_TRUE(host.outputs().empty()) << host.describe();
        for (const HostCall &call : host.calls)
            EXPECT_EQ(call.kind, CallKind::Read);
        EXPECT_EQ(proc->position.line, 0u);
        // All four buffers are obtained before the mask is read, so a failed mask read leaves them
        // held until close. The failures at the record come before any buffer is obtained.
        if (c.holdsFour) {
            EXPECT_NE(proc->sampleLine, nullptr);
            EXPECT_NE(proc->outputLine, nullptr);
            EXPECT_NE(proc->maskRow, nullptr);
            EXPECT_NE(proc->maskData, nullptr);
        } else {
            EXPECT_TRUE(holds_no_buffer());
        }
        // Close must succeed after a failed section too, whether it finds four buffers or none.
        EXPECT_EQ(close(), 0);
        EXPECT_TRUE(holds_no_buffer());
        host.reads.clear();
    }
}

TEST_F(StreamSectionTest, RecordResultCountsInItsLow16Bits)
{
    const ImageDictInfo rgb = make_image_info(FamilyDeviceRGB, 8, 3, 4, 2);
    // The low 16 bits of 0x10000 are 0, so with the full 416 bytes this counts as success.
    host.reads.push_back(read_answer(record_bytes(rgb), 416, 0x10000));
    EXPECT_EQ(section(rgb), 0);
}

// Only an open stream exists here, so there is no mask buffer to fill. The function returns 257
// before it asks the host for anything.
TEST_F(StreamSectionTest, GetImageMaskWithoutABuffer)
{
    ASSERT_EQ(open(), 0);
    auto getImageMask = fn<int32_t (*)(HostStream *, PdfiProc *)>("GetImageMask");
    host.clearCalls();
    EXPECT_EQ(getImageMask(host.stream(), proc), 257);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(StreamSectionTest, SecondSectionWithoutCloseReleasesTheFirst)
{
    // Four buffers, then two: the mask buffers of the first section must not
    // outlive it (the leak checker of the asan build watches this).
    const ImageDictInfo masked = with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 4, 2), 8, 1, 4, 2);
    // The mask is 4 by 2 at 8 bits, so all 8 bytes are needed for the first section to succeed.
    host.maskData = bytes_of({1, 2, 3, 4, 5, 6, 7, 8});
    start(masked);
    ASSERT_NE(proc->maskData, nullptr);

    host.imageInfo = record_bytes(make_image_info(FamilyDeviceRGB, 8, 3, 2, 1));
    // The module is called directly on the same proc, with no close between the sections, so the
    // second must release what the first one holds.
    ASSERT_EQ(module.streamSection(host.stream(), proc), 0);
    // The pointers must be null as well as released, since close and later reads go by them.
    EXPECT_EQ(proc->maskRow, nullptr);
    EXPECT_EQ(proc->maskData, nullptr);
    // Two RGB pixels take 6 bytes, which shows that the line buffer now belongs to the second
    // section and not to the 4-byte gray one.
    EXPECT_EQ(proc->sampleLineSize, 6u);
    EXPECT_EQ(call_lines(host).back(), "seek 20481 0");

    // A third that fails at the record holds nothing at all.
    host.clearCalls();
    // The old buffers go before the new record is accepted, so a failure there leaves nothing from
    // the second section. The read that follows returns -2 without reaching the host.
    host.reads.push_back(read_answer({}, 0, -9));
    EXPECT_EQ(module.streamSection(host.stream(), proc), -2);
    EXPECT_TRUE(holds_no_buffer());
    EXPECT_EQ(read(), -2);
    EXPECT_EQ(host.calls.size(), 1u); // the record read only
}

// Close clears the buffer pointers and the cursors, so a second close finds nothing to release and
// returns 0 again.
TEST_F(StreamSectionTest, CloseTwiceAndReadAfterClose)
{
    start(make_image_info(FamilyDeviceRGB, 8, 3, 2, 2));
    EXPECT_EQ(close(), 0);
    EXPECT_TRUE(holds_no_buffer());
    EXPECT_EQ(proc->sampleCursor, nullptr);
    EXPECT_EQ(close(), 0);
    EXPECT_TRUE(holds_no_buffer());
    // No section is held: reading asks nothing of the host.
    EXPECT_EQ(read(), -2);
    EXPECT_TRUE(host.calls.empty()) << host.describe();
}

TEST_F(StreamSectionTest, ReadOnAStreamWithoutSection)
{
    ASSERT_EQ(open(), 0);
    host.clearCalls();
    EXPECT_EQ(read(), -2);
    // The line steps called directly have no buffers to work on either.
    EXPECT_EQ(fn<int32_t (*)(PdfiProc *)>("FormScanLineData")(proc), 257);
    EXPECT_EQ(fn<int32_t (*)(PdfiProc *)>("PutScanLineData")(proc), 257);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(close(), 0);
}

// Close has to go by the buffers actually held. If it consulted maskKind, the kind set to 0 below
// would make it leave the two mask buffers behind.
TEST_F(StreamSectionTest, CloseReleasesWhateverTheRecordNowSays)
{
    host.maskData = bytes_of({1, 2});
    start(with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 2, 1), 8, 1, 2, 1));
    proc->info.maskKind = 0; // a record read since then may say anything
    EXPECT_EQ(close(), 0);
    EXPECT_TRUE(holds_no_buffer());
}

} // namespace
