// The size of a packed row: the one place a pixel count and a depth become
// a byte count on the host's side.
#ifndef PDFI_HOST_ROW_BYTES_H
#define PDFI_HOST_ROW_BYTES_H

#include <cstdint>

// Bytes of a row of width pixels of bitsPerPixel bits, the last byte
// padded; false when the row's bits do not fit in 64 bits.  Sizes come from
// files and headers, so every row size goes through here.
inline bool row_bytes(uint64_t width, uint64_t bitsPerPixel, uint64_t *out)
{
    if (bitsPerPixel != 0 && width > UINT64_MAX / bitsPerPixel)
        return false;
    const uint64_t bits = width * bitsPerPixel;
    *out = bits / 8 + (bits % 8 != 0 ? 1 : 0);
    return true;
}

#endif
