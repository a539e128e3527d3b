/*
 * Plays a whole host against the module for one fuzz case and checks each step against its own
 * account of what must happen. The input bytes choose the records, the order of calls and the
 * answers the host gives. run opens a stream, starts a section and then mixes reads, position and
 * block copies, further sections and closes, while the module calls back into onRead and the
 * output routines. Those callbacks compare sizes, order and line content with the progress flags,
 * the held sizes and the line model. section and read reset the flags of their call before they
 * enter the module, and judge its result from them afterwards.
 */
#include "stream_harness.h"

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "guarded_memory.h"
#include "host_callbacks.h"
#include "line_model.h"

namespace {

constexpr uint32_t kOpsPerCase = 48;
constexpr uint32_t kMaxPaletteEntries = 256;
// A line or mask that needs this many bits or more must be refused.
constexpr uint64_t kBitCountLimit = UINT64_C(1) << 32;
constexpr uint32_t kHostBytesTaken = 24;

// Rounds up without adding to the count first, so no input can overflow: 10 bits give 1 + 1 = 2
// bytes.
uint64_t bytes_of_bits(uint64_t bits)
{
    return (bits >> 3) + ((bits & 7u) != 0 ? 1u : 0u);
}

// A palette entry holds one byte per component of the base family; the
// families without a conversion read no lookup bytes.
uint32_t lookup_entry_bytes(uint32_t baseFamily)
{
    return family_components(baseFamily);
}

// At least 1, so that a family for which family_components gives 0 still gets samples to read.
uint32_t natural_components(const ColorSpaceInfo &space)
{
    const uint32_t n = family_components(family_after_rewrite(&space));
    return n != 0 ? n : 1;
}

// RGB keeps its depth, with the product cut to 16 bits: 16 bits per component give 48. The three
// families converted to RGB deliver 24 bits whatever their depth, and the others deliver one value
// per pixel at the record's depth.
uint32_t bits_per_pixel(uint32_t family, uint16_t bitsPerComponent)
{
    switch (family) {
    case FamilyDeviceRGB: return (3u * bitsPerComponent) & 0xFFFFu;
    case FamilyDeviceCMYK:
    case FamilyLab:
    case FamilyCalRGB: return 24;
    default: return bitsPerComponent;
    }
}

// What the host knows the module will do with a record: the buffers it
// obtains, or that it refuses the record before obtaining any.
struct Sizes {
    bool refused = false;
    uint32_t bitsPerPixel = 0;
    uint64_t sample = 0;
    uint64_t output = 0;
    uint64_t maskRow = 0;
    uint64_t mask = 0;
};

// Works out the buffers from the record alone, before the module sees it, so that the callbacks
// have something independent to compare with. A width of 10 with 3 components of 8 bits gives 240
// bits and a 30-byte sample line. The sizes are filled in for refused records too, but then no
// buffer is expected.
Sizes expected_sizes(const ImageDictInfo &info)
{
    Sizes sizes;
    const uint32_t family = family_after_rewrite(&info.colorSpace);
    if (family == FamilyIndexed) {
        const ColorSpaceInfo *base = PdfiGetIndexedBase(&info.colorSpace);
        sizes.refused = base == nullptr || family_of(base) == FamilyRefusedBase ||
                        PdfiGetIndexedLookup(&info.colorSpace) == nullptr;
    }
    sizes.bitsPerPixel = bits_per_pixel(family, info.bitsPerComponent);
    // An Indexed pixel is a single sample, so the record's component count does not enter its line
    // size.
    const uint64_t sampleBits = family == FamilyIndexed
                                    ? uint64_t{info.bitsPerComponent} * info.width
                                    : uint64_t{info.bitsPerComponent} * info.components * info.width;
    const uint64_t outputBits = uint64_t{sizes.bitsPerPixel} * info.width;
    if (sampleBits >= kBitCountLimit || outputBits >= kBitCountLimit)
        sizes.refused = true;
    sizes.sample = bytes_of_bits(sampleBits);
    // A stencil is delivered as one byte per pixel, whatever its sample depth.
    sizes.output = info.imageMask != 0 ? info.width : bytes_of_bits(outputBits);
    if (info.maskKind == MaskKindExplicit) {
        const uint64_t maskBits =
            uint64_t{info.maskBitsPerComponent} * info.maskComponents * info.maskWidth;
        sizes.maskRow = bytes_of_bits(maskBits);
        sizes.mask = sizes.maskRow * info.maskHeight;
        if (maskBits >= kBitCountLimit || sizes.mask >= kBitCountLimit)
            sizes.refused = true;
    }
    return sizes;
}

// One record as the host hands it over, with the host memory it points
// into.
struct HostRecord {
    // For an Indexed space this holds raw pointers into baseMemory and lookupMemory, so both
    // buffers must live until the section call returns.
    ImageDictInfo info{};
    GuardedBuffer baseMemory;
    GuardedBuffer lookupMemory;
    Sizes sizes;
    // Marks a record the module would accept but whose buffers exceed the case's limits; section
    // does not hand it over.
    bool oversized = false;
};

// One host, one process block and one stream. HostData supplies bytes and answers to the module,
// HostOutput receives what the module delivers, and both sides share the progress members below,
// which is what lets an output routine be checked against the read before it.
class StreamCase : public HostOutput, public HostData {
public:
    StreamCase(const PdfiModule &module, const uint8_t *data, std::size_t size);
    void run();
    void add_counts(StreamCaseCounts *counts) const
    {
        counts->sections += counts_.sections;
        counts->refusals += counts_.refusals;
        counts->lines += counts_.lines;
        counts->maskRows += counts_.maskRows;
        counts->palettes += counts_.palettes;
    }

