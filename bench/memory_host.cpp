/*
 * Serves an image from memory through the stream callbacks and copies each delivered line into a
 * bitmap. The constructor ties the stream handle to the object, and attach registers the output
 * routines, which find the object again through the two user words. Reads advance position and
 * delivered lines advance linesSeen; both must be set back to 0 before another pass over the same
 * image.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstring>

namespace {

// The direct routines of the timed path.
MemoryHost *host_of(HostStream *stream)
{
    return static_cast<MemoryHost *>(reinterpret_cast<HostStreamRecord *>(stream)->owner);
}

MemoryHost *host_of(uint32_t user1, uint32_t user2)
{
    return static_cast<MemoryHost *>(HostOutput::fromUser(user1, user2));
}

int32_t stream_read(HostStream *stream, void *buffer, uint32_t size, uint32_t *count)
{
    return host_of(stream)->onRead(buffer, size, count);
}

int32_t so_break(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t so_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2)
{
    host_of(user1, user2)->keep_line(line);
    return 0;
}

int32_t so_scan_line_with_mask(const uint8_t *line, const uint8_t *, uint32_t, uint32_t user1,
                               uint32_t user2)
{
    host_of(user1, user2)->keep_line(line);
    return 0;
}

template <typename Fn> void *as_routine(Fn fn)
{
    return reinterpret_cast<void *>(fn);
}

// Bits of host_attach_output's leaveOut: break, scan line, scan line with mask.
constexpr uint32_t kDirectRoutines = 0x1u | 0x80u | 0x100u;

} // namespace

MemoryHost::MemoryHost()
{
    host_stream_init(&handle_, this);
    // Set after host_stream_init, so that the direct routine is the one left in the record.
    handle_.stream.read = &stream_read;
    scanLine = &so_scan_line;
    breakRoutine = &so_break;
}

void MemoryHost::keep_lines(uint32_t bytes, uint32_t height)
{
    // Never 0, because keep_line divides by it.
    lineBytes = bytes == 0 ? 1 : bytes;
    bitmap.assign(std::size_t{lineBytes} * height, 0);
}

void MemoryHost::attach(const PdfiModule &module, PdfiProc *proc)
{
    // The three routines left out here are the ones registered directly below.
    host_attach_output(module, proc, this, kDirectRoutines);
    module.setSoRtn(SoRtnBreakId, as_routine(&so_break), proc);
    module.setSoRtn(SoRtnScanLineId, as_routine(&so_scan_line), proc);
    module.setSoRtn(SoRtnScanLineWithMaskId, as_routine(&so_scan_line_with_mask), proc);
}

void MemoryHost::keep_line(const uint8_t *line)
{
    // Lines beyond the bitmap are counted but not stored, so a surplus cannot write past its end.
    if (linesSeen < bitmap.size() / lineBytes)
        std::memcpy(bitmap.data() + std::size_t{linesSeen} * lineBytes, line, lineBytes);
    ++linesSeen;
}

int32_t MemoryHost::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    // count works both ways: on entry it names the kind of request, on return it holds the bytes
    // copied.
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
    // A short read still delivers what there is: with 6144 bytes asked and 100 left, 100 are
    // copied, count is 100 and the result is PdfiEndOfData. An info request returns 0 whatever
    // size was asked.
    return n == size || request == ReadImageInfo ? 0 : PdfiEndOfData;
}

int32_t MemoryHost::onSeek(uint32_t mode, uint32_t offset)
{
    // Other modes leave the position alone and still report success.
    if (mode == SeekSampleData)
        position = offset;
    return 0;
}

int32_t MemoryHost::onTell(uint32_t *where)
{
    *where = position;
    return 0;
}

int32_t MemoryHost::onControl(uint32_t, uint32_t, uint32_t) { return 0; }
