// The fast colour kernels by level, and the plain table walks that every
// level shares.
#include "simd/dispatch.h"
#include "simd/fast_lines.h"

// The level must already be resolved by dispatch_level: a raw kDispatchBest is 0 and would land on
// the SSE2 kernel here.
void cmyk_line(uint32_t level, const uint8_t *in, uint8_t *out, std::size_t pixels)
{
    if (level >= kDispatchAvx2)
        cmyk_line_avx2(in, out, pixels);
    else
        cmyk_line_sse2(in, out, pixels);
}

void byte_table_line(uint32_t level, const uint8_t table[256], const uint8_t *in, uint8_t *out,
                     std::size_t bytes)
{
    // Only AVX2 has a kernel for this; SSE2 has no byte shuffle to look sixteen entries up at
    // once, so lower levels walk the table.
    if (level >= kDispatchAvx2) {
        byte_table_line_avx2(table, in, out, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = table[in[i]];
}

// The table must be the one the form was found for: of 70 bytes at AVX2, 64 come from the product
// and the last 6 from the table.
void cal_gray_line(uint32_t level, const CalGrayForm &form, const uint8_t table[256],
                   const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    if (level >= kDispatchAvx2)
        cal_gray_line_avx2(form, table, in, out, bytes);
    else
        cal_gray_line_sse2(form, table, in, out, bytes);
}

// n must not be 0, or the first loop would never advance.
void byte_tables_line(const uint8_t (*tables)[256], uint32_t n, uint8_t *line, std::size_t bytes)
{
    std::size_t i = 0;
    // Whole pixels first, then the bytes of a last part-pixel.
    for (; i + n <= bytes; i += n) {
        for (uint32_t k = 0; k < n; ++k)
            line[i + k] = tables[k][line[i + k]];
    }
    // i is a multiple of n here, so k restarts at table 0: with n = 3 and 8 bytes, bytes 6 and 7
    // use tables 0 and 1.
    for (uint32_t k = 0; i < bytes; ++i, ++k)
        line[i] = tables[k][line[i]];
}

// Not for use in place: the AVX2 kernel stores four bytes per pixel, which would overwrite the
// next pixel's L* before it is read.
void lab_line(uint32_t level, const LabTables &tables, const uint8_t *in, uint8_t *out,
              std::size_t pixels)
{
    if (level >= kDispatchAvx2)
        lab_line_avx2(tables, in, out, pixels);
    else
        lab_line_sse2(tables, in, out, pixels);
}

void cal_rgb_line(uint32_t level, const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                  std::size_t pixels)
{
    if (level >= kDispatchAvx2)
        cal_rgb_line_avx2(tables, in, out, pixels);
    else
        cal_rgb_line_sse2(tables, in, out, pixels);
}