    // What the host checks and follows behind each output routine.
    void on_output(uint32_t user1, uint32_t user2);
    int32_t on_break(uint32_t type, uint32_t zero);
    void on_section_type(uint32_t four, uint32_t zero1, uint32_t zero2);
    void on_error(uint32_t code);
    void on_header(const BitmapHeader *header);
    void on_palette_start();
    void on_palette_entry(int32_t red, int32_t green, int32_t blue);
    void on_palette_end();
    void on_line(const uint8_t *line, const uint8_t *maskRow, bool withMask, uint32_t one);

private:
    // The shared routines land here.
    int32_t onRead(void *buffer, uint32_t size, uint32_t *count) override;
    int32_t onSeek(uint32_t mode, uint32_t offset) override;
    // Any call here fails the case.
    int32_t onTell(uint32_t *) override { fuzz_fail("the module never asks the host's tell"); }
    int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) override;
    // Each output routine goes through on_output first, for the user words and the call counts,
    // and then to its own check. Break is the one whose answer comes from the check; the others
    // return 0.
    int32_t soBreak(uint32_t type, uint32_t zero, HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        return on_break(type, zero);
    }
    int32_t soSectionType(uint32_t four, uint32_t zero1, uint32_t zero2,
                          HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_section_type(four, zero1, zero2);
        return 0;
    }
    int32_t soError(uint32_t code, HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_error(code);
        return 0;
    }
    int32_t soBitmapHeader(const BitmapHeader *header, HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_header(header);
        return 0;
    }
    int32_t soPaletteStart(HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_palette_start();
        return 0;
    }
    int32_t soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_palette_entry(red, green, blue);
        return 0;
    }
    int32_t soPaletteEnd(HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_palette_end();
        return 0;
    }
    int32_t soScanLine(const uint8_t *line, HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_line(line, nullptr, false, 1);
        return 0;
    }
    int32_t soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                               HostUserWords user) override
    {
        on_output(user.user1, user.user2);
        on_line(line, maskRow, true, one);
        return 0;
    }

    // The result and the count are what the module is told, and write is how many bytes really
    // land in its buffer. The count may exceed the request, but write may not.
    struct Answer {
        int32_t result;
        uint32_t count;
        uint32_t write;
    };

    bool open();
    void section();
    void read();
    void close();
    void copy_blocks(uint8_t op);
    void tell();
    void query_info();
    void fetch_routines();
    void register_routines();

    Answer answer(uint32_t size, bool endWhenEmpty);
    std::unique_ptr<HostRecord> make_record();
    void fill_space(ColorSpaceInfo *space, bool asBase);
    void fill_calibration(CalibrationInfo *cal, bool lab);
    void fill_record(ImageDictInfo *info);
    void attach_indexed(HostRecord *record);
    void touch(const uint8_t *bytes, uint64_t n);
    void host_bytes(void *buffer, uint32_t n);

    const PdfiModule &module_;
    FuzzInput in_;
    HostStreamRecord handle_{};
    PdfiProc *proc_ = nullptr;
    uint32_t user1_ = 0;
    uint32_t user2_ = 0;
    // Chosen in open before the module is called, and handed out by onControl.
    int32_t controlResult_ = 0;
    bool headerRegistered_ = true;
    bool paletteRegistered_ = true;

    std::unique_ptr<HostRecord> record_; // the record of the latest section call
    // The buffers the module holds, as the host can tell: the sizes of the
    // last section that obtained them, until a close or the next section.
    bool held_ = false;
    Sizes heldSizes_;
    // A copy, because record_ is replaced by the next section call even when that record is
    // oversized and the module keeps its earlier buffers.
    ImageDictInfo heldInfo_{};
    // Set once the section block was written over; from then on the size of a line read is bounded
    // by the held sample line but no longer known exactly.
    bool sectionDataChanged_ = false;

    // Progress of the call in hand.
    bool inSection_ = false;
    bool inRead_ = false;
    bool recordDelivered_ = false;
    bool maskRequested_ = false;
    bool maskDelivered_ = false;
    bool sectionTypeSent_ = false;
    bool headerSent_ = false;
    bool rewound_ = false;
    bool inPalette_ = false;
    uint32_t paletteEntries_ = 0;
    // Lets section prove that a failed call announced nothing.
    uint32_t outputsInSection_ = 0;
    // Counts data calls and output calls alike, so that read can prove that a call without buffers
    // does not reach the host.
    uint32_t hostCalls_ = 0;
    // Counts the reads of the whole case, over all sections. At the limit answer reports the end
    // of the data and on_break asks for a stop, so a case cannot go on forever.
    uint32_t reads_ = 0;

    uint8_t savedPosition_[sizeof(PositionData)] = {};
    uint8_t savedSection_[sizeof(SectionData)] = {};
    // Volatile, so that the reads in touch are not optimised away.
    volatile uint8_t sink_ = 0;
    StreamCaseCounts counts_;

    // The read call in hand: its last read's outcome, its last output
    // routine, whether it must end before another read.
    enum class ReadOutcome { None, Full, EndWithBytes, End, Failed };
    ReadOutcome lastRead_ = ReadOutcome::None;
    // The output routine called since the latest line read, or 0 when there was none. onRead
    // clears it, which is how one line per read and one error per failed read are enforced.
    int32_t lastOutputId_ = 0;
    uint32_t lastBreakType_ = 0;
    bool callEnded_ = false;

    // The host's view of what the module holds: its copy of the record,
    // its position and, while no section block was written over, its lines.
    uint8_t moduleInfo_[sizeof(ImageDictInfo)] = {};
    uint32_t line_ = 0;
    uint32_t offset_ = 0;
    bool linesRegistered_ = true;
    bool breakRegistered_ = true;
    bool errorRegistered_ = true;
    LineModel model_;
    // True while the host can predict the lines. Missing line routines or a changed section block
    // switch it off until a later section obtains buffers again.
    bool modelActive_ = false;
};

// The empty case is tested first because the data pointer of an empty vector may be null, which
// memcmp does not allow.
bool holds(const uint8_t *bytes, const std::vector<uint8_t> &want)
{
    return want.empty() || std::memcmp(bytes, want.data(), want.size()) == 0;
}

