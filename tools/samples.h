// The size of a packed row, and reading and writing one sample of it at 1,
// 2, 4, 8 or 16 bits (most significant bits first, 16-bit samples
// big-endian, as PDF and PNG store them).
#ifndef PDFI_TOOLS_SAMPLES_H
#define PDFI_TOOLS_SAMPLES_H

#include <cstdint>

// Bytes of a row of width pixels of bitsPerPixel bits, the last byte
// padded; false when the row's bits do not fit in 64 bits.  Sizes come from
// the file, so every row size goes through here.
inline bool row_bytes(uint64_t width, uint64_t bitsPerPixel, uint64_t *out)
{
    if (bitsPerPixel != 0 && width > UINT64_MAX / bitsPerPixel)
        return false;
    const uint64_t bits = width * bitsPerPixel;
    *out = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    return true;
}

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
