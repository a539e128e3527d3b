#include "mask_resample.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

namespace {

// Source index of destination index i when n destination samples cover m
// source samples.
uint32_t nearest(uint32_t i, uint32_t n, uint32_t m)
{
    return static_cast<uint32_t>(uint64_t{i} * m / n);
}

// The mask's decoded value of each of its sample values, 0..1.
std::vector<double> decoded_levels(const MaskSamples &mask)
{
    const uint32_t max = (1u << mask.bits) - 1;
    std::vector<double> levels(max + 1);
    for (uint32_t v = 0; v <= max; ++v)
        levels[v] = std::clamp(mask.decodeMin + v * (mask.decodeMax - mask.decodeMin) / max, 0.0, 1.0);
    return levels;
}

template <typename Put>
void resample(const MaskSamples &mask, uint32_t width, uint32_t height, Put put)
{
    if (mask.width == 0 || mask.height == 0)
        return;
    std::vector<uint32_t> columns(width);
    for (uint32_t x = 0; x < width; ++x)
        columns[x] = nearest(x, width, mask.width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = mask.rows.data() + uint64_t{nearest(y, height, mask.height)} * mask.rowBytes;
        for (uint32_t x = 0; x < width; ++x)
            put(x, y, sample_at(row, columns[x], mask.bits));
    }
}

} // namespace

std::vector<uint8_t> resample_explicit_mask(const MaskSamples &mask, uint32_t width, uint32_t height)
{
    uint64_t rowBytes = 0;
    row_bytes(width, 1, &rowBytes);   // width < 2^32: never refused
    std::vector<uint8_t> out(static_cast<std::size_t>(rowBytes * height), 0);
    const std::vector<double> levels = decoded_levels(mask);
    resample(mask, width, height, [&](uint32_t x, uint32_t y, uint32_t v) {
        if (levels[v] >= 0.5)
            out[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    });
    return out;
}

std::vector<uint8_t> resample_soft_mask(const MaskSamples &mask, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out(static_cast<std::size_t>(uint64_t{width} * height), 0);
    std::vector<uint8_t> alpha;
    for (double level : decoded_levels(mask))
        alpha.push_back(static_cast<uint8_t>(std::floor(level * 255 + 0.5)));
    resample(mask, width, height,
             [&](uint32_t x, uint32_t y, uint32_t v) { out[uint64_t{y} * width + x] = alpha[v]; });
    return out;
}

std::vector<uint8_t> color_key_alpha(const uint8_t *rows, uint64_t rowBytes, uint32_t width,
                                     uint32_t height, int components, int bits,
                                     const std::vector<uint32_t> &ranges)
{
    std::vector<uint8_t> alpha(static_cast<std::size_t>(uint64_t{width} * height), 255);
    const uint64_t n = static_cast<uint64_t>(components);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = rows + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            bool keyed = true;
            for (uint64_t k = 0; k < n && keyed; ++k) {
                const uint32_t v = sample_at(row, x * n + k, bits);
                keyed = v >= ranges[2 * k] && v <= ranges[2 * k + 1];
            }
            if (keyed)
                alpha[uint64_t{y} * width + x] = 0;
        }
    }
    return alpha;
}
