// Lab bytes to the XYZ triple Lab2RGB converts: the one place these steps
// are written, for the converter and for the tables of its fast path.
#ifndef PDFI_COLOR_LAB_XYZ_H
#define PDFI_COLOR_LAB_XYZ_H

#include <cstdint>

#include "color/calibration.h"

// Inverse of the Lab companding function.  Not a number takes the linear
// branch.
inline double lab_inverse(double t)
{
    if (t >= 0.20689655172413793) // 6/29
        return (t * t) * t;
    return (t - 0.13793103448275862) * 0.12841854934601665; // 4/29, 108/841
}

inline double lab_limited(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// X depends on L* and a* alone, Y on L*, Z on L* and b*: the fast path's
// tables rest on that.
inline void lab_to_xyz(const uint8_t in[3], const LabCalibration &c, double xyz[3])
{
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    double L = in[0] / 2.55;
    // L* below 1 is black, whatever a* and b* say.
    if (static_cast<int32_t>(L) == 0)
        return;
    const double a = lab_limited(in[1] - 128.0, c.range[0], c.range[1]);
    const double b = lab_limited(in[2] - 128.0, c.range[2], c.range[3]);
    L = lab_limited(L, 0.0, 100.0);
    const double fy = (16.0 + L) / 116.0;
    const double fx = a / 500.0 + fy;
    const double fz = fy - b / 200.0;
    xyz[0] = lab_inverse(fx);
    xyz[1] = lab_inverse(fy);
    xyz[2] = lab_inverse(fz);
}

#endif
