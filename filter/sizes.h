// Sizes from outside become byte counts here, and only here.
#ifndef PDFI_FILTER_SIZES_H
#define PDFI_FILTER_SIZES_H

#include <cstdint>

// Byte count of a bit count: the bits shifted right by 3, plus 1 when they
// are not a multiple of 8.  Rounds up without forming bits + 7.
constexpr uint32_t byte_count_of_bits(uint32_t bits)
{
    return (bits >> 3) + ((bits & 7u) != 0 ? 1u : 0u);
}

// a x b as a 32-bit count, or false when the product reaches 2^32.
constexpr bool size_product(uint64_t a, uint64_t b, uint32_t *out)
{
    if (a != 0 && b > UINT64_C(0xFFFFFFFF) / a)
        return false;
    const uint64_t product = a * b;
    if (product > UINT64_C(0xFFFFFFFF))
        return false;
    *out = static_cast<uint32_t>(product);
    return true;
}

#endif
