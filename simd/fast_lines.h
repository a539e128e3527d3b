// The fast forms of the 8-bit colour conversions: tables built once per
// section from the converters' own steps, and kernels that apply them to a
// whole line.  Each gives exactly the bytes of the exported converter
// called pixel by pixel (CMYK2RGB and CalRGB2RGB with max 255 or the
// table's max, Lab2RGB, CalG2RGB, DecodeByte with max 255).
#ifndef PDFI_SIMD_FAST_LINES_H
#define PDFI_SIMD_FAST_LINES_H

#include <cstddef>
#include <cstdint>

#include "pdfi.h"

// Lab2RGB sums each channel as (mX X + mY Y) + mZ Z, X from (L*, a*), Y
// from L*, Z from (L*, b*): the two partial sums, tabled by the two byte
// pairs, give the same doubles in the same order.  4 MiB: built only for
// images large enough to repay it.
struct LabTables {
    double lightA[256 * 256][4]; // index L* << 8 | a*: mX X + mY Y by channel, then 0
    double lightB[256 * 256][4]; // index L* << 8 | b*: mZ Z by channel, then 0
    double white[4];             // the white point's image w by channel, then 1
};

// CalRGB2RGB: each gamma power times its matrix column, by component byte;
// the sum of the three rows is the XYZ triple, in the converter's order.
struct CalRgbTables {
    double terms[3][256][4]; // component, byte: g(v) x (X, Y, Z) of its column, then 0
    double columns[3][4];    // the fixed matrix's X, Y, Z weights by channel, then 0
    double white[4];         // w by channel, then 1
    double max[4];           // the component maximum, in every lane
};

// CalG2RGB at gamma counts 1 and 2 is trunc(P(v) x c) limited to 0..255,
// with P(v) = v << 8 or v * v (both within 16 bits) and c the white
// point's X over a power of max.  As a fixed-point product: the high half
// of P(v) x factor, shifted right by shift (at least 1, so the words stay
// below 2^15 and a signed pack limits them to 255 exactly).  A few inputs
// lie within rounding of an integer and come out one off: each is a patch,
// its byte corrected by a wrapping add.  Found and checked against the
// table at section start; a form that needs more patches is not used.
constexpr uint32_t kCalGrayPatches = 8;

struct CalGrayForm {
    uint32_t square; // 1: P(v) = v * v; 0: P(v) = v << 8
    uint32_t factor; // below 2^16
    uint32_t shift;  // 1 to 15
    uint32_t patches;
    uint8_t patchAt[kCalGrayPatches];  // the input byte
    uint8_t patchAdd[kCalGrayPatches]; // the table's byte less the product's, mod 256
};

void build_lab_tables(const CalibrationInfo *cal, LabTables *tables);
void build_cal_rgb_tables(const CalibrationInfo *cal, int32_t max, CalRgbTables *tables);
// CalG2RGB and DecodeByte of every byte.
void build_cal_gray_table(const CalibrationInfo *cal, int32_t max, uint8_t table[256]);
void build_decode_table(double dmin, double dmax, uint8_t table[256]);
// The fixed-point form that gives table (CalG2RGB's) for every byte, or
// false when the calibration has none within kCalGrayPatches patches.
bool find_cal_gray_form(const CalibrationInfo *cal, int32_t max, const uint8_t table[256],
                        CalGrayForm *form);
// The product's byte for v, before any patch.
uint8_t cal_gray_product_byte(const CalGrayForm &form, uint8_t v);

// Line kernels at a level of simd/dispatch.h (kDispatchSse2 or above).
// CMYK at max 255: 4 bytes in, 3 out per pixel.
void cmyk_line(uint32_t level, const uint8_t *in, uint8_t *out, std::size_t pixels);
// One table for every byte; in and out may be the same line.
void byte_table_line(uint32_t level, const uint8_t table[256], const uint8_t *in, uint8_t *out,
                     std::size_t bytes);
// A found form over a line; table (the form's own) gives the tail.
void cal_gray_line(uint32_t level, const CalGrayForm &form, const uint8_t table[256],
                   const uint8_t *in, uint8_t *out, std::size_t bytes);
// Byte i through table i mod n (n from 1 to 4), in place.
void byte_tables_line(const uint8_t (*tables)[256], uint32_t n, uint8_t *line, std::size_t bytes);
void lab_line(uint32_t level, const LabTables &tables, const uint8_t *in, uint8_t *out,
              std::size_t pixels);
void cal_rgb_line(uint32_t level, const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                  std::size_t pixels);

// The kernels of each level.
void cmyk_line_sse2(const uint8_t *in, uint8_t *out, std::size_t pixels);
void cmyk_line_avx2(const uint8_t *in, uint8_t *out, std::size_t pixels);
void byte_table_line_avx2(const uint8_t table[256], const uint8_t *in, uint8_t *out,
                          std::size_t bytes);
void cal_gray_line_sse2(const CalGrayForm &form, const uint8_t table[256], const uint8_t *in,
                        uint8_t *out, std::size_t bytes);
void cal_gray_line_avx2(const CalGrayForm &form, const uint8_t table[256], const uint8_t *in,
                        uint8_t *out, std::size_t bytes);
void lab_line_sse2(const LabTables &tables, const uint8_t *in, uint8_t *out, std::size_t pixels);
void lab_line_avx2(const LabTables &tables, const uint8_t *in, uint8_t *out, std::size_t pixels);
void cal_rgb_line_sse2(const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                       std::size_t pixels);
void cal_rgb_line_avx2(const CalRgbTables &tables, const uint8_t *in, uint8_t *out,
                       std::size_t pixels);

// One CMYK pixel at max 255, the kernels' tail: with every byte within
// 0..255, CMYK2RGB's (255 - k) - v (255 - k) / 255 exactly.  Static, so
// each file keeps its own copy and the AVX2 one never serves the others.
static inline void cmyk_pixel(const uint8_t *in, uint8_t *out)
{
    const uint32_t rest = 255u - in[3];
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(rest - in[i] * rest / 255u);
}

#endif