StreamCase::StreamCase(const PdfiModule &module, const uint8_t *data, std::size_t size)
    : module_(module), in_(data, size)
{
    host_stream_init(&handle_, this);
    user1_ = userWords().user1;
    user2_ = userWords().user2;
}

void StreamCase::register_routines()
{
    // A host may leave any routine out (bits in the order of
    // kHostOutputIds): its slot keeps the no-op routine.
    const uint16_t skip = in_.byte() < 224 ? 0 : in_.u16();
    // The line routines are bits 0x80 and 0x100 of the mask, and the palette routines 0x10 to
    // 0x40. Each flag below is true only if its whole group is registered, since the order checks
    // need every routine of a group.
    host_attach_output(module_, proc_, this, skip);
    headerRegistered_ = (skip & 0x0Au) == 0;  // section type and header
    paletteRegistered_ = (skip & 0x70u) == 0; // start, entry and end
    // Lines the host never sees still move the position: without both line
    // routines the host cannot follow the module's lines.
    linesRegistered_ = (skip & 0x180u) == 0;
    breakRegistered_ = (skip & 0x1u) == 0;
    errorRegistered_ = (skip & 0x4u) == 0;
}

// Runs at most 48 steps after the first section and stops early when the input is used up. Six of
// the sixteen choices are reads, so most cases get to deliver lines.
void StreamCase::run()
{
    proc_ = module_.allocProc();
    FUZZ_CHECK(proc_ != nullptr);
    register_routines();
    if (open()) {
        section();
        for (uint32_t op = 0; op < kOpsPerCase && !in_.empty(); ++op) {
            const uint8_t choice = in_.byte();
            switch (choice % 16) {
            case 6: tell(); break;
            case 7:
            case 8:
            case 9:
            case 10:
            case 11: copy_blocks(choice % 16); break;
            case 12: section(); break; // a second section without a close
            case 13:
                close();
                // Without a reopen the loop carries on with a closed stream: later reads must then
                // fail without reaching the host, and the last close must still return 0.
                if ((in_.byte() & 1u) != 0) {
                    // After a failed reopen the counter is set to its limit to leave the loop,
                    // because that stream must not be used again.
                    if (!open())
                        op = kOpsPerCase;
                    else
                        section();
                }
                break;
            case 14: query_info(); break;
            case 15: fetch_routines(); break;
            default: read(); break;
            }
        }
        close();
    }
    module_.freeProc(proc_);
}

bool StreamCase::open()
{
    // The module must look at the low 16 bits of the id, so the id plus 65536 has to open as well,
    // while 1608 has to be refused.
    static const uint32_t kFileIds[] = {PdfiFileTypeId, PdfiFileTypeId, PdfiFileTypeId + 65536u, 1608};
    static const int32_t kControlResults[] = {0, 0, 0, 0, 0, 0, 1, -1};
    const uint32_t fileId = in_.pick(kFileIds);
    controlResult_ = in_.pick(kControlResults);
    uint8_t fileInfo[16] = {};
    const int32_t result = module_.streamOpen(&handle_.stream, fileId, 0, fileInfo, proc_);
    const bool ok = (fileId & 0xFFFFu) == PdfiFileTypeId && controlResult_ == 0;
    FUZZ_CHECK(result == (ok ? PdfiOk : PdfiFailed));
    held_ = false;
    modelActive_ = false;
    std::memset(moduleInfo_, 0, sizeof moduleInfo_);
    line_ = offset_ = 0;
    // A failed open leaves a stream the host does not use again.
    return ok;
}

// Must succeed with or without buffers, because run closes once more at its end even if the last
// step was a close.
void StreamCase::close()
{
    FUZZ_CHECK(module_.streamClose(&handle_.stream, proc_) == 0);
    held_ = false;
    modelActive_ = false;
}

// Hands one new record to the module and judges the outcome both ways: success requires a
// complete, acceptable record, and such a record requires success. The record has to be in place
// before the call, because onRead serves it from record_.
void StreamCase::section()
{
    record_ = make_record();
    // The module is not called, so the buffers, position and model of the section before stay in
    // force.
    if (record_->oversized)
        return; // the host does not offer images this large
    inSection_ = true;
    recordDelivered_ = maskRequested_ = maskDelivered_ = false;
    sectionTypeSent_ = headerSent_ = rewound_ = inPalette_ = false;
    outputsInSection_ = 0;
    const int32_t result = module_.streamSection(&handle_.stream, proc_);
    inSection_ = false;

    const Sizes &sizes = record_->sizes;
    FUZZ_CHECK(result == PdfiOk || result == PdfiFailed || result == PdfiNoMemory);
    if (result != PdfiOk) {
        // A section that fails has announced nothing.
        FUZZ_CHECK(outputsInSection_ == 0 && !rewound_);
    } else {
        FUZZ_CHECK(!headerRegistered_ || (sectionTypeSent_ && headerSent_));
        FUZZ_CHECK(rewound_);
        FUZZ_CHECK(!inPalette_);
        FUZZ_CHECK(recordDelivered_ && !sizes.refused);
    }
    // An explicit mask must have arrived whole as well. With everything delivered, even a report
    // of no memory counts as a failure.
    const bool deliverable = recordDelivered_ && !sizes.refused &&
                             (record_->info.maskKind != MaskKindExplicit || maskDelivered_);
    if (deliverable)
        FUZZ_CHECK(result == PdfiOk);
    // A refusal has to come before any buffer is obtained, and so before the mask is asked for.
    if (recordDelivered_ && sizes.refused)
        FUZZ_CHECK(result == PdfiFailed && !maskRequested_);

    ++(result == PdfiOk ? counts_.sections : counts_.refusals);
    // The mask is read into the module's buffers, so a request for it shows that they exist even
    // if the section fails afterwards. Later reads are then still allowed.
    held_ = result == PdfiOk || maskRequested_;
    if (held_) {
        heldSizes_ = sizes;
        heldInfo_ = record_->info;
        sectionDataChanged_ = false;
        // With an explicit mask the model was already started in onRead and holds the mask bytes;
        // starting it again would zero them.
        if (!maskRequested_)
            model_.start(record_->info, sizes.sample, sizes.output, sizes.maskRow, sizes.mask);
    }
    modelActive_ = held_ && linesRegistered_;
    // A failed section leaves the expected line index where it was.
    if (result == PdfiOk)
        line_ = 0;
    // The base record and the lookup are the host's to free once the
    // section has started: the line steps must not reach them.
    record_->baseMemory = GuardedBuffer();
    record_->lookupMemory = GuardedBuffer();
}

