// The scan-line pipeline: read a sample line, decode it, form the output
// line and its mask row, deliver, and let the host's break routine decide
// whether the call goes on.
#include <algorithm>
#include <cstring>

#include "color/families.h"
#include "host_io.h"
#include "line_fast.h"
#include "line_forming.h"
#include "output_routines.h"
#include "pdfi_proc.h"
#include "pdfi_steps.h"
#include "sizes.h"

namespace {

// The counts the section says, never more than the buffers really hold.
uint32_t sample_bytes(const PdfiProc *proc)
{
    return std::min(proc->section.sampleLineBytes, proc->sampleLineSize);
}

uint32_t output_bytes(const PdfiProc *proc)
{
    const uint32_t wanted =
        proc->info.imageMask != 0 ? proc->info.width : proc->section.outputLineBytes;
    return std::min(wanted, proc->outputLineSize);
}

// Mask row `line` of the explicit mask, picked by its offset.  A line
// without a row of its own (at or past the mask's height) gets zeros.
void form_mask_row(PdfiProc *proc)
{
    if (proc->maskRow == nullptr)
        return;
    const ImageDictInfo &info = proc->info;
    const uint32_t rowBytes = byte_count_of_bits(static_cast<uint32_t>(
        info.maskBitsPerComponent * info.maskComponents * info.maskWidth));
    const uint32_t size = proc->maskRowSize;
    std::memset(proc->maskRow, 0, size);
    if (proc->maskData == nullptr || proc->position.line >= info.maskHeight)
        return;
    const uint64_t start = static_cast<uint64_t>(proc->position.line) * rowBytes;
    if (start >= proc->maskDataSize)
        return;
    const uint64_t available = proc->maskDataSize - start;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({rowBytes, size, available}));
    if (n != 0)
        std::memcpy(proc->maskRow, proc->maskData + start, n);
}

// The Decode, in place: the section's fast form, or the plain step.
inline __attribute__((always_inline)) void decode_line(const PdfiProc *proc, const LineView &line)
{
    if (!decode_line_fast(proc, line.sample, line.sampleBytes))
        decode_sample_line(proc->info, line.sample, line.sampleBytes);
}

// One line formed: FormScanLineData's work, inline in the reading loop,
// where it runs once per line.
inline __attribute__((always_inline)) int32_t form_scan_line(PdfiProc *proc)
{
    if (proc->sampleLine == nullptr || proc->outputLine == nullptr)
        return PdfiStepNoBuffer;
    const ImageDictInfo &info = proc->info;
    const LineView line{proc->sampleLine, sample_bytes(proc), proc->outputLine, output_bytes(proc)};

    // The section's fast paths first; what they do not cover goes the
    // straightforward way, with the same bytes.  An image mask is a
    // stencil whatever its family.
    if (info.imageMask != 0) {
        decode_line(proc, line);
        if (!stencil_line_fast(proc, line, info.width))
            form_stencil_line(line, info.width);
    } else if (is_converted_family(info.colorSpace.family)) {
        decode_line(proc, line);
        if (!convert_line_fast(proc, line, info.width))
            form_converted_line(line, proc);
    } else if (!decode_copy_line_fast(proc, line)) {
        decode_line(proc, line);
        form_copied_line(line);
    }

    if (info.maskKind == MaskKindExplicit)
        form_mask_row(proc);
    return PdfiStepOk;
}


// The line and its mask row to the host.
inline __attribute__((always_inline)) int32_t put_scan_line(PdfiProc *proc)
{
    if (proc->outputLine == nullptr)
        return PdfiStepNoBuffer;
    if (proc->info.maskKind == MaskKindExplicit && proc->maskRow != nullptr)
        so_scan_line_with_mask(proc, proc->outputLine, proc->maskRow);
    else
        so_scan_line(proc, proc->outputLine);
    return PdfiStepOk;
}

} // namespace

extern "C" {

PDFI_API int32_t FormScanLineData(PdfiProc *proc)
{
    return form_scan_line(proc);
}

PDFI_API int32_t PutScanLineData(PdfiProc *proc)
{
    return put_scan_line(proc);
}

PDFI_API int32_t VwStreamRead(HostStream *stream, PdfiProc *proc)
{
    // No section, no reading: nothing is asked of the host.
    if (proc->sampleLine == nullptr)
        return PdfiFailed;

    int16_t result = PdfiOk;
    proc->sampleCursor = proc->sampleLine;
    proc->outputCursor = proc->outputLine;
    if (proc->info.maskKind == MaskKindExplicit)
        proc->maskRowCursor = proc->maskRow;

    for (;;) {
        const uint32_t size = sample_bytes(proc);
        const HostReadOutcome outcome = host_read(stream, proc->sampleCursor, size, ReadScanLine);
        if (outcome.result == PdfiEndOfData && outcome.count == 0) {
            (void)so_break(proc, PdfiBreakEnd);
            return PdfiEndOfData;
        }
        if (outcome.result == PdfiEndOfData) {
            // A short last line is still a line: its tail keeps what the
            // previous line left there.
            result = PdfiOk;
        } else if (outcome.result != 0 || outcome.count != size) {
            so_error(proc, PdfiErrorReadFailed);
            return PdfiFailed;
        }

        (void)form_scan_line(proc);
        (void)put_scan_line(proc);
        proc->position.line += 1;
        if (proc->position.line == proc->info.height) {
            (void)so_break(proc, PdfiBreakEnd);
            return result;
        }
        if (so_break(proc, PdfiBreakLine) == PdfiBreakStop)
            return result;
    }
}

} // extern "C"
