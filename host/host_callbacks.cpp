/*
 * Carries calls made through plain C function pointers to C++ host objects. A stream call arrives
 * with a HostStream pointer, which leads back to the enclosing record and its HostData; an output
 * call arrives with two 32-bit words, from which fromUser rebuilds the HostOutput address. The C
 * routine then forwards its arguments to a virtual method and hands back that method's result
 * unchanged. host_stream_init has to fill a record before it is given out, and host_attach_output
 * has to run before calls can reach an output object.
 */
#include "host_callbacks.h"

namespace {

// The cast works because stream is the first member of HostStreamRecord, so both share one
// address. A HostStream that does not sit in a record filled by host_stream_init would yield a
// meaningless owner.
HostData *data_of(HostStream *stream)
{
    return reinterpret_cast<HostStreamRecord *>(stream)->owner;
}

// Gives routines with different prototypes one pointer type, so that they fit a single array. The
// signature is lost here, so the pairing with the ids must be right by position.
template <typename Fn> void *as_routine(Fn fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

extern "C" {

int32_t pdfi_host_stream_close(HostStream *stream)
{
    return data_of(stream)->onClose();
}

int32_t pdfi_host_stream_read(HostStream *stream, void *buffer, uint32_t size, uint32_t *count)
{
    return data_of(stream)->onRead(buffer, size, count);
}

int32_t pdfi_host_stream_seek(HostStream *stream, uint32_t mode, uint32_t offset)
{
    return data_of(stream)->onSeek(mode, offset);
}

int32_t pdfi_host_stream_tell(HostStream *stream, uint32_t *position)
{
    return data_of(stream)->onTell(position);
}

int32_t pdfi_host_stream_control(HostStream *stream, uint32_t code, uint32_t argument,
                                 uint32_t flag)
{
    return data_of(stream)->onControl(code, argument, flag);
}

// The user words serve twice: they locate the object, and they travel on as an argument so that an
// override can compare them with its own userWords().
int32_t pdfi_host_so_break(uint32_t type, uint32_t zero, uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soBreak(type, zero, {user1, user2});
}

int32_t pdfi_host_so_section_type(uint32_t four, uint32_t zero1, uint32_t zero2, uint32_t user1,
                                  uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soSectionType(four, zero1, zero2, {user1, user2});
}

int32_t pdfi_host_so_error(uint32_t code, uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soError(code, {user1, user2});
}

int32_t pdfi_host_so_bitmap_header(const BitmapHeader *header, uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soBitmapHeader(header, {user1, user2});
}

int32_t pdfi_host_so_palette_start(uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soPaletteStart({user1, user2});
}

int32_t pdfi_host_so_palette_entry(int32_t red, int32_t green, int32_t blue, uint32_t user1,
                                   uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soPaletteEntry(red, green, blue, {user1, user2});
}

int32_t pdfi_host_so_palette_end(uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soPaletteEnd({user1, user2});
}

int32_t pdfi_host_so_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soScanLine(line, {user1, user2});
}

int32_t pdfi_host_so_scan_line_with_mask(const uint8_t *line, const uint8_t *maskRow,
                                         uint32_t one, uint32_t user1, uint32_t user2)
{
    return HostOutput::fromUser(user1, user2)->soScanLineWithMask(line, maskRow, one,
                                                                  {user1, user2});
}

} // extern "C"

// The owner is kept as a plain pointer, so it must stay alive and in place for as long as the
// record is used.
void host_stream_init(HostStreamRecord *record, HostData *owner)
{
    record->stream.close = &pdfi_host_stream_close;
    record->stream.read = &pdfi_host_stream_read;
    record->stream.unused2 = nullptr;
    record->stream.seek = &pdfi_host_stream_seek;
    record->stream.tell = &pdfi_host_stream_tell;
    record->stream.unused5 = nullptr;
    record->stream.control = &pdfi_host_stream_control;
    record->owner = owner;
}

int32_t HostOutput::soBreak(uint32_t, uint32_t, HostUserWords) { return 0; }
int32_t HostOutput::soSectionType(uint32_t, uint32_t, uint32_t, HostUserWords) { return 0; }
int32_t HostOutput::soError(uint32_t, HostUserWords) { return 0; }
int32_t HostOutput::soBitmapHeader(const BitmapHeader *, HostUserWords) { return 0; }
int32_t HostOutput::soPaletteStart(HostUserWords) { return 0; }
int32_t HostOutput::soPaletteEntry(int32_t, int32_t, int32_t, HostUserWords) { return 0; }
int32_t HostOutput::soPaletteEnd(HostUserWords) { return 0; }
int32_t HostOutput::soScanLine(const uint8_t *, HostUserWords) { return 0; }
int32_t HostOutput::soScanLineWithMask(const uint8_t *, const uint8_t *, uint32_t, HostUserWords)
{
    return 0;
}

// Example: address 0x00007F1234567890 gives user1 0x34567890 and user2 0x00007F12.
HostUserWords HostOutput::userWords() const
{
    const uint64_t address = reinterpret_cast<uintptr_t>(this);
    return {static_cast<uint32_t>(address & 0xFFFFFFFFu), static_cast<uint32_t>(address >> 32)};
}

HostOutput *HostOutput::fromUser(uint32_t user1, uint32_t user2)
{
    // user2 is widened before the shift, because shifting a 32-bit value by 32 is undefined. The
    // words must come from userWords(), which takes the address of the HostOutput part and not
    // that of a derived object.
    const uint64_t address = (uint64_t{user2} << 32) | user1;
    return reinterpret_cast<HostOutput *>(static_cast<uintptr_t>(address));
}

void host_attach_output(const PdfiModule &module, PdfiProc *proc, HostOutput *output,
                        uint32_t leaveOut)
{
    // Entry i must be the routine for kHostOutputIds[i]. A new output routine needs the same
    // position in both arrays, or the module would call it through the wrong prototype.
    void *const routines[kHostOutputCount] = {
        as_routine(&pdfi_host_so_break),          as_routine(&pdfi_host_so_section_type),
        as_routine(&pdfi_host_so_error),          as_routine(&pdfi_host_so_bitmap_header),
        as_routine(&pdfi_host_so_palette_start),  as_routine(&pdfi_host_so_palette_entry),
        as_routine(&pdfi_host_so_palette_end),    as_routine(&pdfi_host_so_scan_line),
        as_routine(&pdfi_host_so_scan_line_with_mask),
    };
    uint32_t unused = 0;
    module.localUp(0, &unused, proc);
    for (uint32_t i = 0; i < kHostOutputCount; ++i) {
        // The shift binds tighter than the &, so this tests bit i. A leaveOut of 0x180 skips
        // indexes 7 and 8, the two scan line routines.
        if ((leaveOut >> i & 1u) == 0)
            module.setSoRtn(static_cast<uint32_t>(kHostOutputIds[i]), routines[i], proc);
    }
    const HostUserWords words = output->userWords();
    module.setUser(words.user1, words.user2, proc);
}
