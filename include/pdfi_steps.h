/*
 * pdfi_steps.h - the internal steps and converters of the PDFI module.
 *
 * Exported under their own names for tests, tools and benchmarks; a host
 * needs none of them, and pdfi.h alone is its contract.  A step works on a
 * record as the entry points leave it, on the thread that drives that
 * record; a converter touches only its arguments (proc is not read) and
 * may run on any thread.
 *
 * Usable from C (C11) and C++.
 */
#ifndef PDFI_STEPS_H
#define PDFI_STEPS_H

#include "pdfi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results between internal steps. */
enum {
    PdfiStepOk = 0,
    PdfiStepReadFailed = 9,
    PdfiStepNoMemory = 13,
    PdfiStepBadArgument = 15,
    PdfiStepNoBuffer = 257,
    PdfiStepNoRecord = 259
};

/* ------------------------------------------------------------- the steps */

/* Reads the description into the record: Ok, or ReadFailed when it did not
 * arrive whole. */
PDFI_API int32_t GetImageDictInfo(HostStream *stream, PdfiProc *proc);
/* The section facts from the description: Ok; BadArgument for a null
 * record or counts past 2^32; NoRecord for an Indexed space without base
 * or lookup; PdfiFailed for a refused base. */
PDFI_API int32_t FormSectionData(PdfiProc *proc);
/* The section's buffers, held by the record: Ok, or NoMemory with none held. */
PDFI_API int32_t AllocateBuffers(PdfiProc *proc);
/* Reads the explicit mask whole: Ok, ReadFailed, or NoBuffer. */
PDFI_API int32_t GetImageMask(HostStream *stream, PdfiProc *proc);
/* Section type, header and palette to the host: Ok. */
PDFI_API int32_t StartBitmapSection(PdfiProc *proc);
/* Releases every buffer the record holds: Ok. */
PDFI_API int32_t FreeBuffers(PdfiProc *proc);
/* The Indexed palette to the host: Ok; BadArgument when the space is not
 * Indexed or has no base; NoRecord without a lookup. */
PDFI_API int32_t PutPaletteTable(PdfiProc *proc);
/* The current sample line formed into the output line (and mask row), and
 * the line to the host: Ok, or NoBuffer without a section. */
PDFI_API int32_t FormScanLineData(PdfiProc *proc);
PDFI_API int32_t PutScanLineData(PdfiProc *proc);

/* -------------------------------------------------------- the converters */

/* One pixel on the scale 0..max (low 8 bits): Ok, or BadArgument for a null
 * pointer.  Lab2RGB works on 0..255 whatever max says. */
PDFI_API int32_t CMYK2RGB(const uint8_t *in, uint8_t *out, int32_t max, PdfiProc *proc);
PDFI_API int32_t Lab2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                         int32_t max, PdfiProc *proc);
PDFI_API int32_t CalRGB2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                            int32_t max, PdfiProc *proc);
PDFI_API int32_t CalG2RGB(const uint8_t *in, uint8_t *out, const CalibrationInfo *cal,
                          int32_t max, PdfiProc *proc);
/* One Decode pair applied to one sample byte: the new byte (0 for null). */
PDFI_API int32_t DecodeByte(const uint8_t *sample, double dmin, double dmax, int32_t max);
/* Colour components of a space, an Indexed one by its base; 0 when unknown. */
PDFI_API int16_t GetColorBPP(const ColorSpaceInfo *space, void *handOn);
PDFI_API void XYZ2RGB(const double xyz[3], double rgb[3], const CalibrationInfo *cal,
                      int32_t max);

/* The numeric routines: no maths library behind them. */
PDFI_API double PowXY(double x, double y);
PDFI_API double polevl(double x, const double *coef, int32_t n);
PDFI_API double EXP_NEW(double x);
PDFI_API double LOG(double x);
PDFI_API double POW_NEW(double a, double b);

#ifdef __cplusplus
}
#endif

#endif /* PDFI_STEPS_H */
