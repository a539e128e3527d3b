#include "pdfi_proc.h"
extern "C" PDFI_API int32_t FormSectionData(PdfiProc *proc)
{
    (void)proc;
    return PdfiFailed;
}
