/*
 * Exports xyz_to_rgb with C linkage, working on local copies of the triple and the calibration; a
 * null pointer leaves rgb untouched.
 */
#include "color/xyz.h"

#include <cstring>

#include "color/byte_from_value.h"
#include "color/calibration.h"
#include "pdfi_steps.h"

extern "C" PDFI_API void XYZ2RGB(const double xyz[3], double rgb[3], const CalibrationInfo *cal,
                                 int32_t max)
{
    if (xyz == nullptr || rgb == nullptr || cal == nullptr)
        return;
    const Calibration local = calibration_copy(cal);
    // Callers' arrays may sit inside their own packed records.
    double in[3];
    double out[3];
    std::memcpy(in, xyz, sizeof in);
    xyz_to_rgb(in, local.white, static_cast<double>(component_max(max)), out);
    // Written only once all three channels are done, so rgb may overlap xyz.
    std::memcpy(rgb, out, sizeof out);
}