// One call may deliver several lines, since the module goes on while the break answers let it. The
// callbacks record the last read and the last output routine, and the result must match that pair.
void StreamCase::read()
{
    const uint32_t callsBefore = hostCalls_;
    inRead_ = true;
    callEnded_ = false;
    lastRead_ = ReadOutcome::None;
    lastOutputId_ = 0;
    const int32_t result = module_.streamRead(&handle_.stream, proc_);
    inRead_ = false;
    FUZZ_CHECK(result == PdfiOk || result == PdfiFailed || result == PdfiEndOfData);
    // After a close or a failed section there is nothing to read into, so the call must fail
    // without touching the host.
    if (!held_) {
        FUZZ_CHECK(result == PdfiFailed && hostCalls_ == callsBefore);
        return;
    }
    // The call ends with its last read's outcome: a failed read reports -2
    // after the error routine, the end of the data -9 after break type 2,
    // and a delivered line 0 after break type 2 or a stop after type 8.
    switch (lastRead_) {
    case ReadOutcome::None: fuzz_fail("a read call that does not read");
    case ReadOutcome::Failed:
        FUZZ_CHECK(result == PdfiFailed);
        FUZZ_CHECK(!errorRegistered_ || lastOutputId_ == SoRtnErrorId);
        break;
    case ReadOutcome::End:
        FUZZ_CHECK(result == PdfiEndOfData);
        FUZZ_CHECK(!breakRegistered_ || (lastOutputId_ == SoRtnBreakId && lastBreakType_ == PdfiBreakEnd));
        break;
    // A line went out, so the call may end in just one way: a break that was of the end type or
    // was answered with a stop.
    default:
        FUZZ_CHECK(result == PdfiOk);
        FUZZ_CHECK(!breakRegistered_ || (lastOutputId_ == SoRtnBreakId && callEnded_));
        break;
    }
}

// Refreshes the expected offset, which changes only here, in open and when a position is set.
// Reading lines moves line_ alone, so the two can differ until the next tell.
void StreamCase::tell()
{
    FUZZ_CHECK(module_.streamTell(&handle_.stream, proc_) == 0);
    // The offset of line `line` in the record's own line size, all in
    // wrapping 32-bit arithmetic.
    ImageDictInfo info;
    // Uses the bytes that reached the module rather than record_, since a short or failed delivery
    // replaces just the front of the module's copy.
    std::memcpy(&info, moduleInfo_, sizeof info);
    const uint32_t n = info.imageMask != 0 ? 1u : info.components & 0xFFu;
    const uint32_t bits = uint32_t{info.bitsPerComponent} * n * info.width;
    offset_ = line_ * ((bits >> 3) + ((bits & 7u) != 0 ? 1u : 0u));
}

// Saves and restores the position and section blocks through buffers of exactly their size, so
// that an access past the end runs into the guard. A block restored before it was ever saved is
// all zero.
void StreamCase::copy_blocks(uint8_t op)
{
    switch (op) {
    case 7: {
        GuardedBuffer dest(sizeof savedPosition_);
        module_.getData(dest.data(), proc_);
        std::memcpy(savedPosition_, dest.data(), sizeof savedPosition_);
        PositionData position;
        std::memcpy(&position, savedPosition_, sizeof position);
        if (linesRegistered_)
            FUZZ_CHECK(position.line == line_ && position.offset == offset_);
        break;
    }
    case 8: {
        // A saved position, or any eight bytes.
        GuardedBuffer src(sizeof savedPosition_);
        if ((in_.byte() & 1u) != 0)
            in_.bytes(src.data(), src.size());
        else
            std::memcpy(src.data(), savedPosition_, sizeof savedPosition_);
        module_.setData(src.data(), proc_);
        PositionData position;
        std::memcpy(&position, src.data(), sizeof position);
        // The line may now be any 32-bit value, even past the height. Mask rows are zero beyond
        // the mask, and the end of the image is met only if the index later equals the height.
        line_ = position.line;
        offset_ = position.offset;
        break;
    }
    // line_ and offset_ stay untouched, so if the seek moved the position, the next saved position
    // would differ from them.
    case 9: FUZZ_CHECK(module_.streamSeek(&handle_.stream, proc_) == 0); break;
    case 10: {
        GuardedBuffer dest(sizeof savedSection_);
        module_.getSectionData(dest.data(), proc_);
        std::memcpy(savedSection_, dest.data(), sizeof savedSection_);
        break;
    }
    default: {
        // The saved block with some bytes changed, or any 36 bytes.
        GuardedBuffer src(sizeof savedSection_);
        std::memcpy(src.data(), savedSection_, sizeof savedSection_);
        const uint8_t how = in_.byte();
        if ((how & 1u) != 0) {
            in_.bytes(src.data(), src.size());
        } else {
            // The top three bits of the choice give 0 to 7 changes: 0xA2 has its low bit clear and
            // changes 5 bytes.
            for (uint8_t n = how >> 5; n != 0; --n) {
                const std::size_t at = in_.byte() % sizeof savedSection_;
                src.data()[at] = in_.byte();
            }
        }
        module_.setSectionData(src.data(), proc_);
        sectionDataChanged_ = true;
        // The model cannot know what the new block says, so line content is not compared until a
        // section obtains buffers again.
        modelActive_ = false;
        break;
    }
    }
}

