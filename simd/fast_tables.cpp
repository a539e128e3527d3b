// Tables of the fast colour paths, built from the converters' own steps.
#include <cstring>

#include "color/byte_from_value.h"
#include "color/cal_rgb_gamma.h"
#include "color/calibration.h"
#include "color/lab_xyz.h"
#include "color/pow_xy.h"
#include "numeric/constants.h"
#include "pdfi_steps.h"
#include "simd/fast_lines.h"

namespace {

// Fills the lookup tables the line kernels read, by running the per-pixel converters' own steps
// over every byte value. Lab and CalRGB results are split into partial sums, four doubles an entry
// with the last as padding, which the kernels add, divide by the white image and clamp. CalGray
// gets a byte table first; the form search then looks for a multiply and shift that reproduces it
// but for a few patched inputs, so both need the same calibration and maximum.
const double *matrix_row(int channel)
{
    return PdfiInit + kXyzMatrixAt + 3 * channel;
}

// w of each channel, formed as xyz_to_rgb forms it.
void white_image(const double white[3], double out[4])
{
    for (int c = 0; c < 3; ++c) {
        const double *row = matrix_row(c);
        out[c] = row[0] * white[0] + row[1] * white[1] + row[2] * white[2];
    }
    // The tables hold 0 in the padding lane, so a divisor of 1 gives 0 / 1 there and not 0 / 0.
    out[3] = 1.0;
}

// Inputs whose product byte differs from the table's.
uint32_t product_misses(const CalGrayForm &form, const uint8_t table[256])
{
    uint32_t misses = 0;
    for (uint32_t v = 0; v < 256; ++v)
        misses += cal_gray_product_byte(form, static_cast<uint8_t>(v)) != table[v] ? 1u : 0u;
    return misses;
}

} // namespace

void build_lab_tables(const CalibrationInfo *cal, LabTables *tables)
{
    const LabCalibration c = lab_calibration_copy(cal);
    for (uint32_t light = 0; light < 256; ++light) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t at = light << 8 | v;
            double fromA[3];
            double fromB[3];
            // X and Y do not depend on b, nor Z on a, so 128 is only a filler and two tables of
            // 65536 entries cover all 2^24 inputs.
            const uint8_t withA[3] = {static_cast<uint8_t>(light), static_cast<uint8_t>(v), 128};
            const uint8_t withB[3] = {static_cast<uint8_t>(light), 128, static_cast<uint8_t>(v)};
            lab_to_xyz(withA, c, fromA); // X and Y
            lab_to_xyz(withB, c, fromB); // Z
            for (int ch = 0; ch < 3; ++ch) {
                const double *row = matrix_row(ch);
                // The kernel adds lightB to this sum, which keeps the left-to-right order of a
                // full row sum and so its rounding.
                tables->lightA[at][ch] = row[0] * fromA[0] + row[1] * fromA[1];
                tables->lightB[at][ch] = row[2] * fromB[2];
            }
            tables->lightA[at][3] = 0.0;
            tables->lightB[at][3] = 0.0;
        }
    }
    white_image(c.white, tables->white);
}

void build_cal_rgb_tables(const CalibrationInfo *cal, int32_t max, CalRgbTables *tables)
{
    const Calibration c = calibration_copy(cal);
    const double m = static_cast<double>(static_cast<uint32_t>(max) & 0xFFu);
    for (int i = 0; i < 3; ++i) {
        for (uint32_t v = 0; v < 256; ++v) {
            const double g = cal_rgb_gamma(static_cast<uint8_t>(v), m, c.gamma[i]);
            for (int k = 0; k < 3; ++k)
                tables->terms[i][v][k] = g * c.matrix[3 * i + k];
            tables->terms[i][v][3] = 0.0;
        }
    }
    for (int j = 0; j < 3; ++j) {
        // Stored transposed: columns[0] holds the X coefficient of each channel, so the kernel
        // scales a whole column by X at once.
        for (int ch = 0; ch < 3; ++ch)
            tables->columns[j][ch] = matrix_row(ch)[j];
        tables->columns[j][3] = 0.0;
    }
    white_image(c.white, tables->white);
    for (double &lane : tables->max)
        lane = m;
}

