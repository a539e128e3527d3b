#include "tint_transform.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

bool TintTransform::to_unit(const double *tints, double *unit) const
{
    if (grayPlate) {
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
        unit[j] = hi > lo ? std::clamp((values[j] - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    }
    return true;
}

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
        *why = "takes " + std::to_string(tint->function.inputs()) + " values and gives " +
               std::to_string(tint->function.outputs()) + " where the space needs " + std::to_string(colorants) +
               " and " + std::to_string(outputs);
    if (why->empty() && tint->function.valid()) {
        // No tint, full tint, each colorant alone.
        std::vector<double> tints(static_cast<std::size_t>(colorants));
        double unit[MaxFunctionValues];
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
    if (!why->empty()) {
        tint->grayPlate = true;
        tint->outputs = 1;
        tint->outRange = {0.0, 1.0};
    }
    return tint;
}

namespace {

uint16_t to_sample(double unit, uint32_t max)
{
    return static_cast<uint16_t>(std::clamp(std::floor(unit * max + 0.5), 0.0, static_cast<double>(max)));
}

} // namespace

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
    shortKeys_ = tint_->colorants * (inBits_ == 16 ? 2 : 1) <= 8;
    if (shortKeys_ && !(tint_->colorants == 1 && inBits_ <= 8))
        shortMemo_.reserve(MaxMemo);
    if (tint_->colorants == 1 && inBits_ <= 8) {
        const uint32_t values = 1u << inBits_;
        table_.resize(values * static_cast<std::size_t>(tint_->outputs));
        for (uint32_t v = 0; v < values; ++v) {
            compute(&v, table_.data() + v * static_cast<std::size_t>(tint_->outputs));
        }
    }
}

uint64_t TintStage::held_bytes(int colorants, int outputs, int inBits)
{
    const uint64_t perColor = static_cast<uint64_t>(outputs) * 2;
    if (colorants == 1 && inBits <= 8)
        return (uint64_t{1} << inBits) * perColor;
    // A key, its node and its values.
    const uint64_t key = static_cast<uint64_t>(colorants) * (inBits == 16 ? 2 : 1) + 64;
    return MaxMemo * (key + perColor);
}

void TintStage::compute(const uint32_t *samples, uint16_t *out)
{
    const uint32_t inMax = (1u << inBits_) - 1;
    const uint32_t outMax = (1u << outBits_) - 1;
    double tints[MaxFunctionValues], unit[MaxFunctionValues];
    for (int k = 0; k < tint_->colorants; ++k)
        tints[k] = static_cast<double>(samples[k]) / inMax;
    if (!tint_->to_unit(tints, unit)) {
        ++failedColors_;
        std::fill(out, out + tint_->outputs, uint16_t{0});
        return;
    }
    for (int j = 0; j < tint_->outputs; ++j)
        out[j] = to_sample(unit[j], outMax);
}

std::size_t TintStage::lookup(const std::string &key)
{
    uint64_t number = 0;
    if (shortKeys_) {
        for (char c : key)
            number = (number << 8) | static_cast<unsigned char>(c);
        auto found = shortMemo_.find(number);
        if (found != shortMemo_.end())
            return found->second;
    } else {
        auto found = memo_.find(key);
        if (found != memo_.end())
            return found->second;
    }
    if (memo_.size() + shortMemo_.size() >= MaxMemo) {
        memo_.clear();
        shortMemo_.clear();
        memoValues_.clear();
    }
    const auto n = static_cast<std::size_t>(tint_->colorants);
    uint32_t samples[MaxFunctionValues];
    const int bytes = inBits_ == 16 ? 2 : 1;
    for (std::size_t k = 0; k < n; ++k) {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v = (v << 8) | static_cast<unsigned char>(key[k * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(b)]);
        samples[k] = v;
    }
    const std::size_t offset = memoValues_.size();
    memoValues_.resize(offset + static_cast<std::size_t>(tint_->outputs));
    compute(samples, memoValues_.data() + offset);
    if (shortKeys_)
        shortMemo_.emplace(number, offset);
    else
        memo_.emplace(key, offset);
    return offset;
}

void TintStage::apply(const uint8_t *in, uint8_t *out)
{
    const auto n = static_cast<uint64_t>(tint_->colorants);
    const auto outs = static_cast<uint64_t>(tint_->outputs);
    if (outBits_ != 8)
        std::fill(out, out + outRowBytes_, uint8_t{0});
    const int bytes = inBits_ == 16 ? 2 : 1;
    for (uint32_t x = 0; x < width_; ++x) {
        const uint16_t *values = nullptr;
        if (!table_.empty()) {
            values = table_.data() + sample_at(in, x, inBits_) * outs;
        } else {
            // The pixel's samples as the memo's key: bytes as they stand,
            // samples below 8 bits one a byte.
            if (inBits_ >= 8) {
                key_.assign(reinterpret_cast<const char *>(in) + uint64_t{x} * n * static_cast<uint64_t>(bytes),
                            static_cast<std::size_t>(n) * static_cast<std::size_t>(bytes));
            } else {
                key_.resize(static_cast<std::size_t>(n));
                for (uint64_t k = 0; k < n; ++k)
                    key_[static_cast<std::size_t>(k)] = static_cast<char>(sample_at(in, uint64_t{x} * n + k, inBits_));
            }
            if (!haveLast_ || key_ != lastKey_) {
                last_ = lookup(key_);
                lastKey_ = key_;
                haveLast_ = true;
            }
            values = memoValues_.data() + last_;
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
    if (failedColors_ == 0)
        return "";
    return "the tint transform fails on " + std::to_string(failedColors_) +
           (failedColors_ == 1 ? " colour" : " colours") + " of the image; those pixels are written as zeros of the alternate space";
}

std::string TintStage::remark() const
{
    return failedColors_ == 0 ? "" : "tint transform failed on some colours";
}