// Each item has a fixed answer size, and the buffer has exactly that size. Only the low 16 bits of
// the item count, so 65537 is answered like item 1, while 0 and 14 are unknown: they get an empty
// buffer and a result of 0 in the low 16 bits.
void StreamCase::query_info()
{
    static const uint32_t kItems[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 14, 65537};
    const uint32_t item = in_.pick(kItems);
    std::size_t bytes = 0;
    switch (item & 0xFFFFu) {
    case 8: bytes = 12; break;
    case 9: bytes = 9; break;
    case 12:
    case 13: bytes = 4; break;
    default: bytes = (item & 0xFFFFu) >= 1 && (item & 0xFFFFu) <= 13 ? 2 : 0; break;
    }
    GuardedBuffer dest(bytes);
    const int32_t result = module_.getInfo(dest.data(), item);
    FUZZ_CHECK((result & 0xFFFF) == (bytes != 0 ? 1 : 0));
}

void StreamCase::fetch_routines()
{
    // Slots past the version are left as the host had them.
    GuardedBuffer table(PdfiRoutineTableSlots * sizeof(void *));
    void **slots = reinterpret_cast<void **>(table.data());
    const uint32_t version = in_.u32();
    FUZZ_CHECK(module_.getRtns(slots, version) == slots);
}

// Draws the host's reply to one read. Eleven of sixteen replies are complete; the rest are an end
// without bytes, an end with bytes, a count that may fall short, or any result with any count.
StreamCase::Answer StreamCase::answer(uint32_t size, bool endWhenEmpty)
{
    // An empty input ends line reads only; the record and the mask are still answered, so a
    // section started with the last bytes can go through.
    if (reads_ >= kStreamCaseReadLimit || (endWhenEmpty && in_.empty()))
        return {PdfiEndOfData, 0, 0};
    const uint8_t kind = in_.byte();
    if (kind < 176) {
        // The full request; a result of 65536 has low 16 bits 0.
        return {kind % 16 == 15 ? 0x10000 : 0, size, size};
    }
    switch (kind % 4) {
    case 0: return {PdfiEndOfData, 0, 0};
    case 1: {
        // End of data with some bytes, possibly more than were asked.
        const uint32_t count = in_.small_u32(size != 0 ? size : 1);
        // The low 16 bits of 0x7FFFFFF7 are -9 as a signed number, the same as PdfiEndOfData, so
        // both forms must be treated alike.
        const int32_t result = (kind & 4u) != 0 ? PdfiEndOfData : static_cast<int32_t>(0x7FFFFFF7);
        return {result, count, count < size ? count : size};
    }
    case 2: {
        const uint32_t count = in_.small_u32(size);
        return {0, count, count < size ? count : size};
    }
    default: {
        const int32_t result = static_cast<int32_t>(in_.u32());
        // The count told to the module may be far larger than the request, but the bytes written
        // stay within its buffer.
        const uint32_t count = in_.u32();
        return {result, count, count < size ? count : size};
    }
    }
}

// Answers the module's three kinds of request. The value in count is the request code on entry and
// the number of bytes on return, so it has to be read before it is overwritten.
int32_t StreamCase::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    ++hostCalls_;
    ++reads_;
    FUZZ_CHECK(buffer != nullptr && count != nullptr);
    const uint32_t request = *count;
    Answer reply{};
    if (request == ReadImageInfo) {
        FUZZ_CHECK(inSection_ && size == sizeof(ImageDictInfo));
        reply = answer(size, false);
        // A reply that does not fill the record brings input bytes in place of the record's front.
        if (reply.write == size)
            std::memcpy(buffer, &record_->info, sizeof record_->info);
        else
            host_bytes(buffer, reply.write);
        // Only the delivered front is replaced; the rest keeps what an earlier section left there,
        // or zeros after an open.
        std::memcpy(moduleInfo_, buffer, reply.write);
        recordDelivered_ = (reply.result & 0xFFFF) == 0 && reply.count == size;
    } else if (request == ReadImageMask) {
        FUZZ_CHECK(inSection_ && record_->info.maskKind == MaskKindExplicit);
        FUZZ_CHECK(size == record_->sizes.mask);
        maskRequested_ = true;
        reply = answer(size, false);
        host_bytes(buffer, reply.write);
        // The buffers are there: the mask read lands in them.
        const Sizes &sizes = record_->sizes;
        // Fresh buffers are zero, so the model starts here and then takes the mask bytes, even if
        // the reply turns out to be a failure. section relies on this and does not start it again.
        model_.start(record_->info, sizes.sample, sizes.output, sizes.maskRow, sizes.mask);
        model_.host_wrote_mask(static_cast<const uint8_t *>(buffer), reply.write);
        maskDelivered_ = (reply.result & 0xFFFF) == 0 && reply.count == size;
    } else {
        FUZZ_CHECK(request == ReadScanLine && inRead_ && held_);
        // Never more than the held sample line, whatever the section block
        // was made to say.
        FUZZ_CHECK(size <= heldSizes_.sample);
        if (!sectionDataChanged_)
            FUZZ_CHECK(size == heldSizes_.sample);
        // No read once the call has ended: after a failed read, the end
        // of the data, the image's last line or a stop.
        FUZZ_CHECK(!callEnded_);
        reply = answer(size, true);
        host_bytes(buffer, reply.write);
        // Only the low 16 bits decide, taken as signed: 0x10000 counts as success and 0xFFF7 as
        // -9. Success with a count other than the request is a failed read.
        const int16_t r = static_cast<int16_t>(static_cast<uint32_t>(reply.result) & 0xFFFFu);
        if (r == 0 && reply.count == size)
            lastRead_ = ReadOutcome::Full;
        else if (r == PdfiEndOfData)
            lastRead_ = reply.count == 0 ? ReadOutcome::End : ReadOutcome::EndWithBytes;
        else
            lastRead_ = ReadOutcome::Failed;
        callEnded_ = lastRead_ == ReadOutcome::Failed || lastRead_ == ReadOutcome::End;
        lastOutputId_ = 0;
        // The bytes are in the module's sample line whatever the outcome, so the model must take
        // them after a failed read too.
        model_.host_wrote_sample(static_cast<const uint8_t *>(buffer), reply.write);
    }
    *count = reply.count;
    return reply.result;
}

