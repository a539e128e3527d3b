// The SSE2 colour kernels: the baseline of both builds.
#include <emmintrin.h>

#include <cstring>

#include "simd/fast_lines.h"

namespace {

// Four CMYK pixels of 16-bit lanes (two per 64 bits) to (255 - k) - v (255 - k) / 255
// in every lane; the black lane's result is dropped later.  The product
// stays below 2^16, and x / 255 is (x * 0x8081) >> 23 for every 16-bit x.
inline __m128i cmyk_lanes(__m128i v)
{
    const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), k);
    const __m128i product = _mm_mullo_epi16(v, rest);
    const __m128i quotient =
        _mm_srli_epi16(_mm_mulhi_epu16(product, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
    return _mm_sub_epi16(rest, quotient);
}

// Clamps four channel values to 0..max as xyz_to_rgb does (a value not a
// number ends as 0 either way) and stores the first three as bytes.
inline void store_rgb(__m128d low, __m128d high, __m128d max, uint8_t *out)
{
    const __m128d zero = _mm_setzero_pd();
    low = _mm_min_pd(_mm_max_pd(low, zero), max);
    high = _mm_min_pd(_mm_max_pd(high, zero), max);
    const __m128i words = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
    const uint32_t rgb = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    out[0] = static_cast<uint8_t>(rgb);
    out[1] = static_cast<uint8_t>(rgb >> 8);
    out[2] = static_cast<uint8_t>(rgb >> 16);
}

// Sixteen bytes through a CalGray form's product, before its patches.
template <bool square>
inline __m128i cal_gray_product(__m128i x, __m128i factor, __m128i shift)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_unpacklo_epi8(x, zero);
    __m128i high = _mm_unpackhi_epi8(x, zero);
    if (square) {
        low = _mm_mullo_epi16(low, low);
        high = _mm_mullo_epi16(high, high);
    } else {
        low = _mm_slli_epi16(low, 8);
        high = _mm_slli_epi16(high, 8);
    }
    low = _mm_srl_epi16(_mm_mulhi_epu16(low, factor), shift);
    high = _mm_srl_epi16(_mm_mulhi_epu16(high, factor), shift);
    return _mm_packus_epi16(low, high);
}

template <bool square>
void cal_gray_steps(const CalGrayForm &form, const uint8_t *in, uint8_t *out, std::size_t steps)
{
    const __m128i factor = _mm_set1_epi16(static_cast<short>(form.factor));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(form.shift));
    __m128i at[kCalGrayPatches];
    __m128i add[kCalGrayPatches];
    for (uint32_t k = 0; k < form.patches; ++k) {
        at[k] = _mm_set1_epi8(static_cast<char>(form.patchAt[k]));
        add[k] = _mm_set1_epi8(static_cast<char>(form.patchAdd[k]));
    }
    for (std::size_t i = 0; i < 16 * steps; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i y = cal_gray_product<square>(x, factor, shift);
        for (uint32_t k = 0; k < form.patches; ++k)
            y = _mm_add_epi8(y, _mm_and_si128(_mm_cmpeq_epi8(x, at[k]), add[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), y);
    }
}

} // namespace

void cal_gray_line_sse2(const CalGrayForm &form, const uint8_t table[256], const uint8_t *in,
                        uint8_t *out, std::size_t bytes)
{
    const std::size_t steps = bytes / 16;
    if (form.square != 0)
        cal_gray_steps<true>(form, in, out, steps);
    else
        cal_gray_steps<false>(form, in, out, steps);
    for (std::size_t i = 16 * steps; i < bytes; ++i)
        out[i] = table[in[i]];
}

