/*
 * Decides, once per section, which fast Decode and which fast conversion its lines may take, and
 * builds the tables those need. The entry point clears the old plan, settles the dispatch level,
 * then has the Decode and the conversion chosen independently from the image record. Zero in
 * either choice means the plain step, so a return that sets nothing falls back to it. The plan
 * owns its one allocated table block until release.
 */
#include "line_plan.h"

#include <algorithm>
#include <cstring>

#include "color/families.h"
#include "line_forming.h"
#include "memory.h"
#include "pdfi_proc.h"
#include "simd/dispatch.h"
#include "simd/line_kernels.h"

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
    // At one bit only decode[0] counts: 1.0 inverts whole packed bytes, so 0xA0 becomes 0x5F,
    // whatever the component count.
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
    // An inverted range, [1 0] on every component, is each byte's
    // complement, or one less where the rounding takes one off.
    const bool nearComplement = same && find_near_complement(plan->decodeTable[0], plan->decodeLess);
    // A set bit in decodeLess marks a byte v that maps to 254 - v, so an exact complement needs
    // all 32 bytes clear. One set bit, say for 127 giving 127, leaves NearComplement.
    bool complement = nearComplement;
    for (uint8_t bits : plan->decodeLess)
        complement = complement && bits == 0;
    plan->decodeTables = components;
    // The order matters, narrowest case first: an identity also passes the test for one shared
    // table, and a complement is also a near complement.
    plan->decode = identity         ? LineDecode::Nothing
                   : complement     ? LineDecode::Complement
                   : nearComplement ? LineDecode::NearComplement
                   : same           ? LineDecode::OneTable
                                    : LineDecode::Tables;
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
    // Widened before multiplying, so 65536 by 65536 does not wrap to 0 and miss the thresholds. A
    // 256 by 256 Lab image just reaches 65536 and qualifies for tables.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * info.height;
    switch (color_family(info.colorSpace.family).conversion) {
    case FamilyConversion::Cmyk:
        plan->convert = LineConvert::Cmyk;
        break;
    case FamilyConversion::CalGray:
        // Built first because the search for a fixed-point form takes the finished table as input.
        build_cal_gray_table(cal, 255, plan->grayTable);
        plan->convert = find_cal_gray_form(cal, 255, plan->grayTable, &plan->grayForm)
                            ? LineConvert::CalGrayForm
                            : LineConvert::CalGray;
        break;
    case FamilyConversion::Lab:
        if (obtain_tables<LabTables>(plan, pixels, kLabTablesFromPixels,
                                     [&](LabTables *t) { build_lab_tables(cal, t); }))
            plan->convert = LineConvert::Lab;
        break;
    case FamilyConversion::CalRgb:
        if (obtain_tables<CalRgbTables>(plan, pixels, kCalRgbTablesFromPixels,
                                        [&](CalRgbTables *t) { build_cal_rgb_tables(cal, 255, t); }))
            plan->convert = LineConvert::CalRgb;
        break;
    case FamilyConversion::Copied:
        break;
    }
}

} // namespace

void release_line_plan(PdfiProc *proc)
{
    if (proc->plan.tables != nullptr)
        pdfi_release(proc->plan.tables);
    // Nulls the table pointer too, so a repeated release frees nothing twice.
    std::memset(&proc->plan, 0, sizeof proc->plan);
}

void choose_line_plan(PdfiProc *proc)
{
    // Comes before the level test, so a section below SSE2 does not inherit the previous plan or
    // its tables.
    release_line_plan(proc);
    const uint32_t level = dispatch_level(proc->dispatchCeiling);
    if (level < kDispatchSse2)
        return;
    LinePlan *plan = &proc->plan;
    plan->level = level;
    choose_decode(proc->info, plan);
    choose_convert(proc->info, plan);
}
