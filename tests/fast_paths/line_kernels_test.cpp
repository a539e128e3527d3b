// Stencil unpacking and the complementing Decode against their plain forms.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "simd/dispatch.h"
#include "simd/fast_lines.h"
#include "simd/line_kernels.h"

namespace {

// The kernels take the level as an argument, so one machine can run several of them. SSE2 is
// always in the list; AVX2 joins only when the machine reports it, and without it the tests below
// cover the SSE2 level alone.
std::vector<uint32_t> fast_levels()
{
    std::vector<uint32_t> levels{kDispatchSse2};
    if (dispatch_machine_level() >= kDispatchAvx2)
        levels.push_back(kDispatchAvx2);
    return levels;
}

} // namespace

TEST(FastStencil, EveryByteAndTailAtEveryLevel)
{
    // The factor 211 is odd, so the first 256 bytes hold every value once. The 7 bytes after them
    // leave a tail behind whole blocks of 8, 16 or 32 (263 = 8 * 32 + 7).
    std::vector<uint8_t> in(256 + 7);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 211 + 3);
    for (uint32_t level : fast_levels()) {
        for (std::size_t n : {in.size(), std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4},
                              std::size_t{5}, std::size_t{255}}) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[8 * n + 1]);
            stencil_bytes(level, in.data(), out.get(), n);
            // Each bit becomes one byte of 0 or 1, highest bit first: pixel 10 is bit 5 of byte 1.
            for (std::size_t p = 0; p < 8 * n; ++p)
                ASSERT_EQ((in[p / 8] >> (7 - p % 8)) & 1, out[p]) << "level " << level << " pixel " << p;
        }
    }
}

TEST(FastDecodeOneBit, ComplementsEveryByteAtEveryLevel)
{
    for (uint32_t level : fast_levels()) {
        // The lengths lie on both sides of 16 and 32 bytes. At 300 the pattern i * 7 runs through
        // every byte value, since 7 is odd.
        for (std::size_t n : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                              std::size_t{31}, std::size_t{33}, std::size_t{300}}) {
            std::vector<uint8_t> line(n);
            for (std::size_t i = 0; i < n; ++i)
                line[i] = static_cast<uint8_t>(i * 7);
            complement_bytes(level, line.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(static_cast<uint8_t>(~(i * 7)), line[i]) << "level " << level << " byte " << i << " of " << n;
            // Decoded in place and copied at once, into a buffer of n bytes
            // (one for n = 0) so that a write beyond it shows under the
            // sanitizers.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
            complement_copy_bytes(level, line.data(), copy.get(), n);
            // The line was complemented once already, so the second pass must bring back i * 7:
            // byte 1 goes from 7 to 0xF8 and back to 7.
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(static_cast<uint8_t>(i * 7), line[i]) << "level " << level << " byte " << i << " of " << n;
                ASSERT_EQ(line[i], copy[i]) << "level " << level << " copy byte " << i << " of " << n;
            }
        }
    }
}

TEST(FastDecodeNearComplement, EveryByteInPlaceAndCopiedAtEveryLevel)
{
    // The set of bytes that get one less: the one an inverted Decode range
    // makes, and patterns that reach both halves and every bit.
    uint8_t inverted[256];
    build_decode_table(1.0, 0.0, inverted);
    std::vector<std::vector<bool>> sets(4, std::vector<bool>(256, false));
    // Value 255 stays out of every set: its complement is 0, and one less would wrap round to 255.
    for (uint32_t v = 0; v < 255; ++v) {
        sets[0][v] = inverted[v] == 254 - v;
        sets[1][v] = true;
        sets[2][v] = (v * 37u) % 5u == 0;
        sets[3][v] = v >= 128;
    }
    std::vector<uint8_t> in(256 * 3 + 31);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    for (const std::vector<bool> &set : sets) {
        // The set as a bitmap, bit v & 7 of byte v >> 3: v = 131 is bit 3 of byte 16. The table
        // gives the finished results for the same set, so 10 becomes 245, or 244 when it is a
        // member.
        uint8_t less[32] = {};
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v) {
            if (set[v])
                less[v >> 3] = static_cast<uint8_t>(less[v >> 3] | (1u << (v & 7)));
            table[v] = static_cast<uint8_t>(255 - v - (set[v] ? 1 : 0));
        }
        for (uint32_t level : fast_levels()) {
            for (std::size_t n : {in.size(), std::size_t{0}, std::size_t{1}, std::size_t{31},
                                  std::size_t{32}, std::size_t{33}}) {
                std::vector<uint8_t> line(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
                std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
                near_complement_bytes(level, less, table, line.data(), copy.get(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(table[in[i]], line[i]) << "level " << level << " byte " << i << " of " << n;
                    ASSERT_EQ(line[i], copy[i]) << "level " << level << " copy byte " << i << " of " << n;
                }
                // With a null copy pointer the kernel works in place only, and the line must come
                // out the same as with a copy.
                std::vector<uint8_t> alone(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
                near_complement_bytes(level, less, table, alone.data(), nullptr, n);
                EXPECT_EQ(line, alone) << "level " << level << " in place, " << n << " bytes";
            }
        }
    }
}
