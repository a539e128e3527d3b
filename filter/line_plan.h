// The fast paths a section's lines take, chosen once at section start from
// the record and the processor: which Decode and which line-forming kernel
// apply, with their tables.  A cleared plan sends every line down the
// straightforward path, and so does any line the plan does not cover.
#ifndef PDFI_FILTER_LINE_PLAN_H
#define PDFI_FILTER_LINE_PLAN_H

#include <cstdint>

#include "simd/fast_lines.h"

struct PdfiProc;
struct LineView;

enum class LineDecode : uint32_t {
    Reference = 0, // the plain Decode step
    Nothing,       // the Decode leaves every byte as it is
    Complement,    // 1 bit with decode[0] 1, or 8 bits with [1 0] everywhere: every byte inverted
    NearComplement, // 8 bits, one table for every component: each byte's complement or one less
    OneTable,      // 8 bits, one table for every component
    Tables,        // 8 bits, a table per component (1 to 4)
};

// CalGray: the byte table; CalGrayForm: its fixed-point form (simd/fast_lines.h).
enum class LineConvert : uint32_t { Reference = 0, Cmyk, Lab, CalRgb, CalGray, CalGrayForm };

struct LinePlan {
    uint32_t level; // a level of simd/dispatch.h; below kDispatchSse2 nothing is fast
    LineDecode decode;
    LineConvert convert;
    uint32_t decodeTables;
    uint8_t decodeTable[4][256];
    uint8_t decodeLess[32]; // NearComplement: bit v & 7 of byte v >> 3 set where the table is 254 - v
    uint8_t grayTable[256];
    CalGrayForm grayForm;
    uint8_t *tables; // LabTables or CalRgbTables, obtained for this section, or null
};

// Pixels from which the tables repay building them: the 4 MiB of Lab take
// about as long as 15 000 pixels by the converter, the 25 KiB of CalRGB as
// 300; a margin of four or so above that.
constexpr uint64_t kLabTablesFromPixels = UINT64_C(1) << 16;
constexpr uint64_t kCalRgbTablesFromPixels = 1024;

// After the section's buffers are obtained.  A table that cannot be
// obtained leaves its lines to the straightforward path: never a failure.
void choose_line_plan(PdfiProc *proc);
void release_line_plan(PdfiProc *proc);

// The per-line steps that use the plan are in line_fast.h.

#endif
