// Lab samples to linear RGB by way of XYZ.
#include "color/byte_from_value.h"
#include "color/calibration.h"
#include "color/xyz.h"

namespace {

// Inverse of the Lab companding function.  Not a number takes the linear
// branch.
double lab_inverse(double t)
{
    if (t >= 0.20689655172413793) // 6/29
        return (t * t) * t;
    return (t - 0.13793103448275862) * 0.12841854934601665; // 4/29, 108/841
}

double limited(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

} // namespace

// max is not read: Lab always works on the 0..255 scale.
extern "C" PDFI_API int32_t Lab2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                                    int32_t max, PdfiProc *proc)
{
    (void)max;
    (void)proc;
    if (in == nullptr || out == nullptr || cal == nullptr)
        return PdfiStepBadArgument;
    const LabCalibration c = lab_calibration_copy(cal);

    double xyz[3] = {0.0, 0.0, 0.0};
    double L = in[0] / 2.55;
    // L* below 1 is black, whatever a* and b* say.
    if (static_cast<int32_t>(L) != 0) {
        const double a = limited(in[1] - 128.0, c.range[0], c.range[1]);
        const double b = limited(in[2] - 128.0, c.range[2], c.range[3]);
        L = limited(L, 0.0, 100.0);
        const double fy = (16.0 + L) / 116.0;
        const double fx = a / 500.0 + fy;
        const double fz = fy - b / 200.0;
        xyz[0] = lab_inverse(fx);
        xyz[1] = lab_inverse(fy);
        xyz[2] = lab_inverse(fz);
    }

    double rgb[3];
    xyz_to_rgb(xyz, c.white, 255.0, rgb);
    for (int i = 0; i < 3; ++i)
        out[i] = byte_from_value(rgb[i]);
    return PdfiStepOk;
}
