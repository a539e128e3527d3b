// The routine table, module information, the state record, routine
// registration, the copied blocks and the stream open.
#include <cstring>
#include <vector>

#include "module_fixture.h"
#include "stream_fixture.h"

namespace {

using FrameTest = StreamTest;

// Returns 7 so that it differs from the no-op, which returns 0. The tests register it and compare
// its address; none of them calls it.
int32_t recorded_routine(void)
{
    return 7;
}

// Turns a number into a pointer that is only stored and compared. It points at nothing, so it must
// never be called or read through.
void *marker(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

TEST_F(FrameTest, RoutineIdsLandInTheirSlots)
{
    // Each range's first and last id, and the single-id ranges.
    const struct { int32_t id; int slot; } cases[] = {
        {1, 0},     {30, 29},   {113, 30},  {109, 31},  {112, 34},  {31, 35},   {35, 39},
        {104, 40},  {36, 41},   {75, 80},   {114, 81},  {76, 82},   {103, 109}, {105, 110},
        {108, 113}, {115, 114}, {118, 117},
    };
    for (const auto &c : cases) {
        // The id is part of the marker, so a wrong slot shows which id landed there: id 113 gives
        // 0x1071.
        module.setSoRtn(static_cast<uint32_t>(c.id), marker(0x1000u + static_cast<uintptr_t>(c.id)), proc);
        EXPECT_EQ(proc->routines[c.slot], marker(0x1000u + static_cast<uintptr_t>(c.id))) << "id " << c.id;
    }
    // Every id 1..118 reaches a distinct slot.
    std::vector<int> hits(PdfiRoutineCount, 0);
    // A second base value, 0x5000, sets these markers apart from those of the loop above, which
    // end at 0x1076.
    for (uint32_t id = 1; id <= 118; ++id)
        module.setSoRtn(id, marker(0x5000u + id), proc);
    for (int slot = 0; slot < PdfiRoutineCount; ++slot) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(proc->routines[slot]);
        // A slot that this pass missed would still hold a lower value and fail here. The two
        // bounds also keep the index into hits between 0 and 117, so they have to stop the test
        // instead of letting it go on.
        ASSERT_GE(value, 0x5001u);
        ASSERT_LE(value, 0x5000u + 118u);
        hits[value - 0x5001u]++;
    }
    // Exactly one hit for each id means that no two slots share an id and that none was lost.
    for (int hit : hits)
        EXPECT_EQ(hit, 1);
}

TEST_F(FrameTest, IdsOutsideTheTableChangeNothing)
{
    uint32_t unused = 0;
    // Fills the slots with the no-op first, so that the snapshot below is taken from a known
    // state.
    module.localUp(0, &unused, proc);
    void *before[PdfiRoutineCount];
    std::memcpy(before, proc->routines, sizeof before);
    // 65536 + 30 has low 16 bits 30: only those count.
    for (uint32_t id : {0u, 119u, 0xFFFFFFFFu /* -1 */, 0x8000u /* -32768 */}) {
        module.setSoRtn(id, marker(0x77), proc);
        EXPECT_EQ(std::memcmp(before, proc->routines, sizeof before), 0) << "id " << id;
    }
    module.setSoRtn(65536u + 30u, marker(0x77), proc);
    EXPECT_EQ(proc->routines[29], marker(0x77));
}

TEST_F(FrameTest, NullRoutineInstallsTheNoOpAndLocalUpResetsEverySlot)
{
    void *dummy = pdfi_module_symbol(module, "SODummy");
    ASSERT_NE(dummy, nullptr);
    // Ids 113 and 104 belong to slots 30 and 40, which lie in different id ranges.
    module.setSoRtn(113, reinterpret_cast<void *>(&recorded_routine), proc);
    module.setSoRtn(104, reinterpret_cast<void *>(&recorded_routine), proc);
    EXPECT_EQ(proc->routines[30], reinterpret_cast<void *>(&recorded_routine));
    EXPECT_EQ(proc->routines[40], reinterpret_cast<void *>(&recorded_routine));
    module.setSoRtn(113, nullptr, proc);
    EXPECT_EQ(proc->routines[30], dummy);

    // Slot 40 must hold something other than the no-op before localUp, or the reset below would
    // prove nothing for it.
    module.setSoRtn(104, reinterpret_cast<void *>(&recorded_routine), proc);
    uint32_t dest = 0;
    // One call does two things: it stores its first argument through dest and puts the no-op into
    // every routine slot.
    module.localUp(0xCAFEF00Du, &dest, proc);
    EXPECT_EQ(dest, 0xCAFEF00Du);
    for (void *slot : proc->routines)
        EXPECT_EQ(slot, dummy);

    module.localDown(0x01020304u, &dest);
    EXPECT_EQ(dest, 0x01020304u);
    // The no-op has to be callable and answer 0, because it stands in for any routine the host did
    // not register.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(void)>(dummy)(), 0);
}

TEST_F(FrameTest, RoutineTableByVersion)
{
    auto getRtns = fn<void **(*)(void **, uint32_t)>("VwGetRtns");
    void *const untouched = marker(0xABCD);
    // lastWritten is the highest slot the call may fill for that version. Version 18 gets slots 0
    // to 17, 19 adds slot 18, 22 goes on to slot 21 and 29 to slot 31. Only the low 16 bits of the
    // version count, so 65536 + 18 acts as 18.
    const struct { uint32_t version; int lastWritten; } cases[] = {
        {18, 17}, {19, 18}, {21, 18}, {22, 21}, {28, 21}, {29, 31}, {65536u + 18u, 17},
    };
    for (const auto &c : cases) {
        void *table[PdfiRoutineTableSlots];
        for (void *&slot : table)
            slot = untouched;
        EXPECT_EQ(getRtns(table, c.version), table);
        // Three cases: beyond lastWritten the marker must survive, from slot 19 up to lastWritten
        // the entry must be null, and below 19 it must have been replaced. The marker is not null,
        // so a slot set to null can be told from one left alone.
        for (int slot = 0; slot < PdfiRoutineTableSlots; ++slot) {
            if (slot > c.lastWritten)
                EXPECT_EQ(table[slot], untouched) << "version " << c.version << " slot " << slot;
            else if (slot >= 19)
                EXPECT_EQ(table[slot], nullptr) << "version " << c.version << " slot " << slot;
            else
                EXPECT_NE(table[slot], untouched) << "version " << c.version << " slot " << slot;
        }
    }
    // The entries are the module's own routines, in table order.
    const char *names[] = {"VwStreamOpen",  "VwStreamSection",  "VwStreamRead",     "VwStreamTell",
                           "VwStreamSeek",  "VwGetInfo",        "VwGetData",        "VwSetData",
                           "VwLocalUp",     "VwLocalDown",      "VwAllocProc",      "VwFreeProc",
                           "VwSetUser",     "VwSetSoRtn",       "VwStreamClose",    "VwGetSectionData",
                           "VwSetSectionData", "VwStreamReadRecord", "VwDoSpecial"};
    for (int slot = 0; slot < 19; ++slot)
        EXPECT_EQ(module.table[slot], pdfi_module_symbol(module, names[slot])) << names[slot];
}

TEST_F(FrameTest, InformationItems)
{
    struct Item {
        uint32_t item;
        std::vector<uint8_t> bytes;
    };
    // Numbers are stored low byte first, in two bytes or four: item 7 is 0x0649 = 1609 and item 12
    // is 0x12345678. Items 8 and 9 are strings that include their closing zero.
    const Item items[] = {
        {1, {8, 0}},       {2, {0xF0, 0x01}}, {3, {0x08, 0x01}}, {4, {0x90, 0x01}},
        {5, {0xB8, 0x01}}, {6, {1, 0}},       {7, {0x49, 0x06}}, {10, {0, 0}},
        {11, {36, 0}},     {12, {0x78, 0x56, 0x34, 0x12}},       {13, {0, 0, 0, 0}},
        {8, {'A', 'p', 'r', ' ', '2', '5', ' ', '2', '0', '0', '3', 0}},
        {9, {'0', '3', ':', '1', '2', ':', '2', '9', 0}},
        {65536u + 6u, {1, 0}},
    };
    for (const Item &item : items) {
        uint8_t dest[32];
        std::memset(dest, 0xEE, sizeof dest);
        EXPECT_EQ(module.getInfo(dest, item.item), 1) << "item " << item.item;
        EXPECT_EQ(std::vector<uint8_t>(dest, dest + item.bytes.size()), item.bytes) << "item " << item.item;
        // The byte just after the value must still be the filler, so a value written too wide is
        // caught.
        EXPECT_EQ(dest[item.bytes.size()], 0xEE) << "item " << item.item << " wrote past its value";
    }
    // The last id, 65536, has low 16 bits of 0 and so is refused like item 0. A refused item
    // returns 0 and leaves the buffer as it was.
    for (uint32_t item : {0u, 14u, 0xFFFFu, 65536u}) {
        uint8_t dest[32];
        std::memset(dest, 0xEE, sizeof dest);
        EXPECT_EQ(module.getInfo(dest, item), 0) << "item " << item;
        for (uint8_t b : dest)
            ASSERT_EQ(b, 0xEE) << "item " << item;
    }
}

TEST_F(FrameTest, FileTypeEntry)
{
    // The bytes not listed are zero, and the comparison covers all 44, so the rest of the entry
    // after the name must be zero too.
    uint8_t want[44] = {0x49, 0x06, 4, 'P', 'D', 'F', 'I', 0};
    EXPECT_EQ(std::memcmp(module.idName, want, sizeof want), 0);
}

TEST_F(FrameTest, OpenClearsThePrivatePartAndFillsFileInfo)
{
    // Dirties the private part so that the clearing can be seen. The user words and routines are
    // set afterwards because they lie outside it and must outlive the open.
    std::memset(static_cast<void *>(proc), 0x5A, kPdfiPrivateBytes);
    module.setUser(0x11111111u, 0x22222222u, proc);
    module.setSoRtn(113, reinterpret_cast<void *>(&recorded_routine), proc);
    void *routines[PdfiRoutineCount];
    std::memcpy(routines, proc->routines, sizeof routines);

    uint8_t fileInfo[16];
    std::memset(fileInfo, 0xEE, sizeof fileInfo);
    // Adding 65536 leaves the low 16 bits of the file type alone, so the open must still accept
    // it.
    EXPECT_EQ(module.streamOpen(host.stream(), PdfiFileTypeId + 65536u, 0xDEAD, fileInfo, proc), 0);
    // Two four-byte numbers, low byte first (4 and 0x00030100), then the name with its closing
    // zero at offset 8. The last three bytes stay filler: the open writes 13 bytes and no more.
    const uint8_t wantInfo[16] = {4, 0, 0, 0, 0x00, 0x01, 0x03, 0x00, 'P', 'D', 'F', 'I', 0,
                                  0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(fileInfo, wantInfo, sizeof wantInfo), 0);

    const uint8_t *priv = reinterpret_cast<const uint8_t *>(proc);
    for (std::size_t i = 0; i < kPdfiPrivateBytes; ++i)
        ASSERT_EQ(priv[i], 0) << "byte " << i;
    EXPECT_EQ(proc->user1, 0x11111111u);
    EXPECT_EQ(proc->user2, 0x22222222u);
    EXPECT_EQ(std::memcmp(routines, proc->routines, sizeof routines), 0);

    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, CallKind::Control);
    EXPECT_EQ(host.calls[0].args, (std::vector<uint32_t>{ControlOpenImage, 0, 1}));
}

