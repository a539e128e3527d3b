/*
 * Plays the host's side of the stream protocol from scripted answers and stored data, and logs
 * what the module does. Each stream callback and each output routine builds a HostCall and appends
 * it through record, so one list keeps the order across both kinds; the query methods then filter
 * that list. Two pieces of state tie calls together: the last bitmap header sizes the lines that
 * follow, and a seek sets the position that sample reads advance. A header must therefore come
 * before the lines unless lineBytes is set.
 */
#include "test_host.h"

#include "row_bytes.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

HostCall output_call(int32_t id, std::vector<uint32_t> args, HostUserWords user)
{
    // Pointer arguments are not handled here; the callers that have one add the address and the
    // bytes themselves.
    HostCall call;
    call.kind = CallKind::Output;
    call.id = id;
    call.args = std::move(args);
    call.user1 = user.user1;
    call.user2 = user.user2;
    return call;
}

const char *kind_name(CallKind kind)
{
    switch (kind) {
    case CallKind::Read: return "read";
    case CallKind::Seek: return "seek";
    case CallKind::Control: return "control";
    case CallKind::Tell: return "tell";
    case CallKind::Output: return "output";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

} // namespace

ScriptedRead read_ok(std::vector<uint8_t> bytes)
{
    ScriptedRead read;
    read.count = static_cast<uint32_t>(bytes.size());
    read.bytes = std::move(bytes);
    return read;
}

ScriptedRead read_end(std::vector<uint8_t> bytes)
{
    // Keeps the full count, so a last short piece can arrive together with the end result.
    ScriptedRead read = read_ok(std::move(bytes));
    read.result = PdfiEndOfData;
    return read;
}

ScriptedRead read_answer(std::vector<uint8_t> bytes, uint32_t count, int32_t result)
{
    // The count is independent of the bytes, so a test can announce more or fewer than it
    // delivers.
    ScriptedRead read;
    read.bytes = std::move(bytes);
    read.count = count;
    read.result = result;
    return read;
}

TestHost::TestHost()
{
    host_stream_init(&handle_, this);
}

void TestHost::attach(const PdfiModule &module, PdfiProc *proc)
{
    host_attach_output(module, proc, this);
}

int32_t TestHost::soBreak(uint32_t type, uint32_t zero, HostUserWords user)
{
    record(output_call(SoRtnBreakId, {type, zero}, user));
    return nextBreakAnswer();
}

int32_t TestHost::soSectionType(uint32_t four, uint32_t zero1, uint32_t zero2, HostUserWords user)
{
    record(output_call(SoRtnSectionTypeId, {four, zero1, zero2}, user));
    return 0;
}

int32_t TestHost::soError(uint32_t code, HostUserWords user)
{
    record(output_call(SoRtnErrorId, {code}, user));
    return 0;
}

int32_t TestHost::soBitmapHeader(const BitmapHeader *bitmapHeader, HostUserWords user)
{
    HostCall call = output_call(SoRtnBitmapHeaderId, {}, user);
    call.pointer = bitmapHeader;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(bitmapHeader);
    // Takes the first 52 bytes as 13 words, so BitmapHeader must be at least that long.
    call.args.assign(words, words + 13);
    call.data.assign(reinterpret_cast<const uint8_t *>(bitmapHeader),
                     reinterpret_cast<const uint8_t *>(bitmapHeader) + sizeof(BitmapHeader));
    // A copy, because currentLineBytes needs the header on later calls.
    header = *bitmapHeader;
    haveHeader = true;
    record(std::move(call));
    return 0;
}

int32_t TestHost::soPaletteStart(HostUserWords user)
{
    record(output_call(SoRtnPaletteStartId, {}, user));
    return 0;
}

int32_t TestHost::soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords user)
{
    record(output_call(
        SoRtnPaletteEntryId,
        {static_cast<uint32_t>(red), static_cast<uint32_t>(green), static_cast<uint32_t>(blue)},
        user));
    return 0;
}

