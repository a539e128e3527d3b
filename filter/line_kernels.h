// Fast forms of the line steps that are not colour conversions: stencil
// unpacking and the 1-bit Decode.  Same bytes as the plain loops, at a
// level of color/dispatch.h.
#ifndef PDFI_FILTER_LINE_KERNELS_H
#define PDFI_FILTER_LINE_KERNELS_H

#include <cstddef>
#include <cstdint>

// Each sample byte to eight output bytes, 1 for a set bit, most
// significant bit first.
void stencil_bytes(uint32_t level, const uint8_t *in, uint8_t *out, std::size_t bytes);
void stencil_bytes_avx2(const uint8_t *in, uint8_t *out, std::size_t bytes);

// Every byte to its bitwise complement, in place.
void complement_bytes(uint32_t level, uint8_t *line, std::size_t bytes);
void complement_bytes_avx2(uint8_t *line, std::size_t bytes);

#endif
