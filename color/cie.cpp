/*
 * Answers the colour conversion entry points with fixed results: the three sample converters
 * return PdfiStepBadArgument without touching out, XYZ2RGB sets all three rgb values to zero, and
 * PowXY gives 1.0. No argument is read, but rgb must point to three writable doubles.
 */
#include "pdfi.h"
extern "C" {
PDFI_API void XYZ2RGB(const double xyz[3], double rgb[3], const CalibrationInfo *cal, int32_t max)
{
    (void)xyz; (void)cal; (void)max;
    rgb[0] = rgb[1] = rgb[2] = 0.0;
}
PDFI_API int32_t Lab2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal, int32_t max, PdfiProc *proc)
{
    (void)in; (void)out; (void)cal; (void)max; (void)proc;
    return PdfiStepBadArgument;
}
PDFI_API int32_t CalRGB2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal, int32_t max, PdfiProc *proc)
{
    (void)in; (void)out; (void)cal; (void)max; (void)proc;
    return PdfiStepBadArgument;
}
PDFI_API int32_t CalG2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal, int32_t max, PdfiProc *proc)
{
    (void)in; (void)out; (void)cal; (void)max; (void)proc;
    return PdfiStepBadArgument;
}
PDFI_API double PowXY(double x, double y) { (void)x; (void)y; return 1.0; }
}
