// The section's fast paths, line by line.  Each does its step and answers
// true, or answers false (having touched nothing) when the line is the
// straightforward path's.  Inline: they run once per line, around kernels
// that do the work, and a call apiece would cost more than their tests.
#ifndef PDFI_FILTER_LINE_FAST_H
#define PDFI_FILTER_LINE_FAST_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "line_forming.h"
#include "line_plan.h"
#include "pdfi_proc.h"
#include "simd/dispatch.h"
#include "simd/fast_lines.h"
#include "simd/line_kernels.h"

inline bool decode_line_fast(const PdfiProc *proc, uint8_t *sample, uint32_t bytes)
{
    const LinePlan &plan = proc->plan;
    if (plan.level < kDispatchSse2)
        return false;
    switch (plan.decode) {
    case LineDecode::Reference: return false;
    case LineDecode::Nothing: return true;
    case LineDecode::Complement: complement_bytes(plan.level, sample, bytes); return true;
    case LineDecode::NearComplement:
        near_complement_bytes(plan.level, plan.decodeLess, plan.decodeTable[0], sample, nullptr, bytes);
        return true;
    case LineDecode::OneTable:
        byte_table_line(plan.level, plan.decodeTable[0], sample, sample, bytes);
        return true;
    case LineDecode::Tables:
        byte_tables_line(plan.decodeTable, plan.decodeTables, sample, bytes);
        return true;
    }
    return false;
}

inline bool decode_copy_line_fast(const PdfiProc *proc, const LineView &line)
{
    const LinePlan &plan = proc->plan;
    if (plan.level < kDispatchSse2 ||
        (plan.decode != LineDecode::Complement && plan.decode != LineDecode::NearComplement))
        return false;
    // The sample line is decoded in place as on the plain path; the output
    // line takes the decoded bytes in the same pass.
    const uint32_t n = std::min(line.sampleBytes, line.outputBytes);
    uint8_t *rest = line.sample + n;
    const uint32_t restBytes = line.sampleBytes - n;
    if (plan.decode == LineDecode::Complement) {
        complement_copy_bytes(plan.level, line.sample, line.output, n);
        if (restBytes != 0)
            complement_bytes(plan.level, rest, restBytes);
    } else {
        near_complement_bytes(plan.level, plan.decodeLess, plan.decodeTable[0], line.sample,
                              line.output, n);
        if (restBytes != 0)
            near_complement_bytes(plan.level, plan.decodeLess, plan.decodeTable[0], rest, nullptr,
                                  restBytes);
    }
    if (n < line.outputBytes)
        std::memset(line.output + n, 0, line.outputBytes - n);
    return true;
}

inline bool stencil_line_fast(const PdfiProc *proc, const LineView &line, uint32_t width)
{
    if (proc->plan.level < kDispatchSse2)
        return false;
    const uint32_t pixels = std::min(width, line.outputBytes);
    // Whole sample bytes by the kernel, then the pixels of a last part-byte
    // and of any bytes the sample line lacks (0).
    const uint32_t whole = std::min(pixels / 8, line.sampleBytes);
    stencil_bytes(proc->plan.level, line.sample, line.output, whole);
    for (uint32_t p = whole * 8; p < pixels; ++p) {
        const uint32_t at = p >> 3;
        const uint8_t byte = at < line.sampleBytes ? line.sample[at] : 0;
        line.output[p] = static_cast<uint8_t>((byte >> (7u - (p & 7u))) & 1u);
    }
    if (pixels < line.outputBytes)
        std::memset(line.output + pixels, 0, line.outputBytes - pixels);
    return true;
}

inline bool convert_line_fast(const PdfiProc *proc, const LineView &line, uint32_t width)
{
    const LinePlan &plan = proc->plan;
    if (plan.level < kDispatchSse2 || plan.convert == LineConvert::Reference)
        return false;
    const bool gray = plan.convert == LineConvert::CalGray || plan.convert == LineConvert::CalGrayForm;
    const uint64_t inPerPixel = plan.convert == LineConvert::Cmyk ? 4 : gray ? 1 : 3;
    const uint64_t outPerPixel = gray ? 1 : 3;
    // Only whole lines: a line the buffers cut short is the plain path's.
    if (width * inPerPixel > line.sampleBytes || width * outPerPixel > line.outputBytes)
        return false;
    switch (plan.convert) {
    case LineConvert::Cmyk: cmyk_line(plan.level, line.sample, line.output, width); break;
    case LineConvert::CalGray: byte_table_line(plan.level, plan.grayTable, line.sample, line.output, width); break;
    case LineConvert::CalGrayForm:
        cal_gray_line(plan.level, plan.grayForm, plan.grayTable, line.sample, line.output, width);
        break;
    case LineConvert::Lab:
        lab_line(plan.level, *reinterpret_cast<const LabTables *>(plan.tables), line.sample, line.output, width);
        break;
    case LineConvert::CalRgb:
        cal_rgb_line(plan.level, *reinterpret_cast<const CalRgbTables *>(plan.tables), line.sample,
                     line.output, width);
        break;
    case LineConvert::Reference: return false;
    }
    const uint32_t used = static_cast<uint32_t>(width * outPerPixel); // within outputBytes
    if (used < line.outputBytes)
        std::memset(line.output + used, 0, line.outputBytes - used);
    return true;
}

#endif
