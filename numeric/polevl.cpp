// A polynomial by Horner's rule, rounding to double at every step.
#include "pdfi_steps.h"

extern "C" PDFI_API double polevl(double x, const double *coef, int32_t n)
{
    // A count below 1 takes no step: the polynomial is its constant coef[0],
    // and nothing past it is read.
    double sum = coef[0];
    for (int64_t i = 1; i <= n; ++i)
        sum = sum * x + coef[i];
    return sum;
}
