#include "test_host.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

TestHost *host_of(HostStream *stream)
{
    return reinterpret_cast<TestHostHandle *>(stream)->owner;
}

int32_t stream_close(HostStream *) { return 0; }

int32_t stream_read(HostStream *stream, void *buffer, uint32_t size, uint32_t *count)
{
    return host_of(stream)->onRead(buffer, size, count);
}

int32_t stream_seek(HostStream *stream, uint32_t mode, uint32_t offset)
{
    return host_of(stream)->onSeek(mode, offset);
}

int32_t stream_tell(HostStream *stream, uint32_t *position)
{
    return host_of(stream)->onTell(position);
}

int32_t stream_control(HostStream *stream, uint32_t code, uint32_t argument, uint32_t flag)
{
    return host_of(stream)->onControl(code, argument, flag);
}

HostCall output_call(int32_t id, std::vector<uint32_t> args, uint32_t user1, uint32_t user2)
{
    HostCall call;
    call.kind = CallKind::Output;
    call.id = id;
    call.args = std::move(args);
    call.user1 = user1;
    call.user2 = user2;
    return call;
}

int32_t so_break(uint32_t type, uint32_t zero, uint32_t user1, uint32_t user2)
{
    TestHost *host = test_host_from_user(user1, user2);
    host->record(output_call(SoRtnBreakId, {type, zero}, user1, user2));
    return host->nextBreakAnswer();
}

int32_t so_section_type(uint32_t four, uint32_t zero1, uint32_t zero2, uint32_t user1, uint32_t user2)
{
    test_host_from_user(user1, user2)->record(
        output_call(SoRtnSectionTypeId, {four, zero1, zero2}, user1, user2));
    return 0;
}

int32_t so_error(uint32_t code, uint32_t user1, uint32_t user2)
{
    test_host_from_user(user1, user2)->record(output_call(SoRtnErrorId, {code}, user1, user2));
    return 0;
}

int32_t so_bitmap_header(const BitmapHeader *header, uint32_t user1, uint32_t user2)
{
    TestHost *host = test_host_from_user(user1, user2);
    HostCall call = output_call(SoRtnBitmapHeaderId, {}, user1, user2);
    call.pointer = header;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(header);
    call.args.assign(words, words + 13);
    call.data.assign(reinterpret_cast<const uint8_t *>(header),
                     reinterpret_cast<const uint8_t *>(header) + sizeof(BitmapHeader));
    host->header = *header;
    host->haveHeader = true;
    host->record(std::move(call));
    return 0;
}

int32_t so_palette_start(uint32_t user1, uint32_t user2)
{
    test_host_from_user(user1, user2)->record(output_call(SoRtnPaletteStartId, {}, user1, user2));
    return 0;
}

int32_t so_palette_entry(int32_t red, int32_t green, int32_t blue, uint32_t user1, uint32_t user2)
{
    test_host_from_user(user1, user2)->record(output_call(
        SoRtnPaletteEntryId,
        {static_cast<uint32_t>(red), static_cast<uint32_t>(green), static_cast<uint32_t>(blue)},
        user1, user2));
    return 0;
}

int32_t so_palette_end(uint32_t user1, uint32_t user2)
{
    test_host_from_user(user1, user2)->record(output_call(SoRtnPaletteEndId, {}, user1, user2));
    return 0;
}

int32_t so_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2)
{
    TestHost *host = test_host_from_user(user1, user2);
    HostCall call = output_call(SoRtnScanLineId, {}, user1, user2);
    call.pointer = line;
    call.data.assign(line, line + host->currentLineBytes());
    host->record(std::move(call));
    return 0;
}

int32_t so_scan_line_with_mask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                               uint32_t user1, uint32_t user2)
{
    TestHost *host = test_host_from_user(user1, user2);
    HostCall call = output_call(SoRtnScanLineWithMaskId, {one}, user1, user2);
    call.pointer = line;
    call.data.assign(line, line + host->currentLineBytes());
    call.mask.assign(maskRow, maskRow + host->maskRowBytes);
    host->record(std::move(call));
    return 0;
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
    ScriptedRead read = read_ok(std::move(bytes));
    read.result = PdfiEndOfData;
    return read;
}

