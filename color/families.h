// What each colour-space family code means to the module, in one table:
// the components of a pixel, whether its lines are converted or copied,
// which ICCBased profiles it serves, and the header it announces.  Every
// step that acts by family reads it here.
#ifndef PDFI_COLOR_FAMILIES_H
#define PDFI_COLOR_FAMILIES_H

#include <cstdint>

#include "pdfi.h"

// How a family's samples become output: copied as they stand, or through
// one of the converters.
enum class FamilyConversion : uint8_t { Copied, Cmyk, Lab, CalRgb, CalGray };

struct ColorFamily {
    uint32_t code;
    // Colour components of one pixel; 0 where the family itself names no
    // count (ICCBased: its record has one; Indexed: its base has; 264, 265).
    uint8_t components;
    // ICCBased profiles of this many components are served as this family
    // (0: none are).
    uint8_t iccComponents;
    FamilyConversion conversion;
    // SectionData.imageFlags, and the same at exactly 1 bit per component;
    // 0: the flags are left as they are.
    uint16_t flags;
    uint16_t flags1Bit;
    // Bits per output pixel: fixed, or (0) bitsPerComponent times perComponent.
    uint16_t bitsPerPixel;
    uint16_t perComponent;
};

// The entry of a family code; a code outside 257..266 reads as FamilyOther.
const ColorFamily &color_family(uint32_t code);

// The family an ICCBased profile of this many components is served as:
// DeviceGray, DeviceRGB or DeviceCMYK, else FamilyICCBased itself.
uint32_t icc_served_family(int16_t components);

inline bool is_converted_family(uint32_t code)
{
    return color_family(code).conversion != FamilyConversion::Copied;
}

// The conversions that read the calibration of the colour-space record.
inline bool reads_calibration(FamilyConversion conversion)
{
    return conversion == FamilyConversion::Lab || conversion == FamilyConversion::CalRgb ||
           conversion == FamilyConversion::CalGray;
}

#endif
