// Lab samples to linear RGB by way of XYZ.
#include "color/byte_from_value.h"
#include "color/calibration.h"
#include "color/lab_xyz.h"
#include "color/xyz.h"
#include "pdfi_steps.h"

// max is not read: Lab always works on the 0..255 scale.
extern "C" PDFI_API int32_t Lab2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                                    int32_t max, PdfiProc *proc)
{
    (void)max;
    (void)proc;
    if (in == nullptr || out == nullptr || cal == nullptr)
        return PdfiStepBadArgument;
    const LabCalibration c = lab_calibration_copy(cal);

    double xyz[3];
    lab_to_xyz(in, c, xyz);
    double rgb[3];
    xyz_to_rgb(xyz, c.white, 255.0, rgb);
    for (int i = 0; i < 3; ++i)
        out[i] = byte_from_value(rgb[i]);
    return PdfiStepOk;
}
