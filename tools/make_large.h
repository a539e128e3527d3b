// The pictures pdfi-make-large draws, each a formula of (x, y), for the
// generator and for the tests that check the tool's output pixel by pixel.
#ifndef PDFI_TOOLS_MAKE_LARGE_H
#define PDFI_TOOLS_MAKE_LARGE_H

#include <array>
#include <cmath>
#include <cstdint>

// gray-flate: (7x + 13y + (x xor y) + 29 (y >> 8) + 101 image) mod 256.
// x and y weigh differently, so a transposed, mirrored or shifted image
// differs in most pixels; the xor keeps a shift from being a constant
// offset; the (y >> 8) term tells apart rows 256 apart, which the other
// terms repeat (up to 65536 rows).  Within a row the values repeat every
// 256 pixels, so deflate packs them to a few per cent.  image tells the
// images of one file apart.
inline uint8_t gray_pattern(uint32_t x, uint32_t y, uint32_t image)
{
    return static_cast<uint8_t>((x * 7u + y * 13u + (x ^ y) + (y >> 8) * 29u + image * 101u) & 255u);
}

// rgb-dct and dct: smooth waves a JPEG keeps well, 128 + 120 sin(2 pi t / p)
// for component 0 along x (p = 89), 1 along y (p = 97), 2 along x + y
// (p = 131), 3 along x - y (p = 113).  Whole periods of different lengths,
// so rows match again only thousands of rows apart; saturated colours, so
// samples taken with the wrong colour transform look nothing alike.
class SmoothPattern {
public:
    static constexpr uint32_t Periods[4] = {89, 97, 131, 113};

    SmoothPattern()
    {
        for (int c = 0; c < 4; ++c)
            for (uint32_t t = 0; t < Periods[c]; ++t)
                waves_[static_cast<std::size_t>(c)][t] = static_cast<uint8_t>(
                    std::lround(128.0 + 120.0 * std::sin(2.0 * M_PI * t / Periods[c])));
    }

    uint8_t at(uint32_t x, uint32_t y, int component) const
    {
        const uint32_t p = Periods[component];
        const uint32_t t = component == 0   ? x % p
                           : component == 1 ? y % p
                           : component == 2 ? (x % p + y % p) % p
                                            : (x % p + p - y % p) % p;
        return waves_[static_cast<std::size_t>(component)][t];
    }

private:
    std::array<std::array<uint8_t, 131>, 4> waves_{};
};

#endif