void build_cal_gray_table(const CalibrationInfo *cal, int32_t max, uint8_t table[256])
{
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t in = static_cast<uint8_t>(v);
        (void)CalG2RGB(&in, &table[v], cal, max, nullptr);
    }
}

uint8_t cal_gray_product_byte(const CalGrayForm &form, uint8_t v)
{
    const uint32_t p = form.square != 0 ? uint32_t{v} * v : uint32_t{v} << 8;
    // p is at most 65280 and factor at most 65535, so the product fits 32 bits. A shift of 1 or
    // more keeps the kernel's words below 32768, where its signed pack saturates to 255 as the
    // clamp below does.
    const uint32_t y = ((p * form.factor) >> 16) >> form.shift;
    return static_cast<uint8_t>(y < 255 ? y : 255);
}

bool find_cal_gray_form(const CalibrationInfo *cal, int32_t max, const uint8_t table[256],
                        CalGrayForm *form)
{
    const Calibration c = calibration_copy(cal);
    const double m = static_cast<double>(component_max(max));
    // The gamma's whole count, as the converter's power takes it: 2^count
    // for a count of 0 or more, its reciprocal for a negative gamma.
    const double powerOfTwo = pow_xy(2.0, c.gamma[0]);
    if (powerOfTwo != 2.0 && powerOfTwo != 4.0)
        return false;
    CalGrayForm best{};
    best.square = powerOfTwo == 4.0 ? 1u : 0u;
    // (v / m)^n x (m X) is v x X, or v v x X / m: P(v) times this.
    const double scale = best.square != 0 ? c.white[0] / m : c.white[0] / 256.0;
    // Below 1/2, a factor below 2^16 takes a shift of 1 at least.
    if (!(scale > 0.0 && scale < 0.5))
        return false;
    const auto power = [](uint32_t shift) { return static_cast<double>(UINT32_C(1) << (16 + shift)); };
    uint32_t top = 15;
    // For a count of 1 and white 1.0, scale is 1/256: shift 8 would need factor 65536, so top ends
    // at 7 with factor 32768. Then v = 200 gives 51200 x 32768 >> 16 = 25600, and >> 7 gives 200.
    while (scale * power(top) >= 65535.5)
        --top;
    // The rounded factor at the two finest shifts, and its neighbours: the
    // one with the fewest misses.
    uint32_t fewest = 257;
    for (uint32_t shift = top; shift + 1 >= top && shift >= 1; --shift) {
        const double exact = scale * power(shift);
        const int64_t nearest = static_cast<int64_t>(exact + 0.5);
        for (int64_t factor = nearest - 2; factor <= nearest + 2; ++factor) {
            if (factor < 1 || factor > 65535)
                continue;
            CalGrayForm trial = best;
            trial.factor = static_cast<uint32_t>(factor);
            trial.shift = shift;
            const uint32_t misses = product_misses(trial, table);
            if (misses < fewest) {
                fewest = misses;
                best = trial;
            }
        }
    }
    // This also bounds the patch arrays filled below, and leaves *form untouched on failure.
    if (fewest > kCalGrayPatches)
        return false;
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t product = cal_gray_product_byte(best, static_cast<uint8_t>(v));
        if (product == table[v])
            continue;
        best.patchAt[best.patches] = static_cast<uint8_t>(v);
        // The difference wraps modulo 256, as the kernel's byte addition does: table 99 with
        // product 100 stores 255, and 100 + 255 ends as 99.
        best.patchAdd[best.patches] = static_cast<uint8_t>(table[v] - product);
        ++best.patches;
    }
    *form = best;
    return true;
}

void build_decode_table(double dmin, double dmax, uint8_t table[256])
{
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t in = static_cast<uint8_t>(v);
        table[v] = static_cast<uint8_t>(DecodeByte(&in, dmin, dmax, 255));
    }
}
