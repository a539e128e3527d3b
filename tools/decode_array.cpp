/*
 * Turns a PDF Decode array into one lookup table per component and runs packed sample rows through
 * them. read_decode settles on a usable array, the DecodeMap constructor does the arithmetic once
 * for each possible sample value, and apply then only looks values up. A map is built for one
 * width and depth, so the rows given to apply must have that layout.
 */
#include "decode_array.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

std::vector<double> read_decode(QPDFObjectHandle decode, const std::vector<double> &defaults,
                                std::string *problem)
{
    if (decode.isNull())
        return defaults;
    // Something that is not an array counts as 0 numbers in the message. The length must match
    // because DecodeMap reads two numbers per component without checking.
    if (!decode.isArray() || static_cast<std::size_t>(decode.getArrayNItems()) != defaults.size()) {
        *problem = "/Decode has " +
                   std::to_string(decode.isArray() ? decode.getArrayNItems() : 0) + " numbers, " +
                   std::to_string(defaults.size()) + " expected; ignored";
        return defaults;
    }
    std::vector<double> values(defaults.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!decode.getArrayItem(static_cast<int>(i)).getValueAsNumber(values[i]) ||
            !std::isfinite(values[i])) {
            *problem = "/Decode holds something that is not a number; ignored";
            return defaults;
        }
    }
    return values;
}

bool decode_is_default(const std::vector<double> &decode, const std::vector<double> &defaults)
{
    return decode == defaults;
}

DecodeMap::DecodeMap(uint32_t width, int components, int bits, int outBits, const std::vector<double> &decode,
                     const std::vector<double> &defaults)
    : components_(components), bits_(bits), outBits_(outBits), tables_(static_cast<std::size_t>(components))
{
    const uint32_t max = (1u << bits) - 1;
    const uint32_t outMax = (1u << outBits) - 1;
    for (std::size_t k = 0; k < tables_.size(); ++k) {
        const double dmin = decode[2 * k];
        const double dmax = decode[2 * k + 1];
        const double smin = defaults[2 * k];
        const double span = defaults[2 * k + 1] - smin;
        auto &table = tables_[k];
        table.resize(max + 1);
        // Each value is rounded to the nearest output level and clamped. With bits 2, outBits 8
        // and defaults [0 1], v = 1 under decode [0 1] gives 1/3, stored as 85; under [1 0] it
        // gives 2/3, stored as 170.
        for (uint32_t v = 0; v <= max; ++v) {
            const double x = dmin + v * (dmax - dmin) / max;
            const double t = span != 0 ? (x - smin) / span : 0.0;
            const double stored = std::floor(t * outMax + 0.5);
            table[v] = static_cast<uint16_t>(std::clamp(stored, 0.0, static_cast<double>(outMax)));
        }
    }
    samplesPerRow_ = uint64_t{width} * static_cast<uint64_t>(components);
    (void)row_bytes(samplesPerRow_, static_cast<uint64_t>(outBits), &outRowBytes_);   // < 2^32 x 16 bits
}

void DecodeMap::apply(const uint8_t *row, uint8_t *out) const
{
    const uint64_t n = static_cast<uint64_t>(components_);
    if (bits_ == 8 && outBits_ == 8) {
        for (uint64_t i = 0; i < samplesPerRow_; ++i)
            out[i] = static_cast<uint8_t>(tables_[i % n][row[i]]);
        return;
    }
    // Cleared first, so the bits after the last sample are zero. row and out must not overlap
    // here, since row is read afterwards.
    std::fill(out, out + outRowBytes_, 0);
    for (uint64_t i = 0; i < samplesPerRow_; ++i)
        set_sample(out, i, outBits_, tables_[i % n][sample_at(row, i, bits_)]);
}
