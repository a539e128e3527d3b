#include "pdfi_proc.h"
extern "C" {
PDFI_API int32_t VwStreamTell(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiOk; }
PDFI_API int32_t VwStreamSeek(HostStream *stream, PdfiProc *proc) { (void)stream; (void)proc; return PdfiOk; }
}
