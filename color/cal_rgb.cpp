// CalRGB samples to linear RGB: gamma per component, the colour space's
// matrix to XYZ, then the fixed matrix to RGB.
#include "color/byte_from_value.h"
#include "color/cal_rgb_gamma.h"
#include "color/calibration.h"
#include "color/xyz.h"
#include "pdfi_steps.h"

extern "C" PDFI_API int32_t CalRGB2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                                       int32_t max, PdfiProc *proc)
{
    (void)proc;
    if (in == nullptr || out == nullptr || cal == nullptr)
        return PdfiStepBadArgument;
    const Calibration c = calibration_copy(cal);
    const double m = static_cast<double>(component_max(max));

    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = cal_rgb_gamma(in[i], m, c.gamma[i]);
    // The matrix lists X, Y, Z of component A, then of B, then of C.
    double xyz[3];
    for (int k = 0; k < 3; ++k)
        xyz[k] = g[0] * c.matrix[k] + g[1] * c.matrix[3 + k] + g[2] * c.matrix[6 + k];

    double rgb[3];
    xyz_to_rgb(xyz, c.white, m, rgb);
    for (int i = 0; i < 3; ++i)
        out[i] = byte_from_value(rgb[i]);
    return PdfiStepOk;
}