int32_t TestHost::soPaletteEnd(HostUserWords user)
{
    record(output_call(SoRtnPaletteEndId, {}, user));
    return 0;
}

int32_t TestHost::soScanLine(const uint8_t *line, HostUserWords user)
{
    HostCall call = output_call(SoRtnScanLineId, {}, user);
    call.pointer = line;
    // The module's line must hold this many bytes; with no header and no lineBytes the size is 0
    // and nothing is copied.
    call.data.assign(line, line + currentLineBytes());
    record(std::move(call));
    return 0;
}

int32_t TestHost::soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                                     HostUserWords user)
{
    HostCall call = output_call(SoRtnScanLineWithMaskId, {one}, user);
    call.pointer = line;
    call.data.assign(line, line + currentLineBytes());
    // Unlike the line, the mask row has no size derived from the header: maskRowBytes 0 records an
    // empty mask.
    call.mask.assign(maskRow, maskRow + maskRowBytes);
    record(std::move(call));
    return 0;
}

int32_t TestHost::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    HostCall call;
    call.kind = CallKind::Read;
    call.args = {*count, size};
    call.pointer = buffer;
    // The count word is used both ways: it brings the request in and takes the delivered count
    // out, so the request is saved before it is overwritten.
    const uint32_t request = *count;

    ScriptedRead answer;
    // A scripted answer goes to the next read whatever it asks for, and leaves samplePosition
    // where it was.
    if (!reads.empty()) {
        answer = std::move(reads.front());
        reads.pop_front();
    } else if (request == ReadImageInfo && !imageInfo.empty()) {
        // The count tells the whole record even when the buffer is smaller; only the copy below is
        // cut to size.
        answer = read_ok(imageInfo);
    } else if (request == ReadImageMask && !maskData.empty()) {
        std::vector<uint8_t> bytes(maskData.begin(),
                                   maskData.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, maskData.size())));
        answer = read_ok(std::move(bytes));
    } else if (request == ReadScanLine && samplePosition < sampleData.size()) {
        const std::size_t rest = sampleData.size() - samplePosition;
        const std::size_t n = std::min<std::size_t>(size, rest);
        std::vector<uint8_t> bytes(sampleData.begin() + static_cast<std::ptrdiff_t>(samplePosition),
                                   sampleData.begin() + static_cast<std::ptrdiff_t>(samplePosition + n));
        samplePosition += static_cast<uint32_t>(n);
        // With 10 bytes of samples and reads of 4, the answers are 4, 4, then 2 with the end
        // result. With 8 bytes, both reads are full and a third one gets an empty end.
        answer = n == size ? read_ok(std::move(bytes)) : read_end(std::move(bytes));
    } else {
        answer = read_end();
    }

    // Limits the copy to the module's buffer, while the count stays as the answer gives it, even
    // when it is larger.
    const std::size_t n = std::min<std::size_t>(answer.bytes.size(), size);
    if (n != 0)
        std::memcpy(buffer, answer.bytes.data(), n);
    *count = answer.count;
    // Logs the bytes that were copied, not all that were scripted.
    call.data.assign(answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    record(std::move(call));
    return answer.result;
}

int32_t TestHost::onSeek(uint32_t mode, uint32_t offset)
{
    HostCall call;
    call.kind = CallKind::Seek;
    call.args = {mode, offset};
    record(std::move(call));
    // Other modes are only logged. An offset past the data is accepted, and the next unscripted
    // sample read then answers the end.
    if (mode == SeekSampleData)
        samplePosition = offset;
    return 0;
}

int32_t TestHost::onControl(uint32_t code, uint32_t argument, uint32_t flag)
{
    HostCall call;
    call.kind = CallKind::Control;
    call.args = {code, argument, flag};
    record(std::move(call));
    return controlResult;
}

int32_t TestHost::onTell(uint32_t *position)
{
    HostCall call;
    call.kind = CallKind::Tell;
    record(std::move(call));
    *position = samplePosition;
    return 0;
}

void TestHost::record(HostCall call)
{
    calls.push_back(std::move(call));
}

