/*
 * Scales a mask to the image's size while its rows arrive, without keeping the source rows. The
 * constructor prepares two tables, the source column of each image column and the output value of
 * each sample value; add_row then has fill write the image rows that take the given source row,
 * and finish fills the rest. finish moves the buffer out, so it must be the last call.
 */
#include "mask_resample.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

namespace {

uint32_t nearest(uint32_t i, uint32_t n, uint32_t m)
{
    return nearest_index(i, n, m);
}

// The mask's decoded value of each of its sample values, 0..1.
std::vector<double> decoded_levels(const MaskSamples &mask)
{
    const uint32_t max = (1u << mask.bits) - 1;
    std::vector<double> levels(max + 1);
    // With Decode [1 0] at 2 bits, samples 0 to 3 give 1, 0.67, 0.33 and 0.
    for (uint32_t v = 0; v <= max; ++v)
        levels[v] = std::clamp(mask.decodeMin + v * (mask.decodeMax - mask.decodeMin) / max, 0.0, 1.0);
    return levels;
}

} // namespace

MaskResampler::MaskResampler(const MaskSamples &mask, bool soft, uint32_t width, uint32_t height, int alphaBits)
    : mask_(mask), soft_(soft), alphaBits_(alphaBits), width_(width), height_(height)
{
    if (alphaBits != 0)
        outRowBytes_ = uint64_t{width} * static_cast<uint64_t>(alphaBits / 8);
    else if (soft)
        outRowBytes_ = width;
    else
        row_bytes(width, 1, &outRowBytes_);   // width < 2^32: never refused
    out_.assign(static_cast<std::size_t>(outRowBytes_ * height), 0);
    columns_.resize(width);
    for (uint32_t x = 0; x < width; ++x)
        columns_[x] = nearest(x, width, mask.width);
    const double full = alphaBits == 16 ? 65535 : 255;
    for (double level : decoded_levels(mask)) {
        // A decoded 1 in an explicit mask means masked out, so as alpha it becomes 0.
        if (alphaBits != 0 && !soft)
            levels_.push_back(level >= 0.5 ? 0 : static_cast<uint32_t>(full));
        else if (soft)
            levels_.push_back(static_cast<uint32_t>(std::floor(level * full + 0.5)));
        else
            levels_.push_back(level >= 0.5 ? 1 : 0);
    }
}

uint64_t MaskResampler::alpha_held_bytes(uint32_t width, uint32_t height, int alphaBits)
{
    // The last term is columns_, 4 bytes a column: 100 x 50 at 16 bits gives 10000 + 400.
    return uint64_t{width} * height * static_cast<uint64_t>(alphaBits / 8) + uint64_t{width} * 4;
}

uint64_t MaskResampler::held_bytes(bool soft, uint32_t width, uint32_t height)
{
    uint64_t rowBytes = width;
    if (!soft)
        row_bytes(width, 1, &rowBytes);
    return rowBytes * height + uint64_t{width} * 4;
}

void MaskResampler::fill(uint32_t y, const uint8_t *row)
{
    uint8_t *out = out_.data() + uint64_t{y} * outRowBytes_;
    for (uint32_t x = 0; x < width_; ++x) {
        // A missing row reads as sample 0 but still goes through levels_, so Decode applies to it.
        const uint32_t level = levels_[row != nullptr ? sample_at(row, columns_[x], mask_.bits) : 0];
        if (alphaBits_ != 0)
            set_sample(out, x, alphaBits_, level);
        else if (soft_)
            out[x] = static_cast<uint8_t>(level);
        else if (level != 0)
            out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80u >> (x % 8)));
    }
}

void MaskResampler::add_row(const uint8_t *row)
{
    if (mask_.width == 0 || mask_.height == 0)
        return;
    // Counted even when no image row takes it. From 2 mask rows to 5 image rows, source 0 fills
    // rows 0 to 2 and source 1 fills 3 and 4; from 4 to 2, sources 1 and 3 fill none.
    const uint32_t source = sourceRow_++;
    // Image rows go with source rows in order: each takes its nearest.
    while (nextRow_ < height_ && nearest(nextRow_, height_, mask_.height) == source)
        fill(nextRow_++, row);
}

std::vector<uint8_t> MaskResampler::finish()
{
    if (mask_.width != 0 && mask_.height != 0)
        while (nextRow_ < height_)
            fill(nextRow_++, nullptr);
    return std::move(out_);
}

void color_key_alpha_row(const uint8_t *row, uint32_t width, int components, int bits,
                         const std::vector<uint32_t> &ranges, uint8_t *alpha)
{
    const uint64_t n = static_cast<uint64_t>(components);
    for (uint32_t x = 0; x < width; ++x) {
        bool keyed = true;
        // The first component outside its range settles the pixel, and both ends count as inside.
        // With ranges 10 20 0 5, the pixel (15, 5) gets alpha 0 and (15, 6) gets 255.
        for (uint64_t k = 0; k < n && keyed; ++k) {
            const uint32_t v = sample_at(row, x * n + k, bits);
            keyed = v >= ranges[2 * k] && v <= ranges[2 * k + 1];
        }
        alpha[x] = keyed ? 0 : 255;
    }
}
