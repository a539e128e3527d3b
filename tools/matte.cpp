/*
 * Takes a mask's premultiplication out of image samples. matte_fractions puts the /Matte numbers
 * on the 0 to 1 scale that unpremultiply_row works in, where matte needs one entry per component.
 */
#include "matte.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

std::vector<double> matte_fractions(const std::vector<double> &matte, const std::vector<double> &ranges,
                                    int components, std::string *problem)
{
    const std::size_t n = static_cast<std::size_t>(components);
    if (matte.size() != n || ranges.size() < 2 * n) {
        *problem = "has a /Matte of " + std::to_string(matte.size()) + " numbers, " + std::to_string(n) +
                   " expected";
        return {};
    }
    std::vector<double> fractions(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double low = ranges[2 * k], high = ranges[2 * k + 1];
        // A matte of 0 in a range of -100 to 100 gives 0.5; a range of no width gives 0 instead of
        // a division by zero.
        fractions[k] = high != low ? std::clamp((matte[k] - low) / (high - low), 0.0, 1.0) : 0.0;
    }
    return fractions;
}

void unpremultiply_row(uint8_t *row, uint32_t width, int components, int bits, const std::vector<double> &matte,
                       const uint8_t *alpha, int alphaBits)
{
    const double max = static_cast<double>((1u << bits) - 1);
    const double alphaMax = static_cast<double>((1u << alphaBits) - 1);
    const uint64_t n = static_cast<uint64_t>(components);
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t a = sample_at(alpha, x, alphaBits);
        if (a == 0)
            continue;
        const double fraction = a / alphaMax;
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t index = uint64_t{x} * n + k;
            const double m = matte[k];
            // At 8 bits with matte 0, sample 64 under alpha 128 gives 0.5, stored as 128. Rounding
            // in the stored samples can push the quotient past the range, hence the clamp.
            const double c = std::clamp(m + (sample_at(row, index, bits) / max - m) / fraction, 0.0, 1.0);
            set_sample(row, index, bits, static_cast<uint32_t>(std::floor(c * max + 0.5)));
        }
    }
}