int32_t StreamCase::onSeek(uint32_t mode, uint32_t offset)
{
    ++hostCalls_;
    FUZZ_CHECK(mode == SeekSampleData);
    // Outside a section the offset is not checked; within one, the last seek must have gone to 0.
    if (inSection_)
        rewound_ = offset == 0;
    return static_cast<int32_t>(in_.byte()) - 128; // never looked at
}

int32_t StreamCase::onControl(uint32_t code, uint32_t argument, uint32_t flag)
{
    ++hostCalls_;
    FUZZ_CHECK(code == ControlOpenImage && argument == 0 && flag == 1);
    return controlResult_;
}

// The module must hand back unchanged the two words that the host registered with its routines.
void StreamCase::on_output(uint32_t user1, uint32_t user2)
{
    FUZZ_CHECK(user1 == user1_ && user2 == user2_);
    ++hostCalls_;
    if (inSection_)
        ++outputsInSection_;
}

// Checks when a break may come, then picks the host's answer. A break follows either a delivered
// line or an empty end of data, and the second kind must be of the end type.
int32_t StreamCase::on_break(uint32_t type, uint32_t zero)
{
    FUZZ_CHECK(inRead_ && (type == PdfiBreakLine || type == PdfiBreakEnd) && zero == 0);
    // The end of the data is answered by break type 2 alone, once.
    if (callEnded_)
        FUZZ_CHECK(lastRead_ == ReadOutcome::End && type == PdfiBreakEnd && lastOutputId_ == 0);
    const bool afterLine = lastRead_ == ReadOutcome::Full || lastRead_ == ReadOutcome::EndWithBytes;
    FUZZ_CHECK(afterLine || (lastRead_ == ReadOutcome::End && type == PdfiBreakEnd));
    if (afterLine && linesRegistered_) {
        // One line went out since the read; the end of the image is the
        // line index reaching the height exactly.
        FUZZ_CHECK(lastOutputId_ == SoRtnScanLineId || lastOutputId_ == SoRtnScanLineWithMaskId);
        // on_line has already advanced line_, so on the last line of a 5-line image it is 5 here
        // and the type must be the end.
        FUZZ_CHECK((type == PdfiBreakEnd) == (line_ == heldInfo_.height));
    }
    lastOutputId_ = SoRtnBreakId;
    lastBreakType_ = type;
    static const int32_t kAnswers[] = {0, 0, 0, 0, 0, 1, 65537, 2, 0x10000, -1};
    // The module must take the low 16 bits of the answer, so 65537 has to act like 1 and 0x10000
    // like 0.
    const int32_t answer = reads_ >= kStreamCaseReadLimit ? PdfiBreakStop : in_.pick(kAnswers);
    callEnded_ = type == PdfiBreakEnd || (answer & 0xFFFF) == PdfiBreakStop;
    return answer;
}

void StreamCase::on_section_type(uint32_t four, uint32_t zero1, uint32_t zero2)
{
    FUZZ_CHECK(inSection_ && !sectionTypeSent_ && four == 4 && zero1 == 0 && zero2 == 0);
    sectionTypeSent_ = true;
}

void StreamCase::on_error(uint32_t code)
{
    FUZZ_CHECK(inRead_ && code == PdfiErrorReadFailed && lastRead_ == ReadOutcome::Failed);
    FUZZ_CHECK(lastOutputId_ != SoRtnErrorId); // once per failed read
    lastOutputId_ = SoRtnErrorId;
}

// The header must describe a band one line high and as wide as the image.
void StreamCase::on_header(const BitmapHeader *header)
{
    FUZZ_CHECK(inSection_ && !headerSent_ && header != nullptr);
    BitmapHeader words;
    std::memcpy(&words, header, sizeof words);
    const ImageDictInfo &info = record_->info;
    FUZZ_CHECK(words.headerSize == sizeof(BitmapHeader) && words.width == info.width &&
               words.height == info.height && words.lineWidth == info.width &&
               words.lineHeight == 1 && words.reservedOne == 1);
    // Stencils are announced with 8 bits because each pixel is delivered as a whole byte.
    FUZZ_CHECK(words.bitsPerPixel == (info.imageMask != 0 ? 8u : record_->sizes.bitsPerPixel));
    headerSent_ = true;
}

void StreamCase::on_palette_start()
{
    // With one of the three palette routines left out the host sees only part of the sequence, so
    // its order cannot be checked.
    if (!paletteRegistered_)
        return;
    FUZZ_CHECK(inSection_ && (headerSent_ || !headerRegistered_) && !inPalette_ &&
               family_of(&record_->info.colorSpace) == FamilyIndexed);
    inPalette_ = true;
    paletteEntries_ = 0;
    ++counts_.palettes;
}

void StreamCase::on_palette_entry(int32_t red, int32_t green, int32_t blue)
{
    // Each colour arrives as the value of a signed byte; this is checked even when the palette
    // order is not.
    for (int32_t v : {red, green, blue})
        FUZZ_CHECK(v >= -128 && v <= 127);
    if (!paletteRegistered_)
        return;
    FUZZ_CHECK(inPalette_);
    ++paletteEntries_;
    // Both limits hold: a record that claims 300 entries may announce 256 at most.
    FUZZ_CHECK(paletteEntries_ <= kMaxPaletteEntries &&
               paletteEntries_ <= record_->info.colorSpace.u.indexed.paletteCount);
}

