#include "pdfi.h"
extern "C" PDFI_API double polevl(double x, const double *coef, int32_t n)
{
    (void)x; (void)n;
    return coef[0];
}
