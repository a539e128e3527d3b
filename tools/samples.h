// The size of a packed row, and reading and writing one sample of it at 1,
// 2, 4, 8 or 16 bits (most significant bits first, 16-bit samples
// big-endian, as PDF and PNG store them).
#ifndef PDFI_TOOLS_SAMPLES_H
#define PDFI_TOOLS_SAMPLES_H

#include <cstdint>

#include "row_bytes.h"

inline uint32_t sample_at(const uint8_t *row, uint64_t index, int bits)
{
    switch (bits) {
    case 8: return row[index];
    case 16: return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
    default: {
        const uint64_t bit = index * static_cast<uint64_t>(bits);
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        return (uint32_t{row[bit / 8]} >> shift) & ((1u << bits) - 1);
    }
    }
}

inline void set_sample(uint8_t *row, uint64_t index, int bits, uint32_t value)
{
    switch (bits) {
    case 8: row[index] = static_cast<uint8_t>(value); return;
    case 16:
        row[2 * index] = static_cast<uint8_t>(value >> 8);
        row[2 * index + 1] = static_cast<uint8_t>(value);
        return;
    default: {
        const uint64_t bit = index * static_cast<uint64_t>(bits);
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const uint32_t mask = ((1u << bits) - 1) << shift;
        uint8_t &byte = row[bit / 8];
        byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
        return;
    }
    }
}

// A sample of depth bits taken to 0..255: v x 255 / M, exact for 1, 2, 4
// and 8 bits; 16-bit samples keep their high byte.
inline uint8_t sample_to_byte(uint32_t value, int bits)
{
    if (bits == 16)
        return static_cast<uint8_t>(value >> 8);
    return static_cast<uint8_t>(value * 255u / ((1u << bits) - 1));
}

#endif