ScriptedRead read_answer(std::vector<uint8_t> bytes, uint32_t count, int32_t result)
{
    ScriptedRead read;
    read.bytes = std::move(bytes);
    read.count = count;
    read.result = result;
    return read;
}

TestHost::TestHost()
{
    handle_.stream.close = &stream_close;
    handle_.stream.read = &stream_read;
    handle_.stream.unused2 = nullptr;
    handle_.stream.seek = &stream_seek;
    handle_.stream.tell = &stream_tell;
    handle_.stream.unused5 = nullptr;
    handle_.stream.control = &stream_control;
    handle_.owner = this;
}

uint32_t TestHost::user1() const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu);
}

uint32_t TestHost::user2() const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32);
}

TestHost *test_host_from_user(uint32_t user1, uint32_t user2)
{
    const uint64_t address = (static_cast<uint64_t>(user2) << 32) | user1;
    return reinterpret_cast<TestHost *>(static_cast<uintptr_t>(address));
}

void TestHost::attach(const PdfiModule &module, PdfiProc *proc)
{
    uint32_t unused = 0;
    module.localUp(0, &unused, proc);
    module.setSoRtn(SoRtnBreakId, reinterpret_cast<void *>(&so_break), proc);
    module.setSoRtn(SoRtnSectionTypeId, reinterpret_cast<void *>(&so_section_type), proc);
    module.setSoRtn(SoRtnErrorId, reinterpret_cast<void *>(&so_error), proc);
    module.setSoRtn(SoRtnBitmapHeaderId, reinterpret_cast<void *>(&so_bitmap_header), proc);
    module.setSoRtn(SoRtnPaletteStartId, reinterpret_cast<void *>(&so_palette_start), proc);
    module.setSoRtn(SoRtnPaletteEntryId, reinterpret_cast<void *>(&so_palette_entry), proc);
    module.setSoRtn(SoRtnPaletteEndId, reinterpret_cast<void *>(&so_palette_end), proc);
    module.setSoRtn(SoRtnScanLineId, reinterpret_cast<void *>(&so_scan_line), proc);
    module.setSoRtn(SoRtnScanLineWithMaskId, reinterpret_cast<void *>(&so_scan_line_with_mask), proc);
    module.setUser(user1(), user2(), proc);
}

int32_t TestHost::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    HostCall call;
    call.kind = CallKind::Read;
    call.args = {*count, size};
    call.pointer = buffer;
    const uint32_t request = *count;

    ScriptedRead answer;
    if (!reads.empty()) {
        answer = std::move(reads.front());
        reads.pop_front();
    } else if (request == ReadImageInfo && !imageInfo.empty()) {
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
        answer = n == size ? read_ok(std::move(bytes)) : read_end(std::move(bytes));
    } else {
        answer = read_end();
    }

    const std::size_t n = std::min<std::size_t>(answer.bytes.size(), size);
    if (n != 0)
        std::memcpy(buffer, answer.bytes.data(), n);
    *count = answer.count;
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
    if (lineBytes != 0 || !haveHeader)
        return lineBytes;
    const uint64_t bits = static_cast<uint64_t>(header.bitsPerPixel) * header.lineWidth;
    const uint64_t bytes = (bits + 7) / 8;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT64_C(1) << 26));
}

int32_t TestHost::nextBreakAnswer()
{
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
    info.maskKind = MaskKindExplicit;
    info.maskBitsPerComponent = bitsPerComponent;
    info.maskComponents = components;
    info.maskWidth = width;
    info.maskHeight = height;
    return info;
}

std::vector<uint8_t> record_bytes(const ImageDictInfo &info)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&info);
    return std::vector<uint8_t>(bytes, bytes + sizeof info);
}
