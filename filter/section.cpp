// Section start and close: not built yet; every call answers safely.
#include "pdfi_proc.h"
extern "C" {
PDFI_API int32_t VwStreamSection(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiFailed; }
PDFI_API int32_t VwStreamClose(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiOk; }
PDFI_API int32_t GetImageDictInfo(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiStepReadFailed; }
PDFI_API int32_t AllocateBuffers(PdfiProc *proc) { (void)proc; return PdfiStepNoMemory; }
PDFI_API int32_t GetImageMask(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiStepNoBuffer; }
PDFI_API int32_t StartBitmapSection(PdfiProc *proc) { (void)proc; return PdfiStepOk; }
PDFI_API int32_t FreeBuffers(PdfiProc *proc) { (void)proc; return PdfiStepOk; }
}
