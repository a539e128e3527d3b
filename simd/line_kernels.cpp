// The plain line kernels the SSE2 level runs: the stencil by a table of
// eight bytes per sample byte, the near-complement Decode by its byte
// table; and the search for a near-complement table.
#include "simd/line_kernels.h"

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

void stencil_bytes_plain(const uint8_t *in, uint8_t *out, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        std::memcpy(out + 8 * i, kStencilTable.pixels[in[i]], 8);
}

void table_bytes_plain(const uint8_t table[256], uint8_t *line, uint8_t *copy, std::size_t bytes)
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