TEST_F(FrameTest, WrongFileTypeLeavesTheRecordUntouched)
{
    // The neighbours of 1609, and values whose low 16 bits are zero. The last one carries 0x0649
    // in the high half, where it must not count.
    for (uint32_t fileId : {1608u, 1610u, 0u, 0x10000u, 0x0649u << 16}) {
        std::memset(static_cast<void *>(proc), 0x5A, kPdfiPrivateBytes);
        uint8_t fileInfo[16];
        std::memset(fileInfo, 0xEE, sizeof fileInfo);
        EXPECT_EQ(module.streamOpen(host.stream(), fileId, 0, fileInfo, proc), -2) << fileId;
        const uint8_t *priv = reinterpret_cast<const uint8_t *>(proc);
        for (std::size_t i = 0; i < kPdfiPrivateBytes; ++i)
            ASSERT_EQ(priv[i], 0x5A) << "byte " << i;
        for (uint8_t b : fileInfo)
            ASSERT_EQ(b, 0xEE);
    }
    // The type is checked before anything else, so the stream gets no control call for a wrong
    // one.
    EXPECT_TRUE(host.calls.empty());
    // The filler bytes are no buffers: open again so the closing stream
    // releases nothing.
    ASSERT_EQ(open(), 0);
}

TEST_F(FrameTest, RefusedControlCallStillClearsAndFills)
{
    // Every bit of the control result counts.
    for (int32_t refusal : {1, -1, 0x10000}) {
        std::memset(static_cast<void *>(proc), 0x5A, kPdfiPrivateBytes);
        host.controlResult = refusal;
        uint8_t fileInfo[16] = {};
        EXPECT_EQ(module.streamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc), -2) << refusal;
        EXPECT_EQ(std::memcmp(fileInfo + 8, "PDFI", 5), 0);
        const uint8_t *priv = reinterpret_cast<const uint8_t *>(proc);
        for (std::size_t i = 0; i < kPdfiPrivateBytes; ++i)
            ASSERT_EQ(priv[i], 0) << "byte " << i;
    }
}

