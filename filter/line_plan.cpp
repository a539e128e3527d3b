#include "line_plan.h"

#include <algorithm>
#include <cstring>

#include "color/dispatch.h"
#include "line_forming.h"
#include "line_kernels.h"
#include "memory.h"
#include "pdfi_proc.h"

namespace {

void choose_decode(const ImageDictInfo &info, LinePlan *plan)
{
    if (info.hasDecode == 0) {
        plan->decode = LineDecode::Nothing;
        return;
    }
    double decode[8];
    std::memcpy(decode, info.decode, sizeof decode);
    const uint32_t depth = info.bitsPerComponent & 0xFFu;
    const uint32_t components = info.components & 0xFFu;
    if (depth == 1) {
        plan->decode = decode[0] == 1.0 ? LineDecode::Complement : LineDecode::Nothing;
        return;
    }
    if (depth != 8 || components == 0) {
        plan->decode = LineDecode::Nothing;
        return;
    }
    if (components > 4)
        return; // the pairs run out: the plain step
    for (uint32_t k = 0; k < components; ++k)
        build_decode_table(decode[2 * k], decode[2 * k + 1], plan->decodeTable[k]);
    bool same = true;
    bool identity = true;
    for (uint32_t k = 0; k < components; ++k) {
        same = same && std::memcmp(plan->decodeTable[k], plan->decodeTable[0], 256) == 0;
        for (uint32_t v = 0; v < 256; ++v)
            identity = identity && plan->decodeTable[k][v] == v;
    }
    plan->decodeTables = components;
    plan->decode = identity ? LineDecode::Nothing : same ? LineDecode::OneTable : LineDecode::Tables;
}

// The tables of a CIE-based family, when the image is large enough.
template <typename Tables, typename Build>
bool obtain_tables(LinePlan *plan, uint64_t pixels, uint64_t from, Build build)
{
    if (pixels < from)
        return false;
    plan->tables = pdfi_obtain(sizeof(Tables));
    if (plan->tables == nullptr)
        return false;
    build(reinterpret_cast<Tables *>(plan->tables));
    return true;
}

void choose_convert(const ImageDictInfo &info, LinePlan *plan)
{
    // 8-bit samples of a converted family, and not a stencil.
    if (info.imageMask != 0 || info.bitsPerComponent != 8)
        return;
    const CalibrationInfo *cal = &info.colorSpace.u.calibration;
    const uint64_t pixels = static_cast<uint64_t>(info.width) * info.height;
    switch (info.colorSpace.family) {
    case FamilyDeviceCMYK:
        plan->convert = LineConvert::Cmyk;
        break;
    case FamilyCalGray:
        build_cal_gray_table(cal, 255, plan->grayTable);
        plan->convert = LineConvert::CalGray;
        break;
    case FamilyLab:
        if (obtain_tables<LabTables>(plan, pixels, kLabTablesFromPixels,
                                     [&](LabTables *t) { build_lab_tables(cal, t); }))
            plan->convert = LineConvert::Lab;
        break;
    case FamilyCalRGB:
        if (obtain_tables<CalRgbTables>(plan, pixels, kCalRgbTablesFromPixels,
                                        [&](CalRgbTables *t) { build_cal_rgb_tables(cal, 255, t); }))
            plan->convert = LineConvert::CalRgb;
        break;
    default:
        break;
    }
}

} // namespace

void release_line_plan(PdfiProc *proc)
{
    if (proc->plan.tables != nullptr)
        pdfi_release(proc->plan.tables);
    std::memset(&proc->plan, 0, sizeof proc->plan);
}

void choose_line_plan(PdfiProc *proc)
{
    release_line_plan(proc);
    const uint32_t level = dispatch_level(proc->dispatchCeiling);
    if (level < kDispatchSse2)
        return;
    LinePlan *plan = &proc->plan;
    plan->level = level;
    choose_decode(proc->info, plan);
    choose_convert(proc->info, plan);
}

bool decode_line_fast(const PdfiProc *proc, uint8_t *sample, uint32_t bytes)
{
    const LinePlan &plan = proc->plan;
    if (plan.level < kDispatchSse2)
        return false;
    switch (plan.decode) {
    case LineDecode::Reference: return false;
    case LineDecode::Nothing: return true;
    case LineDecode::Complement: complement_bytes(plan.level, sample, bytes); return true;
    case LineDecode::OneTable:
        byte_table_line(plan.level, plan.decodeTable[0], sample, sample, bytes);
        return true;
    case LineDecode::Tables:
        byte_tables_line(plan.decodeTable, plan.decodeTables, sample, bytes);
        return true;
    }
    return false;
}

bool stencil_line_fast(const PdfiProc *proc, const LineView &line, uint32_t width)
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

bool convert_line_fast(const PdfiProc *proc, const LineView &line, uint32_t width)
{
    const LinePlan &plan = proc->plan;
    if (plan.level < kDispatchSse2 || plan.convert == LineConvert::Reference)
        return false;
    const uint64_t inPerPixel = plan.convert == LineConvert::Cmyk ? 4 : plan.convert == LineConvert::CalGray ? 1 : 3;
    const uint64_t outPerPixel = plan.convert == LineConvert::CalGray ? 1 : 3;
    // Only whole lines: a line the buffers cut short is the plain path's.
    if (width * inPerPixel > line.sampleBytes || width * outPerPixel > line.outputBytes)
        return false;
    switch (plan.convert) {
    case LineConvert::Cmyk: cmyk_line(plan.level, line.sample, line.output, width); break;
    case LineConvert::CalGray: byte_table_line(plan.level, plan.grayTable, line.sample, line.output, width); break;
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
