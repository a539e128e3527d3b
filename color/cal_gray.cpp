// CalGray samples to one gray byte: gamma, scaled by the white point's X.
#include "color/byte_from_value.h"
#include "color/calibration.h"
#include "color/pow_xy.h"
#include "pdfi_steps.h"

extern "C" PDFI_API int32_t CalG2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                                     int32_t max, PdfiProc *proc)
{
    (void)proc;
    if (in == nullptr || out == nullptr || cal == nullptr)
        return PdfiStepBadArgument;
    const Calibration c = calibration_copy(cal);
    const double m = static_cast<double>(component_max(max));
    const double g = pow_xy(in[0] / m, c.gamma[0]);
    // A white point X above 1 takes the top bytes past 255: they stay white.
    out[0] = byte_from_limited_value(g * (m * c.white[0]));
    return PdfiStepOk;
}
