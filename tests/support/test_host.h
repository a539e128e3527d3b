// A scripted host for tests: a HostStream whose reads, seeks and control
// answers are scripted, and recording output routines for every id the
// module calls.  Every call the module makes, to the stream or to an output
// routine, lands in one ordered log.
#ifndef PDFI_TESTS_SUPPORT_TEST_HOST_H
#define PDFI_TESTS_SUPPORT_TEST_HOST_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "module_loader.h"

enum class CallKind { Read, Seek, Control, Tell, Output };

struct HostCall {
    CallKind kind = CallKind::Output;
    int32_t id = 0;              // output routine id (Output only)
    std::vector<uint32_t> args;  // Read: request, size.  Seek: mode, offset.
                                 // Control: code, argument, flag.
                                 // Output: the routine's word arguments (pointers left out).
    std::vector<uint8_t> data;   // header, line or the bytes a read delivered
    std::vector<uint8_t> mask;   // mask row beside a line
    const void *pointer = nullptr;  // buffer or line address the module passed
    uint32_t user1 = 0;
    uint32_t user2 = 0;
};

// One scripted answer to a read request.
struct ScriptedRead {
    std::vector<uint8_t> bytes; // written to the buffer (at most the size asked)
    uint32_t count = 0;         // left in the count word
    int32_t result = 0;         // the routine's result
};
ScriptedRead read_ok(std::vector<uint8_t> bytes);              // result 0, full count
ScriptedRead read_end(std::vector<uint8_t> bytes = {});        // result -9
ScriptedRead read_answer(std::vector<uint8_t> bytes, uint32_t count, int32_t result);

// Scripted answers on the data handle, and every output routine recorded
// with the user words it arrived with.
class TestHost : public HostOutput, public HostData {
public:
    TestHost();
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    HostStream *stream() { return &handle_.stream; }

    // Registers every output routine the module calls (after VwLocalUp) and
    // sets the user words to this host's address, split in two.
    void attach(const PdfiModule &module, PdfiProc *proc);
    uint32_t user1() const { return userWords().user1; }
    uint32_t user2() const { return userWords().user2; }

    // Reads: scripted answers first, in order; when they run out, requests
    // are served from the fields below.
    std::deque<ScriptedRead> reads;
    std::vector<uint8_t> imageInfo;   // ReadImageInfo: delivered whole, result 0
    std::vector<uint8_t> maskData;    // ReadImageMask: as much as asked, result 0
    std::vector<uint8_t> sampleData;  // ReadScanLine: from the seek position;
                                      // a short or empty rest answers -9
    uint32_t samplePosition = 0;
    int32_t controlResult = 0;

    // Break answers in order; then defaultBreak.
    std::deque<int32_t> breakAnswers;
    int32_t defaultBreak = 0;

    // Bytes of each delivered line and mask row to record: 0 takes the line
    // size from the last bitmap header (bits per pixel x width, rounded up).
    uint32_t lineBytes = 0;
    uint32_t maskRowBytes = 0;

    std::vector<HostCall> calls;
    BitmapHeader header{};
    bool haveHeader = false;

    // What the output routines received, in short.
    std::vector<HostCall> outputs() const;
    std::vector<int32_t> outputIds() const;
    std::vector<std::vector<uint8_t>> lines() const;
    std::vector<std::vector<int32_t>> paletteEntries() const;
    std::vector<uint32_t> breakTypes() const;
    // One line of text per call, for failure messages.
    std::string describe() const;

    void clearCalls() { calls.clear(); }

private:
    int32_t onRead(void *buffer, uint32_t size, uint32_t *count) override;
    int32_t onSeek(uint32_t mode, uint32_t offset) override;
    int32_t onTell(uint32_t *position) override;
    int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) override;

    int32_t soBreak(uint32_t type, uint32_t zero, HostUserWords user) override;
    int32_t soSectionType(uint32_t four, uint32_t zero1, uint32_t zero2,
                          HostUserWords user) override;
    int32_t soError(uint32_t code, HostUserWords user) override;
    int32_t soBitmapHeader(const BitmapHeader *header, HostUserWords user) override;
    int32_t soPaletteStart(HostUserWords user) override;
    int32_t soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords user) override;
    int32_t soPaletteEnd(HostUserWords user) override;
    int32_t soScanLine(const uint8_t *line, HostUserWords user) override;
    int32_t soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                               HostUserWords user) override;

    void record(HostCall call);
    uint32_t currentLineBytes() const;
    int32_t nextBreakAnswer();

    HostStreamRecord handle_;
};

// An image description record with the usual fields set; the rest zero.
ImageDictInfo make_image_info(uint32_t family, uint16_t bitsPerComponent, uint16_t components,
                              uint32_t width, uint32_t height);
// The same record with an explicit mask (kind 17) of the given shape.
ImageDictInfo with_explicit_mask(ImageDictInfo info, uint8_t bitsPerComponent, uint8_t components,
                                 uint32_t width, uint32_t height);
std::vector<uint8_t> record_bytes(const ImageDictInfo &info);

#endif
