// Scan-line pipeline: not built yet; every call answers safely.
#include "pdfi_proc.h"
extern "C" {
PDFI_API int32_t VwStreamRead(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiFailed; }
PDFI_API int32_t FormScanLineData(PdfiProc *proc) { (void)proc; return PdfiStepOk; }
PDFI_API int32_t PutScanLineData(PdfiProc *proc) { (void)proc; return PdfiStepOk; }
}