void StreamCase::on_palette_end()
{
    if (!paletteRegistered_)
        return;
    FUZZ_CHECK(inPalette_);
    inPalette_ = false;
}

// Checks one delivered line: that a read brought bytes for it, that no other line came since that
// read, and that its content matches the model.
void StreamCase::on_line(const uint8_t *line, const uint8_t *maskRow, bool withMask, uint32_t one)
{
    FUZZ_CHECK(inRead_ && held_ && line != nullptr);
    // One line per read that brought bytes, nothing after a failed read.
    FUZZ_CHECK(lastRead_ == ReadOutcome::Full || lastRead_ == ReadOutcome::EndWithBytes);
    FUZZ_CHECK(lastOutputId_ != SoRtnScanLineId && lastOutputId_ != SoRtnScanLineWithMaskId);
    lastOutputId_ = withMask ? SoRtnScanLineWithMaskId : SoRtnScanLineId;
    FUZZ_CHECK(withMask == (heldInfo_.maskKind == MaskKindExplicit));
    ++counts_.lines;
    // Reads every byte of the expected length, so that a buffer shorter than that is noticed even
    // when the model is off.
    touch(line, heldSizes_.output);
    if (heldInfo_.imageMask != 0) {
        for (uint64_t i = 0; i < heldSizes_.output; ++i)
            FUZZ_CHECK(line[i] <= 1);
    }
    if (withMask) {
        FUZZ_CHECK(maskRow != nullptr && one == 1);
        ++counts_.maskRows;
        touch(maskRow, heldSizes_.maskRow);
    }
    if (modelActive_) {
        // Must run once for each line, because form decodes the model's sample line in place and a
        // second run would decode it twice. It takes the index before the increment.
        model_.form(line_);
        FUZZ_CHECK(holds(line, model_.output()));
        if (withMask)
            FUZZ_CHECK(holds(maskRow, model_.maskRow()));
    }
    ++line_;
}

// For 100 bytes, 24 come from the input and byte 30 repeats byte 6. With n at 0 the loop is not
// entered, so there is no division by zero.
void StreamCase::host_bytes(void *buffer, uint32_t n)
{
    // A few bytes of the input, repeated: long lines cost little input.
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t taken = n < kHostBytesTaken ? n : kHostBytesTaken;
    in_.bytes(out, taken);
    for (uint32_t i = taken; i < n; ++i)
        out[i] = out[i % taken];
}

void StreamCase::touch(const uint8_t *bytes, uint64_t n)
{
    uint8_t sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    sink_ = static_cast<uint8_t>(sink_ + sum);
}

// ----------------------------------------------------------- records

void StreamCase::fill_calibration(CalibrationInfo *cal, bool lab)
{
    // Mostly a plausible calibration with a few values changed, so that
    // random bytes still reach the arithmetic past the first limits.
    const double d65[3] = {0.9505, 1.0, 1.089};
    // The changes come last, so they can hit any of the values set before, the Lab range included.
    std::memcpy(cal->whitePoint, d65, sizeof d65);
    cal->gamma[0] = cal->gamma[1] = cal->gamma[2] = 2.2;
    const double identity[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                                0.1192, 0.1805, 0.0722, 0.9505};
    std::memcpy(cal->matrix, identity, sizeof identity);
    if (lab)
        PdfiSetLabRange(cal, -128.0, 127.0, -128.0, 127.0);
    // The record's doubles lie on 4-byte boundaries: store through memcpy.
    uint8_t *fields = reinterpret_cast<uint8_t *>(cal);
    const uint8_t changes = in_.byte() % 8;
    for (uint8_t n = 0; n < changes; ++n) {
        // Counts in doubles from the start of the block, so 18 must not exceed the number of
        // doubles CalibrationInfo holds.
        const uint8_t at = in_.byte() % 18;
        const double value = in_.interesting_double();
        std::memcpy(fields + at * sizeof(double), &value, sizeof value);
    }
}

// Builds a colour space that does not depend on old memory content: it is cleared first, and an
// Indexed space at the top level stays without base and lookup until attach_indexed sets them.
void StreamCase::fill_space(ColorSpaceInfo *space, bool asBase)
{
    static const uint32_t kFamilies[] = {
        FamilyDeviceRGB, FamilyDeviceGray, FamilyDeviceCMYK, FamilyCalRGB, FamilyCalGray,
        FamilyLab, FamilyICCBased, FamilyRefusedBase, FamilyOther, FamilyIndexed, 0, 300,
    };
    std::memset(space, 0, sizeof *space);
    space->family = in_.pick(kFamilies);
    switch (space->family) {
    case FamilyICCBased: {
        // Counts 1, 3 and 4 turn into device families; the others leave the space ICCBased.
        static const int16_t kCounts[] = {1, 3, 4, 2, 0, -1, 5};
        space->u.iccComponents = in_.pick(kCounts);
        break;
    }
    case FamilyCalRGB:
    case FamilyCalGray:
    case FamilyLab: fill_calibration(&space->u.calibration, space->family == FamilyLab); break;
    case FamilyIndexed:
        if (asBase) {
            // A base that is itself Indexed: the module must not follow it.
            PdfiSetIndexedBase(space, reinterpret_cast<ColorSpaceInfo *>(uintptr_t{16}));
            PdfiSetIndexedLookup(space, reinterpret_cast<const uint8_t *>(uintptr_t{32}));
            space->u.indexed.paletteCount = 4;
        }
        break;
    default: break;
    }
}

