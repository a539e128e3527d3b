// Little CMS 2 transforms on the benchmark's own pixels: the anchors the
// module's CMYK and Lab paths are measured against.
#ifndef PDFI_BENCH_LCMS_ANCHORS_H
#define PDFI_BENCH_LCMS_ANCHORS_H

#include <lcms2.h>

// An 8-bit transform from CMYK (TYPE_CMYK_8) to sRGB (TYPE_RGB_8).  The
// CMYK profile is one Little CMS builds from nothing here: a version 4
// profile whose AToB0 is a 17-point CLUT sampling the plain mapping
// R = (1 - C)(1 - K) and so on as sRGB, converted to Lab by Little CMS.
cmsHTRANSFORM lcms_cmyk_to_srgb();

// An 8-bit transform from Lab (TYPE_Lab_8, D50: cmsCreateLab4Profile) to
// sRGB (cmsCreate_sRGBProfile).
cmsHTRANSFORM lcms_lab_to_srgb();

// An 8-bit transform from an RGB profile built like the benchmark's CalRGB
// space (cmsCreateRGBProfile: D65 white, sRGB primaries, gamma 2.2) to sRGB:
// Little CMS's matrix-shaper path, the nearest thing it has to CalRGB.
cmsHTRANSFORM lcms_calrgb_to_srgb();

#endif
