// Section start and close: the record, the geometry, the buffers, the
// explicit mask, the announcement with header and palette, the rewind.
#include <algorithm>

#include "host_io.h"
#include "output_routines.h"
#include "pdfi_proc.h"
#include "pdfi_steps.h"

extern "C" {

PDFI_API int32_t GetImageDictInfo(HostStream *stream, PdfiProc *proc)
{
    const HostReadOutcome outcome =
        host_read(stream, &proc->info, sizeof proc->info, ReadImageInfo);
    // End of data is a failure here too: the record comes whole or not at all.
    if (outcome.result != 0 || outcome.count != sizeof proc->info)
        return PdfiStepReadFailed;
    return PdfiStepOk;
}

PDFI_API int32_t GetImageMask(HostStream *stream, PdfiProc *proc)
{
    if (proc->maskData == nullptr)
        return PdfiStepNoBuffer;
    proc->maskCursor = proc->maskData;
    const uint32_t bytes = std::min(proc->section.maskBytes, proc->maskDataSize);
    const HostReadOutcome outcome = host_read(stream, proc->maskCursor, bytes, ReadImageMask);
    if (outcome.result != 0 || outcome.count != bytes)
        return PdfiStepReadFailed;
    return PdfiStepOk;
}

PDFI_API int32_t StartBitmapSection(PdfiProc *proc)
{
    so_section_type(proc);

    const ImageDictInfo &info = proc->info;
    const SectionData &section = proc->section;
    BitmapHeader header;
    header.headerSize = sizeof header;
    header.headerFlags = section.imageFlags | (info.extraFlag != 0 ? uint32_t{BitmapFlagExtra} : 0u);
    header.width = info.width;
    header.height = info.height;
    header.lineWidth = info.width;
    header.lineHeight = 1;
    header.bitsPerPixel = info.imageMask != 0 ? 8u : section.bitsPerPixel;
    header.reservedOne = 1;
    header.spare1 = section.spare1;
    header.spare2 = section.spare2;
    header.transparency = section.transparency;
    header.keyColor = section.keyColor;
    header.indexMaskFlag = section.indexMaskFlag;
    so_bitmap_header(proc, &header);

    // A palette that fails leaves an Indexed header without a palette.
    if (info.colorSpace.family == FamilyIndexed)
        (void)PutPaletteTable(proc);

    proc->position.line = 0;
    return PdfiStepOk;
}

PDFI_API int32_t VwStreamSection(HostStream *stream, PdfiProc *proc)
{
    // A second section on the same stream starts empty-handed, so one that
    // fails before its buffers holds nothing.
    FreeBuffers(proc);

    if (GetImageDictInfo(stream, proc) != PdfiStepOk)
        return PdfiFailed;
    if (FormSectionData(proc) != PdfiStepOk)
        return PdfiFailed;
    if (AllocateBuffers(proc) != PdfiStepOk)
        return PdfiNoMemory;
    choose_line_plan(proc);
    // A mask that fails keeps the four buffers until close.
    if (proc->info.maskKind == MaskKindExplicit && GetImageMask(stream, proc) != PdfiStepOk)
        return PdfiFailed;
    (void)StartBitmapSection(proc);
    host_seek_sample_data(stream, 0);
    return PdfiOk;
}

PDFI_API int32_t VwStreamClose(HostStream *stream, PdfiProc *proc)
{
    (void)stream;
    return FreeBuffers(proc);
}

} // extern "C"
