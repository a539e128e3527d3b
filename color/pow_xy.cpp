/*
 * Exports the inline pow_xy with C linkage, so both share one calculation.
 */
#include "color/pow_xy.h"

#include "pdfi_steps.h"

extern "C" PDFI_API double PowXY(double x, double y)
{
    return pow_xy(x, y);
}
