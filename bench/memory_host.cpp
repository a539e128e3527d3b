#include "memory_host.h"

#include <algorithm>
#include <cstring>

namespace {

MemoryHost *host_of(HostStream *stream)
{
    return reinterpret_cast<MemoryHostHandle *>(stream)->owner;
}

int32_t stream_close(HostStream *) { return 0; }

int32_t stream_read(HostStream *stream, void *buffer, uint32_t size, uint32_t *count)
{
    return host_of(stream)->onRead(buffer, size, count);
}

int32_t stream_seek(HostStream *stream, uint32_t mode, uint32_t offset)
{
    if (mode == SeekSampleData)
        host_of(stream)->position = offset;
    return 0;
}

int32_t stream_tell(HostStream *stream, uint32_t *position)
{
    *position = host_of(stream)->position;
    return 0;
}

int32_t stream_control(HostStream *, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t so_break(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t so_quiet(uint32_t, uint32_t) { return 0; }
int32_t so_section_type(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t so_error(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t so_bitmap_header(const BitmapHeader *, uint32_t, uint32_t) { return 0; }
int32_t so_palette_entry(int32_t, int32_t, int32_t, uint32_t, uint32_t) { return 0; }

int32_t so_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2)
{
    MemoryHost *host = memory_host_from_user(user1, user2);
    if (host->linesSeen < host->bitmap.size() / host->lineBytes)
        std::memcpy(host->bitmap.data() + std::size_t{host->linesSeen} * host->lineBytes, line,
                    host->lineBytes);
    ++host->linesSeen;
    return 0;
}

int32_t so_scan_line_with_mask(const uint8_t *line, const uint8_t *, uint32_t, uint32_t user1,
                               uint32_t user2)
{
    return so_scan_line(line, user1, user2);
}

template <typename Fn> void *as_routine(Fn fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

MemoryHost::MemoryHost()
{
    std::memset(&handle_, 0, sizeof handle_);
    handle_.stream.close = &stream_close;
    handle_.stream.read = &stream_read;
    handle_.stream.seek = &stream_seek;
    handle_.stream.tell = &stream_tell;
    handle_.stream.control = &stream_control;
    handle_.owner = this;
    scanLine = &so_scan_line;
    breakRoutine = &so_break;
}

uint32_t MemoryHost::user1() const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu);
}

uint32_t MemoryHost::user2() const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32);
}

MemoryHost *memory_host_from_user(uint32_t user1, uint32_t user2)
{
    const uint64_t address = (static_cast<uint64_t>(user2) << 32) | user1;
    return reinterpret_cast<MemoryHost *>(static_cast<uintptr_t>(address));
}

void MemoryHost::keep_lines(uint32_t bytes, uint32_t height)
{
    lineBytes = bytes == 0 ? 1 : bytes;
    bitmap.assign(std::size_t{lineBytes} * height, 0);
}

void MemoryHost::attach(const PdfiModule &module, PdfiProc *proc)
{
    uint32_t unused = 0;
    module.localUp(0, &unused, proc);
    module.setSoRtn(SoRtnBreakId, as_routine(&so_break), proc);
    module.setSoRtn(SoRtnSectionTypeId, as_routine(&so_section_type), proc);
    module.setSoRtn(SoRtnErrorId, as_routine(&so_error), proc);
    module.setSoRtn(SoRtnBitmapHeaderId, as_routine(&so_bitmap_header), proc);
    module.setSoRtn(SoRtnPaletteStartId, as_routine(&so_quiet), proc);
    module.setSoRtn(SoRtnPaletteEntryId, as_routine(&so_palette_entry), proc);
    module.setSoRtn(SoRtnPaletteEndId, as_routine(&so_quiet), proc);
    module.setSoRtn(SoRtnScanLineId, as_routine(&so_scan_line), proc);
    module.setSoRtn(SoRtnScanLineWithMaskId, as_routine(&so_scan_line_with_mask), proc);
    module.setUser(user1(), user2(), proc);
}

int32_t MemoryHost::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    const uint32_t request = *count;
    const uint8_t *from = nullptr;
    std::size_t available = 0;
    if (request == ReadImageInfo) {
        from = reinterpret_cast<const uint8_t *>(&info);
        available = sizeof info;
    } else if (request == ReadImageMask) {
        from = mask.data();
        available = mask.size();
    } else if (request == ReadScanLine && position < samples.size()) {
        from = samples.data() + position;
        available = samples.size() - position;
    }
    const std::size_t n = std::min<std::size_t>(size, available);
    if (n != 0)
        std::memcpy(buffer, from, n);
    if (request == ReadScanLine)
        position += static_cast<uint32_t>(n);
    *count = static_cast<uint32_t>(n);
    return n == size || request == ReadImageInfo ? 0 : PdfiEndOfData;
}
