// The palette of an Indexed image: every lookup entry, given in the base
// colour space, goes to the host as one RGB triple.
#include <cstring>

#include "color/families.h"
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
    const uint32_t family = icc_served_family(components);
    if (family != FamilyICCBased)
        std::memcpy(base + kFamilyOffset, &family, sizeof family);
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

    // Lookup bytes per entry: the base's components.  A family that names
    // none (ICCBased left as it is, Indexed, 264, 265) reads no lookup
    // byte, and its entries stay mid gray.
    const ColorFamily &family = color_family(base_family(base));
    const uint32_t stride = family.components;
    CalibrationInfo calibration;
    if (reads_calibration(family.conversion))
        std::memcpy(&calibration, base + kFamilyPartOffset, sizeof calibration);

    so_palette_start(proc);
    for (uint32_t index = 0; index < count; ++index, lookup += stride) {
        switch (family.conversion) {
        case FamilyConversion::Copied: // an RGB triple or a gray byte as it stands
            if (stride == 3)
                std::memcpy(colour, lookup, 3);
            else if (stride == 1)
                colour[0] = colour[1] = colour[2] = lookup[0];
            break;
        case FamilyConversion::Cmyk: (void)CMYK2RGB(lookup, colour, 255, proc); break;
        case FamilyConversion::Lab: (void)Lab2RGB(lookup, colour, &calibration, 255, proc); break;
        case FamilyConversion::CalRgb: (void)CalRGB2RGB(lookup, colour, &calibration, 255, proc); break;
        case FamilyConversion::CalGray: {
            uint8_t gray = colour[0];
            (void)CalG2RGB(lookup, &gray, &calibration, 255, proc);
            colour[0] = colour[1] = colour[2] = gray;
            break;
        }
        }
        so_palette_entry(proc, colour[0], colour[1], colour[2]);
    }
    so_palette_end(proc);
    return PdfiStepOk;
}
