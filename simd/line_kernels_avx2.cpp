// Stencil unpacking and the complementing Decode under AVX2 (compiled for
// it, see simd/sources.cmake).
#include <immintrin.h>

#include <cstring>

#include "simd/line_kernels.h"

namespace {

// Four sample bytes to 32 pixels: the bytes of `v` picked by `spread` (each
// over eight lanes), each lane keeps its own bit, and any bit left makes it 1.
inline __m256i stencil_pixels(__m256i v, __m256i spread)
{
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ull));
    return _mm256_min_epu8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread), bits),
                           _mm256_set1_epi8(1));
}

} // namespace

void stencil_bytes_avx2(const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    // Sample bytes 0-3 of a 128-bit lane over 32 lanes; +4, +8, +12 for the
    // next ones.  Both lanes hold the same 16 sample bytes.
    const __m256i spread0 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                             2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i spread1 = _mm256_add_epi8(spread0, _mm256_set1_epi8(4));
    const __m256i spread2 = _mm256_add_epi8(spread0, _mm256_set1_epi8(8));
    const __m256i spread3 = _mm256_add_epi8(spread0, _mm256_set1_epi8(12));
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m256i v =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
        __m256i *to = reinterpret_cast<__m256i *>(out + 8 * i);
        _mm256_storeu_si256(to, stencil_pixels(v, spread0));
        _mm256_storeu_si256(to + 1, stencil_pixels(v, spread1));
        _mm256_storeu_si256(to + 2, stencil_pixels(v, spread2));
        _mm256_storeu_si256(to + 3, stencil_pixels(v, spread3));
    }
    for (; i + 8 <= bytes; i += 8) {
        long long eight;
        std::memcpy(&eight, in + i, 8);
        const __m256i v = _mm256_set1_epi64x(eight);
        __m256i *to = reinterpret_cast<__m256i *>(out + 8 * i);
        _mm256_storeu_si256(to, stencil_pixels(v, spread0));
        _mm256_storeu_si256(to + 1, stencil_pixels(v, spread1));
    }
    for (; i < bytes; ++i)
        for (int bit = 0; bit < 8; ++bit)
            out[8 * i + static_cast<std::size_t>(bit)] = static_cast<uint8_t>((in[i] >> (7 - bit)) & 1);
}

void complement_bytes_avx2(uint8_t *line, std::size_t bytes)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i *at = reinterpret_cast<__m256i *>(line + i);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), ones));
    }
    for (; i < bytes; ++i)
        line[i] = static_cast<uint8_t>(~line[i]);
}

void complement_copy_bytes_avx2(uint8_t *line, uint8_t *out, std::size_t bytes)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i *at = reinterpret_cast<__m256i *>(line + i);
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(at), ones);
        _mm256_storeu_si256(at, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
    }
    for (; i < bytes; ++i)
        out[i] = line[i] = static_cast<uint8_t>(~line[i]);
}

namespace {

template <bool Copy>
void near_complement_lines(const uint8_t less[32], uint8_t *line, uint8_t *copy, std::size_t bytes)
{
    // The byte of `less` holding x's bit is x >> 3: its low four bits pick
    // within a half of sixteen, x's top bit picks the half.
    const __m256i lowHalf = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(less)));
    const __m256i highHalf =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(less + 16)));
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                           1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i fifteen = _mm256_set1_epi8(0x0F);
    const __m256i seven = _mm256_set1_epi8(7);
    const __m256i ones = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + i));
        const __m256i at = _mm256_and_si256(_mm256_srli_epi16(x, 3), fifteen);
        const __m256i word =
            _mm256_blendv_epi8(_mm256_shuffle_epi8(lowHalf, at), _mm256_shuffle_epi8(highHalf, at), x);
        const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(x, seven));
        // All ones (minus one) where the bit is set.
        const __m256i minusOne = _mm256_cmpeq_epi8(_mm256_and_si256(word, bit), bit);
        const __m256i v = _mm256_add_epi8(_mm256_xor_si256(x, ones), minusOne);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + i), v);
        if (Copy)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(copy + i), v);
    }
    for (; i < bytes; ++i) {
        const uint32_t x = line[i];
        line[i] = static_cast<uint8_t>(255u - x - ((less[x >> 3] >> (x & 7u)) & 1u));
        if (Copy)
            copy[i] = line[i];
    }
}

} // namespace

void near_complement_bytes_avx2(const uint8_t less[32], uint8_t *line, uint8_t *copy, std::size_t bytes)
{
    if (copy != nullptr)
        near_complement_lines<true>(less, line, copy, bytes);
    else
        near_complement_lines<false>(less, line, nullptr, bytes);
}