// Builds a record that is likely to be accepted, with odd values mixed in. The colour space must
// be filled before the component count, which is derived from it in five of eight cases.
void StreamCase::fill_record(ImageDictInfo *info)
{
    static const uint16_t kMaskKinds[] = {0, 0, 0, MaskKindExplicit, MaskKindExplicit,
                                          MaskKindColorKey, 0x0111};
    static const uint16_t kDepths[] = {8, 8, 8, 1, 1, 2, 4, 16, 0, 3, 12, 32};
    static const uint16_t kComponents[] = {1, 3, 4, 0, 2, 5, 0x0101};
    static const uint8_t kMaskDepths[] = {1, 1, 8, 2, 4, 16, 0};
    static const uint8_t kMaskComponents[] = {1, 1, 1, 0, 3};
    // 256 is a set flag whose low byte is 0, so a test of the low byte alone would miss it.
    static const uint16_t kFlags[] = {0, 0, 0, 1, 256};
    static const uint16_t kTwoFlags[] = {0, 1};

    std::memset(info, 0, sizeof *info);
    info->maskKind = in_.pick(kMaskKinds);
    in_.bytes(info->reserved0, sizeof info->reserved0);
    fill_space(&info->colorSpace, false);
    info->bitsPerComponent = in_.pick(kDepths);
    info->components = in_.byte() < 160 ? static_cast<uint16_t>(natural_components(info->colorSpace))
                                         : in_.pick(kComponents);
    info->width = in_.small_u32(48);
    info->height = in_.small_u32(48);
    if (info->maskKind == MaskKindExplicit) {
        info->maskBitsPerComponent = in_.pick(kMaskDepths);
        info->maskComponents = in_.pick(kMaskComponents);
        info->maskWidth = in_.byte() < 128 ? info->width : in_.small_u32(48);
        info->maskHeight = in_.byte() < 128 ? info->height : in_.small_u32(48);
    }
    info->imageMask = in_.pick(kFlags);
    // About half of the stencils become regular ones with 1 bit and one component; the others keep
    // the depth and count drawn above.
    if (info->imageMask != 0 && in_.byte() < 128) {
        info->bitsPerComponent = 1;
        info->components = 1;
    }
    info->hasDecode = in_.pick(kFlags);
    info->extraFlag = in_.pick(kTwoFlags);
    info->keyColor = in_.u32();
    if (info->hasDecode != 0) {
        const uint8_t inverted = in_.byte();
        for (int k = 0; k < 4; ++k) {
            // The low four bits each swap one pair: 5 inverts pairs 0 and 2 and leaves 1 and 3 at
            // 0 to 1.
            const bool invert = (inverted >> k & 1u) != 0;
            info->decode[2 * k] = invert ? 1.0 : 0.0;
            info->decode[2 * k + 1] = invert ? 0.0 : 1.0;
        }
        const uint8_t changes = in_.byte() % 4;
        for (uint8_t n = 0; n < changes; ++n)
            info->decode[in_.byte() % 8] = in_.interesting_double();
    }
}

// Gives an Indexed record its base and palette bytes, either of which is missing now and then so
// that the refusals are exercised.
void StreamCase::attach_indexed(HostRecord *record)
{
    ColorSpaceInfo *space = &record->info.colorSpace;
    ColorSpaceInfo *base = nullptr;
    const uint8_t baseChoice = in_.byte();
    if (baseChoice >= 8) {
        // Any alignment: the host's records need not be aligned.
        const std::size_t shift = baseChoice & 3u;
        record->baseMemory = GuardedBuffer(sizeof(ColorSpaceInfo) + shift);
        ColorSpaceInfo baseRecord;
        fill_space(&baseRecord, true);
        std::memcpy(record->baseMemory.data() + shift, &baseRecord, sizeof baseRecord);
        base = reinterpret_cast<ColorSpaceInfo *>(record->baseMemory.data() + shift);
    }
    static const uint16_t kCounts[] = {2, 4, 16, 256, 0, 1, 3, 255, 300};
    if ((in_.byte() & 1u) != 0)
        space->u.indexed.paletteCount = in_.pick(kCounts);
    const uint8_t *lookup = nullptr;
    if (in_.byte() >= 8) {
        // Exactly the entries the module may read, right before the guard.
        const uint32_t entries = space->u.indexed.paletteCount < kMaxPaletteEntries
                                     ? space->u.indexed.paletteCount
                                     : kMaxPaletteEntries;
        // The base is taken as the module will treat it, after the ICCBased rewrite, since that
        // sets the length of an entry. Without a base the lookup is empty.
        const uint32_t entryBytes = base != nullptr ? lookup_entry_bytes(family_after_rewrite(base)) : 0;
        record->lookupMemory = GuardedBuffer(std::size_t{entries} * entryBytes);
        in_.bytes(record->lookupMemory.data(), record->lookupMemory.size());
        lookup = record->lookupMemory.data();
    }
    // Stored in every case, because a record made of raw input bytes would otherwise carry random
    // pointers here.
    PdfiSetIndexedBase(space, base);
    PdfiSetIndexedLookup(space, lookup);
}

// One record in eight is raw input bytes, and the others come from fill_record. The base and
// lookup must be attached before the sizes are worked out, because a missing one means a refusal.
std::unique_ptr<HostRecord> StreamCase::make_record()
{
    auto record = std::make_unique<HostRecord>();
    if (in_.byte() >= 224)
        in_.bytes(&record->info, sizeof record->info); // any 416 bytes
    else
        fill_record(&record->info);
    if (family_of(&record->info.colorSpace) == FamilyIndexed)
        attach_indexed(record.get());
    record->sizes = expected_sizes(record->info);
    const Sizes &s = record->sizes;
    // Refused records are handed over however large they claim to be, since the module must turn
    // them down before it obtains memory.
    record->oversized = !s.refused && (s.sample > kStreamCaseLineLimit || s.output > kStreamCaseLineLimit ||
                                       s.maskRow > kStreamCaseLineLimit || s.mask > kStreamCaseMaskLimit);
    return record;
}

} // namespace

void run_stream_case(const PdfiModule &module, const uint8_t *data, std::size_t size,
                     StreamCaseCounts *counts)
{
    StreamCase streamCase(module, data, size);
    streamCase.run();
    // Adds to the caller's totals rather than replacing them, so one counter can run over many
    // cases; null means no counts are wanted.
    if (counts != nullptr)
        streamCase.add_counts(counts);
}
