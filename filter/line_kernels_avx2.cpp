// Stencil unpacking under AVX2 (compiled for it, see cmake/).
#include <immintrin.h>

#include <cstring>

#include "line_kernels.h"

void stencil_bytes_avx2(const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    // Four sample bytes to 32 pixels: each byte spread over eight lanes,
    // each lane keeps its own bit, and any bit left makes it 1.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ull));
    const __m256i one = _mm256_set1_epi8(1);
    std::size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        int32_t four;
        std::memcpy(&four, in + i, 4);
        const __m256i spreadOut = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
        const __m256i pixels = _mm256_min_epu8(_mm256_and_si256(spreadOut, bits), one);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i), pixels);
    }
    for (; i < bytes; ++i)
        for (int bit = 0; bit < 8; ++bit)
            out[8 * i + static_cast<std::size_t>(bit)] = static_cast<uint8_t>((in[i] >> (7 - bit)) & 1);
}
