#include "pdfi.h"
extern "C" PDFI_API int16_t GetColorBPP(const ColorSpaceInfo *space, void *handOn)
{
    (void)space; (void)handOn;
    return 0;
}
