// The complementing Decode under SSE2, the baseline of both builds.
#include <emmintrin.h>

#include "simd/line_kernels.h"

// Replaces each byte v of a line by 255 - v, in place: sixteen bytes a step by XOR with all ones,
// then the last 0 to 15 singly.
void complement_bytes_sse2(uint8_t *line, std::size_t bytes)
{
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i *at = reinterpret_cast<__m128i *>(line + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), ones));
    }
    for (; i < bytes; ++i)
        line[i] = static_cast<uint8_t>(~line[i]);
}

// One register feeds both stores. `out` must not overlap bytes of `line` still to be read, or they
// would be complemented twice.
void complement_copy_bytes_sse2(uint8_t *line, uint8_t *out, std::size_t bytes)
{
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i *at = reinterpret_cast<__m128i *>(line + i);
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(at), ones);
        _mm_storeu_si128(at, v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
    }
    for (; i < bytes; ++i)
        out[i] = line[i] = static_cast<uint8_t>(~line[i]);
}
