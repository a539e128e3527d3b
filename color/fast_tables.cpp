// Tables of the fast colour paths, built from the converters' own steps.
#include <cstring>

#include "color/cal_rgb_gamma.h"
#include "color/calibration.h"
#include "color/fast_lines.h"
#include "color/lab_xyz.h"
#include "numeric/constants.h"

namespace {

// Rows are three doubles each, so channel 2 starts 6 past kXyzMatrixAt.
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
    // xyz_to_rgb divides by w; 1.0 in the spare lane, against sums of 0.0 there, gives 0 / 1
    // rather than 0 / 0.
    out[3] = 1.0;
}

} // namespace

void build_lab_tables(const CalibrationInfo *cal, LabTables *tables)
{
    const LabCalibration c = lab_calibration_copy(cal);
    for (uint32_t light = 0; light < 256; ++light) {
        for (uint32_t v = 0; v < 256; ++v) {
            // The L* byte is the high half of the index: light 2 with v 5 is entry 517.
            const uint32_t at = light << 8 | v;
            double fromA[3];
            double fromB[3];
            // The fixed 128 stands for 0 on the axis left out, which cannot reach the values kept:
            // X and Y ignore b*, Z ignores a*.
            const uint8_t withA[3] = {static_cast<uint8_t>(light), static_cast<uint8_t>(v), 128};
            const uint8_t withB[3] = {static_cast<uint8_t>(light), 128, static_cast<uint8_t>(v)};
            lab_to_xyz(withA, c, fromA); // X and Y
            lab_to_xyz(withB, c, fromB); // Z
            for (int ch = 0; ch < 3; ++ch) {
                const double *row = matrix_row(ch);
                // lightA plus lightB repeats the order of additions in xyz_to_rgb, (X term + Y
                // term) + Z term, so the split adds no rounding of its own.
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
    // Only the low byte of max counts: 255 stays 255, 256 becomes 0.
    const double m = static_cast<double>(static_cast<uint32_t>(max) & 0xFFu);
    for (int i = 0; i < 3; ++i) {
        for (uint32_t v = 0; v < 256; ++v) {
            const double g = cal_rgb_gamma(static_cast<uint8_t>(v), m, c.gamma[i]);
            // The share of component i in X, Y and Z; adding the shares for i = 0, 1, 2 in that
            // order repeats the sum in CalRGB2RGB.
            for (int k = 0; k < 3; ++k)
                tables->terms[i][v][k] = g * c.matrix[3 * i + k];
            tables->terms[i][v][3] = 0.0;
        }
    }
    // The matrix is stored by columns, so one of X, Y or Z can multiply its factors for all three
    // channels at once.
    for (int j = 0; j < 3; ++j) {
        for (int ch = 0; ch < 3; ++ch)
            tables->columns[j][ch] = matrix_row(ch)[j];
        tables->columns[j][3] = 0.0;
    }
    white_image(c.white, tables->white);
    for (double &lane : tables->max)
        lane = m;
}

// Each entry is the converter's own answer for that byte. With a null cal every call is refused
// and the table stays unwritten.
void build_cal_gray_table(const CalibrationInfo *cal, int32_t max, uint8_t table[256])
{
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t in = static_cast<uint8_t>(v);
        (void)CalG2RGB(&in, &table[v], cal, max, nullptr);
    }
}

void build_decode_table(double dmin, double dmax, uint8_t table[256])
{
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t in = static_cast<uint8_t>(v);
        table[v] = static_cast<uint8_t>(DecodeByte(&in, dmin, dmax, 255));
    }
}
