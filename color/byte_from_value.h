// The one way a computed double becomes a stored byte.
#ifndef PDFI_COLOR_BYTE_FROM_VALUE_H
#define PDFI_COLOR_BYTE_FROM_VALUE_H

#include <cmath>
#include <cstdint>

// Truncate toward zero to a signed 64-bit integer and keep its low 8 bits.
// Not a number, the infinities and values past the 64-bit range have no
// integer part to keep and give 0.
inline uint8_t byte_from_value(double v)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFu);
}

// The same byte after limiting v to 0..255, for the conversions whose
// products may run past the byte scale: wrapping would turn a bright
// over-range value into an unrelated dark one.  Not a number and the
// infinities still give 0.
inline uint8_t byte_from_limited_value(double v)
{
    if (!std::isfinite(v) || v < 0.0)
        return 0;
    if (v > 255.0)
        return 255;
    return byte_from_value(v);
}

// Only the low 8 bits of a component maximum count.
inline uint32_t component_max(int32_t max)
{
    return static_cast<uint32_t>(max) & 0xFFu;
}

#endif
