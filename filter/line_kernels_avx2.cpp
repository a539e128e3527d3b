// Stencil unpacking and the 1-bit Decode under AVX2 (compiled for it, see
// cmake/).
#include <immintrin.h>

#include <cstring>

#include "line_kernels.h"

void stencil_bytes_avx2(const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    // Eight sample bytes to 64 pixels: each byte spread over eight lanes,
    // each lane keeps its own bit, and any bit left makes it 1.
    const __m256i spreadLow = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                               2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i spreadHigh = _mm256_add_epi8(spreadLow, _mm256_set1_epi8(4));
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ull));
    const __m256i one = _mm256_set1_epi8(1);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        long long eight;
        std::memcpy(&eight, in + i, 8);
        const __m256i v = _mm256_set1_epi64x(eight);
        const __m256i low = _mm256_shuffle_epi8(v, spreadLow);
        const __m256i high = _mm256_shuffle_epi8(v, spreadHigh);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i),
                            _mm256_min_epu8(_mm256_and_si256(low, bits), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i + 32),
                            _mm256_min_epu8(_mm256_and_si256(high, bits), one));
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
