// Row sizes from sizes a file claims: rounded up to whole bytes, and
// refused rather than wrapped when the bits do not fit in 64 bits.
#include <gtest/gtest.h>

#include "samples.h"

namespace {

TEST(SampleRows, RowBytesRoundUpAndRefuseOverflow)
{
    const struct { uint64_t width, bitsPerPixel; bool ok; uint64_t bytes; } cases[] = {
        {0, 8, true, 0},
        {1, 1, true, 1},
        {8, 1, true, 1},
        {9, 1, true, 2},
        {5, 3, true, 2},
        {13, 48, true, 78},
        {uint64_t{1} << 32, 64, true, uint64_t{1} << 35},
        // Every bit in use: (bits + 7) / 8 would wrap to 0 here.
        {UINT64_MAX, 1, true, uint64_t{1} << 61},
        {(uint64_t{1} << 61) - 1, 8, true, (uint64_t{1} << 61) - 1},
        {uint64_t{1} << 61, 8, false, 0},
        {UINT64_MAX / 3 + 1, 3, false, 0},
        {uint64_t{1} << 40, uint64_t{1} << 40, false, 0},
    };
    for (const auto &c : cases) {
        uint64_t bytes = 12345;
        EXPECT_EQ(row_bytes(c.width, c.bitsPerPixel, &bytes), c.ok) << c.width << " x " << c.bitsPerPixel;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.width << " x " << c.bitsPerPixel;
        }
    }
}

} // namespace
