#include "color/families.h"

namespace {

using C = FamilyConversion;

// In code order, from 257.  Codes 263 (an ICCBased profile served as none
// of the device families), 264 and 265 all leave the output to the copy
// and the header flags as they are.
constexpr ColorFamily kFamilies[] = {
    //  code               pixel  ICC  conversion  flags              at 1 bit           bpp  per comp.
    {FamilyDeviceRGB,      3,     3,   C::Copied,  BitmapFlagRgb,     BitmapFlagRgb,     0,   3},
    {FamilyDeviceGray,     1,     1,   C::Copied,  BitmapFlagGray,    BitmapFlagGray1,   0,   1},
    {FamilyDeviceCMYK,     4,     4,   C::Cmyk,    BitmapFlagRgb,     BitmapFlagRgb,     24,  0},
    {FamilyCalRGB,         3,     0,   C::CalRgb,  BitmapFlagRgb,     BitmapFlagRgb,     24,  0},
    {FamilyCalGray,        1,     0,   C::CalGray, BitmapFlagGray,    BitmapFlagGray1,   0,   1},
    {FamilyLab,            3,     0,   C::Lab,     BitmapFlagRgb,     BitmapFlagRgb,     24,  0},
    {FamilyICCBased,       0,     0,   C::Copied,  0,                 0,                 0,   1},
    {FamilyRefusedBase,    0,     0,   C::Copied,  0,                 0,                 0,   1},
    {FamilyOther,          0,     0,   C::Copied,  0,                 0,                 0,   1},
    {FamilyIndexed,        0,     0,   C::Copied,  BitmapFlagPalette, BitmapFlagPalette, 0,   1},
};

constexpr uint32_t kFirstCode = FamilyDeviceRGB;
constexpr uint32_t kCodes = sizeof kFamilies / sizeof kFamilies[0];

constexpr bool in_code_order()
{
    for (uint32_t i = 0; i < kCodes; ++i) {
        if (kFamilies[i].code != kFirstCode + i)
            return false;
    }
    return true;
}
static_assert(in_code_order(), "one entry per family code, in code order");
static_assert(kFirstCode + kCodes - 1 == FamilyIndexed, "every family code has its entry");

} // namespace

const ColorFamily &color_family(uint32_t code)
{
    const uint32_t at = code - kFirstCode; // codes below 257 wrap past the table
    return at < kCodes ? kFamilies[at] : kFamilies[FamilyOther - kFirstCode];
}

uint32_t icc_served_family(int16_t components)
{
    if (components <= 0)
        return FamilyICCBased;
    for (const ColorFamily &family : kFamilies) {
        if (family.iccComponents == components)
            return family.code;
    }
    return FamilyICCBased;
}
