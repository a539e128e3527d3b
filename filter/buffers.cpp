// The section's line and mask buffers: obtained together at section start,
// released together at close.  Each member remembers the size it was
// obtained with, so later steps never trust a count rewritten in between.
#include "memory.h"
#include "pdfi_proc.h"
#include "pdfi_steps.h"

namespace {

void release_member(uint8_t *&member, uint8_t *&cursor, uint32_t &size)
{
    if (member != nullptr)
        pdfi_release(member);
    member = nullptr;
    cursor = nullptr;
    size = 0;
}

bool obtain_member(uint8_t *&member, uint32_t &size, uint32_t bytes)
{
    member = pdfi_obtain(bytes);
    size = member != nullptr ? bytes : 0;
    return member != nullptr;
}

} // namespace

extern "C" {

PDFI_API int32_t FreeBuffers(PdfiProc *proc)
{
    // Every member that holds a buffer is released, whatever the current
    // record's mask kind says: a record read since the buffers were obtained
    // may have changed it.
    release_member(proc->sampleLine, proc->sampleCursor, proc->sampleLineSize);
    release_member(proc->outputLine, proc->outputCursor, proc->outputLineSize);
    release_member(proc->maskRow, proc->maskRowCursor, proc->maskRowSize);
    release_member(proc->maskData, proc->maskCursor, proc->maskDataSize);
    release_line_plan(proc);
    return PdfiStepOk;
}

PDFI_API int32_t AllocateBuffers(PdfiProc *proc)
{
    // Buffers still held from an earlier call go first, so none is lost.
    FreeBuffers(proc);

    const ImageDictInfo &info = proc->info;
    const SectionData &section = proc->section;
    // An image mask is unpacked to one byte per pixel.
    const uint32_t outputBytes = info.imageMask != 0 ? info.width : section.outputLineBytes;

    bool obtained = obtain_member(proc->sampleLine, proc->sampleLineSize, section.sampleLineBytes) &&
                    obtain_member(proc->outputLine, proc->outputLineSize, outputBytes);
    if (obtained && info.maskKind == MaskKindExplicit) {
        obtained = obtain_member(proc->maskRow, proc->maskRowSize, section.maskRowBytes) &&
                   obtain_member(proc->maskData, proc->maskDataSize, section.maskBytes);
    }
    if (!obtained) {
        FreeBuffers(proc);
        return PdfiStepNoMemory;
    }
    return PdfiStepOk;
}

} // extern "C"