uint32_t TestHost::currentLineBytes() const
{
    // A set lineBytes wins over the header; before a header the result is 0.
    if (lineBytes != 0 || !haveHeader)
        return lineBytes;
    uint64_t bytes = 0;
    (void)row_bytes(header.lineWidth, header.bitsPerPixel, &bytes); // 32-bit factors
    // Capped at 64 MiB (67108864 bytes), which bounds the copy made for each line when a header
    // gives a huge width.
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT64_C(1) << 26));
}

int32_t TestHost::nextBreakAnswer()
{
    // Scripted answers are used up one by one; the default can be given any number of times.
    if (breakAnswers.empty())
        return defaultBreak;
    const int32_t answer = breakAnswers.front();
    breakAnswers.pop_front();
    return answer;
}

std::vector<HostCall> TestHost::outputs() const
{
    std::vector<HostCall> result;
    for (const HostCall &call : calls) {
        if (call.kind == CallKind::Output)
            result.push_back(call);
    }
    return result;
}

std::vector<int32_t> TestHost::outputIds() const
{
    std::vector<int32_t> ids;
    for (const HostCall &call : calls) {
        if (call.kind == CallKind::Output)
            ids.push_back(call.id);
    }
    return ids;
}

std::vector<std::vector<uint8_t>> TestHost::lines() const
{
    std::vector<std::vector<uint8_t>> result;
    for (const HostCall &call : calls) {
        if (call.kind == CallKind::Output &&
            (call.id == SoRtnScanLineId || call.id == SoRtnScanLineWithMaskId))
            result.push_back(call.data);
    }
    return result;
}

std::vector<std::vector<int32_t>> TestHost::paletteEntries() const
{
    std::vector<std::vector<int32_t>> result;
    for (const HostCall &call : calls) {
        // The log holds unsigned words; casting back restores negative components.
        if (call.kind == CallKind::Output && call.id == SoRtnPaletteEntryId)
            result.push_back({static_cast<int32_t>(call.args[0]), static_cast<int32_t>(call.args[1]),
                              static_cast<int32_t>(call.args[2])});
    }
    return result;
}

std::vector<uint32_t> TestHost::breakTypes() const
{
    std::vector<uint32_t> result;
    for (const HostCall &call : calls) {
        if (call.kind == CallKind::Output && call.id == SoRtnBreakId)
            result.push_back(call.args[0]);
    }
    return result;
}

std::string TestHost::describe() const
{
    std::ostringstream out;
    for (const HostCall &call : calls) {
        out << kind_name(call.kind);
        if (call.kind == CallKind::Output)
            out << ' ' << call.id;
        for (uint32_t arg : call.args)
            out << ' ' << arg;
        // Only the size of the data is shown; mask rows and user words do not appear in the text.
        if (!call.data.empty())
            out << " [" << call.data.size() << " bytes]";
        out << '\n';
    }
    return out.str();
}

ImageDictInfo make_image_info(uint32_t family, uint16_t bitsPerComponent, uint16_t components,
                              uint32_t width, uint32_t height)
{
    ImageDictInfo info;
    // Clears padding as well as fields, since record_bytes copies the raw object.
    std::memset(&info, 0, sizeof info);
    info.colorSpace.family = family;
    info.bitsPerComponent = bitsPerComponent;
    info.components = components;
    info.width = width;
    info.height = height;
    return info;
}

ImageDictInfo with_explicit_mask(ImageDictInfo info, uint8_t bitsPerComponent, uint8_t components,
                                 uint32_t width, uint32_t height)
{
    // Works on a copy, so the caller's record keeps its own mask fields.
    info.maskKind = MaskKindExplicit;
    info.maskBitsPerComponent = bitsPerComponent;
    info.maskComponents = components;
    info.maskWidth = width;
    info.maskHeight = height;
    return info;
}

std::vector<uint8_t> record_bytes(const ImageDictInfo &info)
{
    // The object's bytes as they lie in memory, ready to serve as imageInfo.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&info);
    return std::vector<uint8_t>(bytes, bytes + sizeof info);
}
