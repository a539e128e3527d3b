// Saving and restoring a line position: the byte offset of line `line` in
// the host's sample data, and the seek back to it.
#include "host_io.h"
#include "pdfi_proc.h"
#include "sizes.h"

extern "C" {

PDFI_API int32_t VwStreamTell(HostStream *stream, PdfiProc *proc)
{
    (void)stream;
    const ImageDictInfo &info = proc->info;
    // A stencil has one component whatever the record says.
    const uint32_t components = info.imageMask != 0 ? 1u : (info.components & 0xFFu);
    const uint32_t bits = static_cast<uint32_t>(info.bitsPerComponent) * components * info.width;
    proc->position.offset = proc->position.line * byte_count_of_bits(bits);
    return PdfiOk;
}

PDFI_API int32_t VwStreamSeek(HostStream *stream, PdfiProc *proc)
{
    host_seek_sample_data(stream, proc->position.offset);
    return PdfiOk;
}

} // extern "C"
