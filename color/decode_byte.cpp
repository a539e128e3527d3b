#include "pdfi.h"
extern "C" PDFI_API int32_t DecodeByte(const uint8_t *sample, double dmin, double dmax, int32_t max)
{
    (void)dmin; (void)dmax; (void)max;
    return *sample;
}
