/*
 * Converts colours given as tints into components of an alternate space, with a single gray
 * component as the fallback for an unusable tint function. make_tint_transform vets the function
 * once and returns a shared TintTransform, whose to_unit then serves both tint_palette, for an
 * Indexed lookup, and TintStage, for image rows. A stage settles on its cache when built: a
 * complete table for one colorant of up to 8 bits, otherwise a memo filled as colours turn up.
 * apply takes a row through that cache, and compute turns the 0..1 results into output samples and
 * counts failures.
 */
#include "tint_transform.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

bool TintTransform::to_unit(const double *tints, double *unit) const
{
    if (grayPlate) {
        // The strongest colorant decides the gray: tints 0.2 and 0.7 give 1 - 0.7 = 0.3. Tints
        // outside 0..1 are clamped first, so the result stays in range.
        double darkest = 0;
        for (int k = 0; k < colorants; ++k)
            darkest = std::max(darkest, std::clamp(tints[k], 0.0, 1.0));
        unit[0] = 1.0 - darkest;
        return true;
    }
    double values[MaxFunctionValues];
    if (!function.evaluate(tints, values))
        return false;
    for (int j = 0; j < outputs; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const double lo = outRange[2 * k], hi = outRange[2 * k + 1];
        // Rescales from the component's own range: with -100..100 a value of 50 becomes 150 / 200
        // = 0.75. An empty or reversed range yields 0 and so avoids a division by zero.
        unit[j] = hi > lo ? std::clamp((values[j] - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    }
    return true;
}

// Runs its checks in order and keeps the first complaint in why, since each check needs why to be
// empty. A caller that already has a reason passes it in why and gets the gray plate at once,
// without probing. why must not be null.
std::shared_ptr<TintTransform> make_tint_transform(Function function, int colorants, int outputs,
                                                   const std::vector<double> &outRange, std::string *why)
{
    auto tint = std::make_shared<TintTransform>();
    tint->colorants = colorants;
    tint->outputs = outputs;
    tint->outRange = outRange;
    tint->function = std::move(function);
    if (why->empty() && tint->function.valid() &&
        (tint->function.inputs() != colorants || tint->function.outputs() != outputs))
        *why = "has " + std::to_string(tint->function.inputs()) + " inputs and " +
               std::to_string(tint->function.outputs()) + " outputs where the space needs " +
               std::to_string(colorants) + " and " + std::to_string(outputs);
    if (why->empty() && tint->function.valid()) {
        // No tint, full tint, each colorant alone.
        std::vector<double> tints(static_cast<std::size_t>(colorants));
        double unit[MaxFunctionValues];
        // Probe -2 sets the tints to 0, -1 sets them to 1, and k sets just colorant k to 1. Three
        // colorants make five probes, and the first failure ends the loop.
        for (int probe = -2; probe < colorants && why->empty(); ++probe) {
            for (int k = 0; k < colorants; ++k)
                tints[static_cast<std::size_t>(k)] = probe == -1 || probe == k ? 1.0 : 0.0;
            if (!tint->to_unit(tints.data(), unit))
                *why = std::string("fails to evaluate at ") +
                       (probe == -2 ? "no tint" : probe == -1 ? "full tint" : "colorant " + std::to_string(probe + 1) + " alone");
        }
    }
    if (why->empty() && !tint->function.valid())
        *why = "cannot be read";
    // The fallback changes outputs to 1 and the range to 0..1, so users must size buffers from the
    // returned object and not from the arguments given here.
    if (!why->empty()) {
        tint->grayPlate = true;
        tint->outputs = 1;
        tint->outRange = {0.0, 1.0};
    }
    return tint;
}

namespace {

// Rounds to nearest: 0.5 with a maximum of 255 gives floor(128.0) = 128. The clamp keeps the cast
// within the sample range.
uint16_t to_sample(double unit, uint32_t max)
{
    return static_cast<uint16_t>(std::clamp(std::floor(unit * max + 0.5), 0.0, static_cast<double>(max)));
}

} // namespace

// lookup must hold entries x colorants bytes. With two colorants, entry 3 reads bytes 6 and 7.
std::vector<uint8_t> tint_palette(const TintTransform &tint, const std::vector<uint8_t> &lookup, std::size_t entries,
                                  std::size_t *failed)
{
    const auto n = static_cast<std::size_t>(tint.colorants);
    const auto outs = static_cast<std::size_t>(tint.outputs);
    std::vector<uint8_t> out(entries * outs, 0);
    *failed = 0;
    double tints[MaxFunctionValues], unit[MaxFunctionValues];
    for (std::size_t e = 0; e < entries; ++e) {
        for (std::size_t k = 0; k < n; ++k)
            tints[k] = lookup[e * n + k] / 255.0;
        if (!tint.to_unit(tints, unit)) {
            // The entry keeps the zeros the palette was created with, and the later entries are
            // still converted.
            ++*failed;
            continue;
        }
        for (std::size_t j = 0; j < outs; ++j)
            out[e * outs + j] = static_cast<uint8_t>(to_sample(unit[j], 255));
    }
    return out;
}

TintStage::TintStage(uint32_t width, std::shared_ptr<const TintTransform> tint, int inBits, int outBits)
    : width_(width), tint_(std::move(tint)), inBits_(inBits), outBits_(outBits)
{
    (void)row_bytes(uint64_t{width} * static_cast<uint64_t>(tint_->outputs), static_cast<uint64_t>(outBits),
                    &outRowBytes_);
    const auto outs = static_cast<std::size_t>(tint_->outputs);
    // One colorant of up to 8 bits has at most 256 sample values, so they can be computed up
    // front. A table that is not empty is also how apply recognises this mode.
    if (tint_->colorants == 1 && inBits_ <= 8) {
        const uint32_t values = 1u << inBits_;
        table_.resize(values * outs);
        for (uint32_t v = 0; v < values; ++v)
            compute(&v, table_.data() + v * outs);
        return;
    }
    // Keys hold one byte a sample, or two at 16 bits: four colorants take 4 or 8 bytes. The
    // buffers get their full size here and are not resized later, so pointers into memoValues_
    // stay valid.
    keyBytes_ = static_cast<std::size_t>(tint_->colorants) * (inBits_ == 16 ? 2 : 1);
    memoKeys_.resize(MemoSlots * keyBytes_);
    memoValues_.resize(MemoSlots * outs);
    memoUsed_.resize(MemoSlots);
    key_.resize(keyBytes_);
}

// Mirrors the allocations of the constructor and must change with them. One 8-bit colorant with 3
// outputs takes 256 * 6 = 1536 bytes; four with 3 outputs take 65536 * (4 + 6 + 1) = 720896. The 1
// stands for the used flag.
uint64_t TintStage::held_bytes(int colorants, int outputs, int inBits)
{
    const uint64_t perColor = static_cast<uint64_t>(outputs) * 2;
    if (colorants == 1 && inBits <= 8)
        return (uint64_t{1} << inBits) * perColor;
    const uint64_t key = static_cast<uint64_t>(colorants) * (inBits == 16 ? 2 : 1);
    return MemoSlots * (key + perColor + 1);
}

void TintStage::compute(const uint32_t *samples, uint16_t *out)
{
    const uint32_t inMax = (1u << inBits_) - 1;
    const uint32_t outMax = (1u << outBits_) - 1;
    double tints[MaxFunctionValues], unit[MaxFunctionValues];
    for (int k = 0; k < tint_->colorants; ++k)
        tints[k] = static_cast<double>(samples[k]) / inMax;
    // A failure still produces defined output, zeros, which the caller caches like any other
    // result. The count is therefore of evaluations and not of pixels.
    if (!tint_->to_unit(tints, unit)) {
        ++failures_;
        std::fill(out, out + tint_->outputs, uint16_t{0});
        return;
    }
    for (int j = 0; j < tint_->outputs; ++j)
        out[j] = to_sample(unit[j], outMax);
}

const uint16_t *TintStage::lookup()
{
    // FNV-1a over the samples.
    uint32_t hash = 2166136261u;
    for (uint8_t b : key_)
        hash = (hash ^ b) * 16777619u;
    // The mask works as a modulo because MemoSlots is a power of two. Folding in the upper half
    // lets the high bits of the hash affect the slot as well.
    const std::size_t slot = (hash ^ (hash >> 16)) & (MemoSlots - 1);
    uint8_t *stored = memoKeys_.data() + slot * keyBytes_;
    uint16_t *values = memoValues_.data() + slot * static_cast<std::size_t>(tint_->outputs);
    // Different colours can share a slot, so the full key is compared. On a mismatch the slot is
    // recomputed and overwritten.
    if (memoUsed_[slot] && std::equal(key_.begin(), key_.end(), stored))
        return values;
    uint32_t samples[MaxFunctionValues];
    const std::size_t bytes = inBits_ == 16 ? 2 : 1;
    // 16-bit samples are big-endian in the key: bytes 0x12 and 0x34 make 0x1234.
    for (std::size_t k = 0; k < static_cast<std::size_t>(tint_->colorants); ++k)
        samples[k] = bytes == 2 ? (uint32_t{key_[2 * k]} << 8) | key_[2 * k + 1] : key_[k];
    compute(samples, values);
    std::copy(key_.begin(), key_.end(), stored);
    memoUsed_[slot] = true;
    return values;
}

void TintStage::apply(const uint8_t *in, uint8_t *out)
{
    const auto n = static_cast<uint64_t>(tint_->colorants);
    const auto outs = static_cast<uint64_t>(tint_->outputs);
    if (outBits_ != 8)
        std::fill(out, out + outRowBytes_, uint8_t{0});
    // Forces a lookup for the first pixel of the row instead of carrying the run over from the
    // previous one. The memo itself lives on between rows.
    last_ = nullptr;
    for (uint32_t x = 0; x < width_; ++x) {
        const uint16_t *values = nullptr;
        if (!table_.empty()) {
            // With one colorant the sample index equals the pixel index, and the sample's value
            // selects its group of outputs.
            values = table_.data() + sample_at(in, x, inBits_) * outs;
        } else {
            // The pixel's samples: bytes as they stand, samples below 8
            // bits one a byte.  A run of one colour is looked up once.
            bool same = last_ != nullptr;
            if (inBits_ >= 8) {
                const uint8_t *p = in + uint64_t{x} * keyBytes_;
                same = same && std::equal(key_.begin(), key_.end(), p);
                if (!same)
                    std::copy(p, p + keyBytes_, key_.begin());
            } else {
                // Compares and stores in one pass. Once a sample differs, same stays false, but
                // the loop has to go on so that key_ ends up holding the complete new pixel.
                for (uint64_t k = 0; k < n; ++k) {
                    const auto v = static_cast<uint8_t>(sample_at(in, uint64_t{x} * n + k, inBits_));
                    same = same && key_[static_cast<std::size_t>(k)] == v;
                    key_[static_cast<std::size_t>(k)] = v;
                }
            }
            // last_ may be reused while the key is unchanged, because just a lookup of another
            // colour can overwrite its slot.
            if (!same)
                last_ = lookup();
            values = last_;
        }
        for (uint64_t j = 0; j < outs; ++j) {
            if (outBits_ == 8)
                out[uint64_t{x} * outs + j] = static_cast<uint8_t>(values[j]);
            else
                set_sample(out, uint64_t{x} * outs + j, outBits_, values[j]);
        }
    }
}
std::string TintStage::trouble() const
{
    if (failures_ == 0)
        return "";
    return "the tint transform fails on some colours of the image (" + std::to_string(failures_) +
           (failures_ == 1 ? " evaluation" : " evaluations") +
           "); those pixels are written as zeros of the alternate space";
}

// Short form of trouble() without the count, empty under the same condition.
std::string TintStage::remark() const
{
    return failures_ == 0 ? "" : "tint transform failed on some colours";
}
