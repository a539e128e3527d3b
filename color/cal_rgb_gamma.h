// The gamma step of CalRGB2RGB, shared with the tables of its fast path.
#ifndef PDFI_COLOR_CAL_RGB_GAMMA_H
#define PDFI_COLOR_CAL_RGB_GAMMA_H

#include <cstdint>

#include "color/pow_xy.h"

// One component byte on the scale max (a double), limited to 0..1 and
// raised to its gamma.
inline double cal_rgb_gamma(uint8_t v, double max, double gamma)
{
    double t = v / max;
    if (t < 0.0)
        t = 0.0;
    else if (t > 1.0)
        t = 1.0;
    return pow_xy(t, gamma);
}

#endif
