// The palette of an Indexed image: every lookup entry, given in the base
// colour space, goes to the host as one RGB triple.
#include <cstring>

#include "output_routines.h"
#include "pdfi_proc.h"
#include "pdfi_steps.h"

namespace {

// The base record lives in host memory at any alignment: its fields move
// through memcpy.
constexpr std::size_t kFamilyOffset = offsetof(ColorSpaceInfo, family);
constexpr std::size_t kFamilyPartOffset = offsetof(ColorSpaceInfo, u);

uint32_t base_family(const uint8_t *base)
{
    uint32_t family;
    std::memcpy(&family, base + kFamilyOffset, sizeof family);
    return family;
}

// ICCBased bases become the device family of their component count, in
// the base record itself; any other count stays ICCBased.
void rewrite_icc_base(uint8_t *base)
{
    if (base_family(base) != FamilyICCBased)
        return;
    int16_t components;
    std::memcpy(&components, base + kFamilyPartOffset, sizeof components);
    uint32_t family = FamilyICCBased;
    if (components == 1)
        family = FamilyDeviceGray;
    else if (components == 3)
        family = FamilyDeviceRGB;
    else if (components == 4)
        family = FamilyDeviceCMYK;
    if (family != FamilyICCBased)
        std::memcpy(base + kFamilyOffset, &family, sizeof family);
}

// Lookup bytes per entry; 0 for a family without a conversion, whose
// entries stay mid gray and read no lookup byte.
uint32_t entry_bytes(uint32_t family)
{
    switch (family) {
    case FamilyDeviceRGB:
    case FamilyLab:
    case FamilyCalRGB: return 3;
    case FamilyDeviceGray:
    case FamilyCalGray: return 1;
    case FamilyDeviceCMYK: return 4;
    default: return 0;
    }
}

// Index maximum + 1, from the low 8 bits of (1 << depth) - 1.  Depths of 8
// and more all give 256 entries (32 and more included).
uint16_t index_count(uint16_t bitsPerComponent)
{
    const uint32_t maximum = bitsPerComponent >= 8 ? 255u : (1u << bitsPerComponent) - 1u;
    return static_cast<uint16_t>(maximum + 1u);
}

} // namespace

extern "C" PDFI_API int32_t PutPaletteTable(PdfiProc *proc)
{
    uint8_t colour[3] = {128, 128, 128};
    uint16_t count = index_count(proc->info.bitsPerComponent);

    const ColorSpaceInfo &space = proc->info.colorSpace;
    uint8_t *const base = reinterpret_cast<uint8_t *>(PdfiGetIndexedBase(&space));
    if (space.family != FamilyIndexed || base == nullptr)
        return PdfiStepBadArgument;
    if (count > space.u.indexed.paletteCount)
        count = space.u.indexed.paletteCount;

    rewrite_icc_base(base);
    const uint8_t *lookup = PdfiGetIndexedLookup(&space);
    if (lookup == nullptr)
        return PdfiStepNoRecord;

    const uint32_t family = base_family(base);
    const uint32_t stride = entry_bytes(family);
    CalibrationInfo calibration;
    if (family == FamilyLab || family == FamilyCalRGB || family == FamilyCalGray)
        std::memcpy(&calibration, base + kFamilyPartOffset, sizeof calibration);

    so_palette_start(proc);
    for (uint32_t index = 0; index < count; ++index, lookup += stride) {
        switch (family) {
        case FamilyDeviceRGB: std::memcpy(colour, lookup, 3); break;
        case FamilyDeviceGray: colour[0] = colour[1] = colour[2] = lookup[0]; break;
        case FamilyDeviceCMYK: (void)CMYK2RGB(lookup, colour, 255, proc); break;
        case FamilyLab: (void)Lab2RGB(lookup, colour, &calibration, 255, proc); break;
        case FamilyCalRGB: (void)CalRGB2RGB(lookup, colour, &calibration, 255, proc); break;
        case FamilyCalGray: {
            uint8_t gray = colour[0];
            (void)CalG2RGB(lookup, &gray, &calibration, 255, proc);
            colour[0] = colour[1] = colour[2] = gray;
            break;
        }
        default: break;
        }
        so_palette_entry(proc, colour[0], colour[1], colour[2]);
    }
    so_palette_end(proc);
    return PdfiStepOk;
}
