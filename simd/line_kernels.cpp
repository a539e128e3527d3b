#include "simd/line_kernels.h"

#include <emmintrin.h>

#include <cstring>


namespace {

// Eight output bytes for every sample byte.
struct StencilTable {
    uint8_t pixels[256][8];
};

constexpr StencilTable make_stencil_table()
{
    StencilTable table{};
    for (int v = 0; v < 256; ++v)
        for (int bit = 0; bit < 8; ++bit)
            table.pixels[v][bit] = static_cast<uint8_t>((v >> (7 - bit)) & 1);
    return table;
}

constexpr StencilTable kStencilTable = make_stencil_table();

} // namespace

void stencil_bytes_sse2(const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        std::memcpy(out + 8 * i, kStencilTable.pixels[in[i]], 8);
}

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

void table_bytes_sse2(const uint8_t table[256], uint8_t *line, uint8_t *copy, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        line[i] = table[line[i]];
    if (copy != nullptr && bytes != 0)
        std::memcpy(copy, line, bytes);
}

bool find_near_complement(const uint8_t table[256], uint8_t less[32])
{
    std::memset(less, 0, 32);
    for (uint32_t v = 0; v < 256; ++v) {
        if (table[v] == 255 - v)
            continue;
        if (v == 255 || table[v] != 254 - v)
            return false;
        less[v >> 3] = static_cast<uint8_t>(less[v >> 3] | (1u << (v & 7)));
    }
    return true;
}
