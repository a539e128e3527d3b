// The AVX2 colour kernels.  Compiled for AVX2, as every _avx2 file is (and
// without FMA, so every product and sum rounds as in the converters);
// nothing in it runs unless the section chose the AVX2 level.
#include <immintrin.h>

#include <cstring>

#include "simd/fast_lines.h"

namespace {

// As cmyk_lanes of the SSE2 kernels, eight pixels at a time.
inline __m256i cmyk_lanes(__m256i v)
{
    const __m256i k = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(255), k);
    const __m256i product = _mm256_mullo_epi16(v, rest);
    const __m256i quotient = _mm256_srli_epi16(
        _mm256_mulhi_epu16(product, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    return _mm256_sub_epi16(rest, quotient);
}

// Clamps the four lanes to 0..max as xyz_to_rgb does (a value not a
// number ends as 0 either way) and gives them as the low four bytes.
inline uint32_t rgb_bytes(__m256d v, __m256d max)
{
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), max);
    const __m128i words = _mm256_cvttpd_epi32(v);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
}

// Three bytes of a pixel; the fourth is written too when another pixel
// follows to overwrite it.
inline void put_rgb(uint8_t *out, uint32_t rgb, bool more)
{
    if (more) {
        std::memcpy(out, &rgb, 4);
        return;
    }
    out[0] = static_cast<uint8_t>(rgb);
    out[1] = static_cast<uint8_t>(rgb >> 8);
    out[2] = static_cast<uint8_t>(rgb >> 16);
}

// As cal_gray_product of the SSE2 kernels, 32 bytes at a time: the
// unpacks and the pack both keep to their 128-bit lanes, so the bytes come
// back in their order.
template <bool square>
inline __m256i cal_gray_product(__m256i x, __m256i factor, __m128i shift)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i low = _mm256_unpacklo_epi8(x, zero);
    __m256i high = _mm256_unpackhi_epi8(x, zero);
    if (square) {
        low = _mm256_mullo_epi16(low, low);
        high = _mm256_mullo_epi16(high, high);
    } else {
        low = _mm256_slli_epi16(low, 8);
        high = _mm256_slli_epi16(high, 8);
    }
    low = _mm256_srl_epi16(_mm256_mulhi_epu16(low, factor), shift);
    high = _mm256_srl_epi16(_mm256_mulhi_epu16(high, factor), shift);
    return _mm256_packus_epi16(low, high);
}

template <bool square>
void cal_gray_steps(const CalGrayForm &form, const uint8_t *in, uint8_t *out, std::size_t steps)
{
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(form.factor));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(form.shift));
    __m256i at[kCalGrayPatches];
    __m256i add[kCalGrayPatches];
    for (uint32_t k = 0; k < form.patches; ++k) {
        at[k] = _mm256_set1_epi8(static_cast<char>(form.patchAt[k]));
        add[k] = _mm256_set1_epi8(static_cast<char>(form.patchAdd[k]));
    }
    for (std::size_t i = 0; i < 32 * steps; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i y = cal_gray_product<square>(x, factor, shift);
        for (uint32_t k = 0; k < form.patches; ++k)
            y = _mm256_add_epi8(y, _mm256_and_si256(_mm256_cmpeq_epi8(x, at[k]), add[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), y);
    }
}

} // namespace

void cal_gray_line_avx2(const CalGrayForm &form, const uint8_t table[256], const uint8_t *in,
                        uint8_t *out, std::size_t bytes)
{
    const std::size_t steps = bytes / 32;
    if (form.square != 0)
        cal_gray_steps<true>(form, in, out, steps);
    else
        cal_gray_steps<false>(form, in, out, steps);
    for (std::size_t i = 32 * steps; i < bytes; ++i)
        out[i] = table[in[i]];
}

