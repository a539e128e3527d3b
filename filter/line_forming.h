// The steps that turn one sample line into one output line.  Each works
// on a view whose sizes are already bounded by the buffers really held.
#ifndef PDFI_FILTER_LINE_FORMING_H
#define PDFI_FILTER_LINE_FORMING_H

#include <cstdint>

#include "pdfi_proc.h"

struct LineView {
    uint8_t *sample;
    uint32_t sampleBytes;
    uint8_t *output;
    uint32_t outputBytes;
};

// The image's Decode array, applied in place to the sample line: each
// byte's result depends on that byte alone, so no copy is needed.
void decode_sample_line(const ImageDictInfo &info, uint8_t *sample, uint32_t bytes);

// One output byte per pixel, 1 where the stencil bit is set.
void form_stencil_line(const LineView &line, uint32_t width);

// The converted families (color/families.h): samples unpacked at the
// image's depth, converted on the 8-bit scale.
void form_converted_line(const LineView &line, PdfiProc *proc);

// Everything else passes unchanged; a longer output line ends in zeros.
void form_copied_line(const LineView &line);

#endif
