#include "decode_array.h"

#include <algorithm>
#include <cmath>

#include "samples.h"

std::vector<double> read_decode(QPDFObjectHandle decode, const std::vector<double> &defaults,
                                std::string *problem)
{
    if (decode.isNull())
        return defaults;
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

std::vector<uint8_t> apply_decode(const uint8_t *rows, uint64_t rowCount, uint64_t rowBytes, uint32_t width,
                                  int components, int bits, int outBits, const std::vector<double> &decode,
                                  const std::vector<double> &defaults)
{
    const uint32_t max = (1u << bits) - 1;
    const uint32_t outMax = (1u << outBits) - 1;
    // One table per component: at most 65536 entries, built once.
    std::vector<std::vector<uint16_t>> tables(static_cast<std::size_t>(components));
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const double dmin = decode[2 * k];
        const double dmax = decode[2 * k + 1];
        const double smin = defaults[2 * k];
        const double span = defaults[2 * k + 1] - smin;
        auto &table = tables[k];
        table.resize(max + 1);
        for (uint32_t v = 0; v <= max; ++v) {
            const double x = dmin + v * (dmax - dmin) / max;
            const double t = span != 0 ? (x - smin) / span : 0.0;
            const double stored = std::floor(t * outMax + 0.5);
            table[v] = static_cast<uint16_t>(std::clamp(stored, 0.0, static_cast<double>(outMax)));
        }
    }
    const uint64_t samplesPerRow = uint64_t{width} * static_cast<uint64_t>(components);
    uint64_t outRowBytes = 0;
    if (!row_bytes(samplesPerRow, static_cast<uint64_t>(outBits), &outRowBytes))
        return {};
    std::vector<uint8_t> out(static_cast<std::size_t>(outRowBytes * rowCount), 0);
    const uint64_t n = static_cast<uint64_t>(components);
    for (uint64_t r = 0; r < rowCount; ++r) {
        const uint8_t *row = rows + r * rowBytes;
        uint8_t *to = out.data() + r * outRowBytes;
        if (bits == 8 && outBits == 8) {
            for (uint64_t i = 0; i < samplesPerRow; ++i)
                to[i] = static_cast<uint8_t>(tables[i % n][row[i]]);
            continue;
        }
        for (uint64_t i = 0; i < samplesPerRow; ++i)
            set_sample(to, i, outBits, tables[i % n][sample_at(row, i, bits)]);
    }
    return out;
}