void cmyk_line_avx2(const uint8_t *in, uint8_t *out, std::size_t pixels)
{
    const __m256i zero = _mm256_setzero_si256();
    // Per 128-bit lane: the first three bytes of each of its four pixels.
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t p = 0;
    // Eight pixels a step; the second store reaches 4 bytes beyond the
    // step's 24, so the step runs while the line has room for them.
    for (; p + 10 <= pixels; p += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * p));
        const __m256i lo = cmyk_lanes(_mm256_unpacklo_epi8(v, zero));
        const __m256i hi = cmyk_lanes(_mm256_unpackhi_epi8(v, zero));
        const __m256i rgb = _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), compact);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * p), _mm256_castsi256_si128(rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * p + 12),
                         _mm256_extracti128_si256(rgb, 1));
    }
    for (; p < pixels; ++p)
        cmyk_pixel(in + 4 * p, out + 3 * p);
}

void byte_table_line_avx2(const uint8_t table[256], const uint8_t *in, uint8_t *out,
                          std::size_t bytes)
{
    // Sixteen 16-entry tables, one per high nibble, in both lanes; read
    // from memory as they are needed, so the registers hold the work.
    __m256i part[16];
    for (int i = 0; i < 16; ++i)
        part[i] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(table + 16 * i)));
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        const __m256i low = _mm256_and_si256(x, lowNibble);
        // Bits 4 to 7 pick among the sixteen, each moved to the top of its
        // byte for the blends.
        const __m256i bit4 = _mm256_slli_epi16(x, 3);
        const __m256i bit5 = _mm256_slli_epi16(x, 2);
        const __m256i bit6 = _mm256_slli_epi16(x, 1);
        const auto pair = [&](int j) {
            return _mm256_blendv_epi8(_mm256_shuffle_epi8(part[2 * j], low),
                                      _mm256_shuffle_epi8(part[2 * j + 1], low), bit4);
        };
        const auto quad = [&](int j) { return _mm256_blendv_epi8(pair(2 * j), pair(2 * j + 1), bit5); };
        const __m256i lowHalf = _mm256_blendv_epi8(quad(0), quad(1), bit6);
        const __m256i highHalf = _mm256_blendv_epi8(quad(2), quad(3), bit6);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_blendv_epi8(lowHalf, highHalf, x));
    }
    for (; i < bytes; ++i)
        out[i] = table[in[i]];
}

void lab_line_avx2(const LabTables &tables, const uint8_t *in, uint8_t *out, std::size_t pixels)
{
    const __m256d white = _mm256_loadu_pd(tables.white);
    const __m256d max = _mm256_set1_pd(255.0);
    for (std::size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
        const double *a = tables.lightA[static_cast<uint32_t>(in[0]) << 8 | in[1]];
        const double *b = tables.lightB[static_cast<uint32_t>(in[0]) << 8 | in[2]];
        const __m256d v = _mm256_add_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
        put_rgb(out, rgb_bytes(_mm256_mul_pd(max, _mm256_div_pd(v, white)), max), p + 1 < pixels);
    }
}

void cal_rgb_line_avx2(const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                       std::size_t pixels)
{
    const __m256d white = _mm256_loadu_pd(tables.white);
    const __m256d max = _mm256_loadu_pd(tables.max);
    const __m256d column0 = _mm256_loadu_pd(tables.columns[0]);
    const __m256d column1 = _mm256_loadu_pd(tables.columns[1]);
    const __m256d column2 = _mm256_loadu_pd(tables.columns[2]);
    for (std::size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
        const __m256d xyz = _mm256_add_pd(
            _mm256_add_pd(_mm256_loadu_pd(tables.terms[0][in[0]]), _mm256_loadu_pd(tables.terms[1][in[1]])),
            _mm256_loadu_pd(tables.terms[2][in[2]]));
        const __m256d x = _mm256_permute4x64_pd(xyz, 0x00);
        const __m256d y = _mm256_permute4x64_pd(xyz, 0x55);
        const __m256d z = _mm256_permute4x64_pd(xyz, 0xAA);
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(column0, x), _mm256_mul_pd(column1, y)),
                                        _mm256_mul_pd(column2, z));
        put_rgb(out, rgb_bytes(_mm256_mul_pd(max, _mm256_div_pd(v, white)), max), p + 1 < pixels);
    }
}
