#include "pdfi.h"
extern "C" PDFI_API int32_t CMYK2RGB(const uint8_t *in, uint8_t *out, int32_t max, PdfiProc *proc)
{
    (void)in; (void)out; (void)max; (void)proc;
    return 0;
}
