// Plain references for the colour steps, written from the steps the module
// documents, with the module's own limits: DecodeByte and CalG2RGB limit
// to 0..255, CMYK2RGB at max 0 gives black, GetColorBPP follows at most 32
// Indexed records.  The converter target holds the module's converters to
// them; the stream target holds whole delivered lines to them.
#ifndef PDFI_FUZZ_REFERENCE_COLOR_H
#define PDFI_FUZZ_REFERENCE_COLOR_H

#include <cstdint>

#include "pdfi.h"

double ref_pow_xy(double x, double y);
void ref_cmyk(const uint8_t in[4], uint8_t out[3], int32_t max);
int32_t ref_decode(uint8_t v, double dmin, double dmax, int32_t max);
void ref_xyz(const double xyz[3], double rgb[3], const CalibrationInfo *cal, int32_t max);
void ref_lab(const uint8_t in[3], uint8_t out[3], const CalibrationInfo *cal);
void ref_calrgb(const uint8_t in[3], uint8_t out[3], const CalibrationInfo *cal, int32_t max);
uint8_t ref_calgray(uint8_t in, const CalibrationInfo *cal, int32_t max);
int16_t ref_color_bpp(const ColorSpaceInfo *space, int indexedSeen);

#endif
