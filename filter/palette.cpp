#include "pdfi_proc.h"
extern "C" PDFI_API int32_t PutPaletteTable(PdfiProc *proc) { (void)proc; return PdfiStepBadArgument; }