TEST_F(FrameTest, CopiedBlocksRoundTrip)
{
    ASSERT_EQ(open(), 0);
    uint8_t position[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    module.setData(position, proc);
    // The four extra bytes are filler, and the first of them shows whether getData copies more
    // than 8 bytes.
    uint8_t out[8 + 4];
    std::memset(out, 0xEE, sizeof out);
    module.getData(out, proc);
    EXPECT_EQ(std::memcmp(out, position, 8), 0);
    EXPECT_EQ(out[8], 0xEE);
    EXPECT_EQ(proc->position.line, 0x04030201u);
    EXPECT_EQ(proc->position.offset, 0x08070605u);

    uint8_t section[36];
    for (int i = 0; i < 36; ++i)
        section[i] = static_cast<uint8_t>(0xA0 + i);
    module.setSectionData(section, proc);
    uint8_t sectionOut[36 + 4];
    std::memset(sectionOut, 0xEE, sizeof sectionOut);
    module.getSectionData(sectionOut, proc);
    EXPECT_EQ(std::memcmp(sectionOut, section, 36), 0);
    EXPECT_EQ(sectionOut[36], 0xEE);
    EXPECT_EQ(std::memcmp(&proc->section, section, 36), 0);
}

TEST_F(FrameTest, UserWordsTravelWithEveryCall)
{
    module.setUser(0x01234567u, 0x89ABCDEFu, proc);
    EXPECT_EQ(proc->user1, 0x01234567u);
    EXPECT_EQ(proc->user2, 0x89ABCDEFu);

    // The words of a second host, set after the routines were registered
    // and before the open: every output call of a whole section must land
    // there, and the host the stream belongs to must see none.  An Indexed
    // image with an explicit mask sends the palette and mask rows; the
    // reads stop at a break answer, fail once and run to the end.
    TestHost words;
    module.setUser(words.user1(), words.user2(), proc);
    // The first break call answers 1, which ends the first read after a single line.
    words.breakAnswers = {1};
    const ImageDictInfo info =
        with_explicit_mask(indexed_info(8, 4, 3, color_space(FamilyDeviceRGB), 2, {10, 20, 30, 40, 50, 60}), 1, 1,
                           4, 3);
    // Three mask bytes, one for each row, and twelve samples for three rows of four pixels. The
    // samples are 0 or 1, matching the two palette entries of three bytes each.
    host.maskData = {0xA0, 0x50, 0xF0};
    host.sampleData = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0};
    ASSERT_EQ(section(info), 0) << words.describe();
    EXPECT_EQ(read(), 0);                          // line 0, then the break answer 1
    host.reads.push_back(read_answer({}, 0, -5));  // a failed read: the error routine
    EXPECT_EQ(read(), -2);
    EXPECT_EQ(read(), 0);                          // lines 1 and 2, to the image's end
    EXPECT_EQ(read(), PdfiEndOfData);              // past the end: the data ends

    EXPECT_TRUE(host.outputs().empty()) << host.describe();
    EXPECT_EQ(words.outputIds(),
              (std::vector<int32_t>{SoRtnSectionTypeId, SoRtnBitmapHeaderId, SoRtnPaletteStartId, SoRtnPaletteEntryId,
                                    SoRtnPaletteEntryId, SoRtnPaletteEndId, SoRtnScanLineWithMaskId, SoRtnBreakId,
                                    SoRtnErrorId, SoRtnScanLineWithMaskId, SoRtnBreakId, SoRtnScanLineWithMaskId,
                                    SoRtnBreakId, SoRtnBreakId}))
        << words.describe();
    // If the counts match, every call that reached this host was an output call; the reads went to
    // the host that owns the stream.
    EXPECT_EQ(words.outputs().size(), words.calls.size()) << "stream calls reached the output host";
    for (const HostCall &call : words.calls) {
        EXPECT_EQ(call.user1, words.user1()) << "routine " << call.id;
        EXPECT_EQ(call.user2, words.user2()) << "routine " << call.id;
    }
}

TEST_F(FrameTest, NoOpEntriesAndFreeOfNull)
{
    auto readRecord = fn<void (*)(void)>("VwStreamReadRecord");
    auto doSpecial = fn<void (*)(void)>("VwDoSpecial");
    // Both entries are called without arguments, so they must not depend on a record or a stream.
    // Together with the null free, they must leave the host without a single call.
    readRecord();
    doSpecial();
    module.freeProc(nullptr);
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
