// Fast forms of the line steps that are not colour conversions: stencil
// unpacking and the complementing Decode, at a level of simd/dispatch.h.
// The SSE2 level runs SSE2 for the complement and plain table walks
// (_plain) for the rest.  Every form gives the plain loops' bytes.
#ifndef PDFI_SIMD_LINE_KERNELS_H
#define PDFI_SIMD_LINE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

// Each sample byte to eight output bytes, 1 for a set bit, most
// significant bit first.
void stencil_bytes_plain(const uint8_t *in, uint8_t *out, std::size_t bytes);
void stencil_bytes_avx2(const uint8_t *in, uint8_t *out, std::size_t bytes);

// Every byte to its bitwise complement, in place.
void complement_bytes_sse2(uint8_t *line, std::size_t bytes);
void complement_bytes_avx2(uint8_t *line, std::size_t bytes);

// The same, the complement also written to `out` (the first `bytes`).
void complement_copy_bytes_sse2(uint8_t *line, uint8_t *out, std::size_t bytes);
void complement_copy_bytes_avx2(uint8_t *line, uint8_t *out, std::size_t bytes);

// Every byte to its complement, less one where its bit in `less` is set
// (bit v & 7 of byte v >> 3); in place, and with `copy` also into it.
// `table` holds the same 256 results, for the SSE2 level (which has no byte
// shuffle).
void near_complement_bytes_avx2(const uint8_t less[32], uint8_t *line, uint8_t *copy,
                                std::size_t bytes);
void table_bytes_plain(const uint8_t table[256], uint8_t *line, uint8_t *copy, std::size_t bytes);

// True when every entry of `table` is 255 - v or 254 - v; `less` then holds
// the bytes that get one less.  An exact complement gives an empty set.
bool find_near_complement(const uint8_t table[256], uint8_t less[32]);

inline void stencil_bytes(uint32_t level, const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    if (level >= kDispatchAvx2)
        stencil_bytes_avx2(in, out, bytes);
    else
        stencil_bytes_plain(in, out, bytes);
}

inline void complement_bytes(uint32_t level, uint8_t *line, std::size_t bytes)
{
    if (level >= kDispatchAvx2)
        complement_bytes_avx2(line, bytes);
    else
        complement_bytes_sse2(line, bytes);
}

inline void complement_copy_bytes(uint32_t level, uint8_t *line, uint8_t *out, std::size_t bytes)
{
    if (level >= kDispatchAvx2)
        complement_copy_bytes_avx2(line, out, bytes);
    else
        complement_copy_bytes_sse2(line, out, bytes);
}

inline void near_complement_bytes(uint32_t level, const uint8_t less[32], const uint8_t table[256],
                                  uint8_t *line, uint8_t *copy, std::size_t bytes)
{
    if (level >= kDispatchAvx2)
        near_complement_bytes_avx2(less, line, copy, bytes);
    else
        table_bytes_plain(table, line, copy, bytes);
}

#endif