void cmyk_line_sse2(const uint8_t *in, uint8_t *out, std::size_t pixels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgbOfEach = _mm_set1_epi32(0x00FFFFFF);
    const __m128i evenPixels = _mm_set_epi32(0, -1, 0, -1);
    const __m128i firstHalf = _mm_set_epi32(0, 0, -1, -1);
    std::size_t p = 0;
    // Four pixels a step; each step stores 16 bytes, 4 beyond its own 12,
    // so it runs while the line has room for them.
    for (; p + 6 <= pixels; p += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * p));
        const __m128i lo = cmyk_lanes(_mm_unpacklo_epi8(v, zero));
        const __m128i hi = cmyk_lanes(_mm_unpackhi_epi8(v, zero));
        const __m128i rgbx = _mm_and_si128(_mm_packus_epi16(lo, hi), rgbOfEach);
        // Each 64 bits to 6 bytes (odd pixel beside even), then the two
        // halves together: 12 bytes.
        const __m128i six = _mm_or_si128(_mm_and_si128(rgbx, evenPixels),
                                         _mm_srli_epi64(_mm_andnot_si128(evenPixels, rgbx), 8));
        const __m128i twelve = _mm_or_si128(_mm_and_si128(six, firstHalf),
                                            _mm_srli_si128(_mm_andnot_si128(firstHalf, six), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * p), twelve);
    }
    for (; p < pixels; ++p)
        cmyk_pixel(in + 4 * p, out + 3 * p);
}

void lab_line_sse2(const LabTables &tables, const uint8_t *in, uint8_t *out, std::size_t pixels)
{
    const __m128d whiteLow = _mm_loadu_pd(tables.white);
    const __m128d whiteHigh = _mm_loadu_pd(tables.white + 2);
    const __m128d max = _mm_set1_pd(255.0);
    for (std::size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
        const double *a = tables.lightA[static_cast<uint32_t>(in[0]) << 8 | in[1]];
        const double *b = tables.lightB[static_cast<uint32_t>(in[0]) << 8 | in[2]];
        const __m128d low = _mm_add_pd(_mm_loadu_pd(a), _mm_loadu_pd(b));
        const __m128d high = _mm_add_pd(_mm_loadu_pd(a + 2), _mm_loadu_pd(b + 2));
        store_rgb(_mm_mul_pd(max, _mm_div_pd(low, whiteLow)),
                  _mm_mul_pd(max, _mm_div_pd(high, whiteHigh)), max, out);
    }
}

void cal_rgb_line_sse2(const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                       std::size_t pixels)
{
    const __m128d whiteLow = _mm_loadu_pd(tables.white);
    const __m128d whiteHigh = _mm_loadu_pd(tables.white + 2);
    const __m128d max = _mm_loadu_pd(tables.max);
    __m128d columnLow[3];
    __m128d columnHigh[3];
    for (int j = 0; j < 3; ++j) {
        columnLow[j] = _mm_loadu_pd(tables.columns[j]);
        columnHigh[j] = _mm_loadu_pd(tables.columns[j] + 2);
    }
    for (std::size_t p = 0; p < pixels; ++p, in += 3, out += 3) {
        const double *ta = tables.terms[0][in[0]];
        const double *tb = tables.terms[1][in[1]];
        const double *tc = tables.terms[2][in[2]];
        // X and Y in one register, Z and 0 in the other; each sum in the
        // converter's order.
        const __m128d xy = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(ta), _mm_loadu_pd(tb)), _mm_loadu_pd(tc));
        const __m128d z0 =
            _mm_add_pd(_mm_add_pd(_mm_loadu_pd(ta + 2), _mm_loadu_pd(tb + 2)), _mm_loadu_pd(tc + 2));
        const __m128d x = _mm_unpacklo_pd(xy, xy);
        const __m128d y = _mm_unpackhi_pd(xy, xy);
        const __m128d z = _mm_unpacklo_pd(z0, z0);
        const __m128d low = _mm_add_pd(_mm_add_pd(_mm_mul_pd(columnLow[0], x), _mm_mul_pd(columnLow[1], y)),
                                       _mm_mul_pd(columnLow[2], z));
        const __m128d high =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(columnHigh[0], x), _mm_mul_pd(columnHigh[1], y)),
                       _mm_mul_pd(columnHigh[2], z));
        store_rgb(_mm_mul_pd(max, _mm_div_pd(low, whiteLow)),
                  _mm_mul_pd(max, _mm_div_pd(high, whiteHigh)), max, out);
    }
}
