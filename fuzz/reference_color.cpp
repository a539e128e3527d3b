/*
 * Computes the expected colour bytes in plain double and integer steps, so that converted samples
 * can be compared exactly. The Lab and CalRGB references build an XYZ triple and hand it to
 * ref_xyz, which scales it against the white point and limits it, and ref_byte then cuts the
 * result to a byte. CMYK stays in integers, and CalGray goes from the power step straight to the
 * limited byte. Results are truncated, so the order of the floating-point operations is part of
 * the result.
 */
#include "reference_color.h"

#include <cmath>
#include <cstring>

#include "fuzz_input.h"

namespace {

constexpr int kIndexedDepthLimit = 32;

// The XYZ-to-RGB matrix, row by row (red, green, blue).
constexpr double kXyzToRgb[9] = {3.240449,  -1.537136, -0.498531, -0.969265, 1.876011,
                                 0.041556,  0.055643,  -0.204026, 1.057229};

// The range test comes first because converting a double outside int64_t is undefined; NaN fails
// it too and gives 0. Other values are truncated and wrapped: 300.7 gives 44 and -1.5 gives 255.
uint8_t ref_byte(double v)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFu);
}

// The byte rule with the module's limit to 0..255 in front of it.
uint8_t ref_limited_byte(double t)
{
    // Infinity must be caught before the upper limit, or positive infinity would give 255 instead
    // of 0.
    if (std::isnan(t) || std::isinf(t))
        return 0;
    if (t < 0.0)
        return 0;
    if (t > 255.0)
        return 255;
    return ref_byte(t);
}

// Cubes the value above the threshold and follows a straight line below it. The two meet at about
// 0.008856, and small inputs can come out negative, which ref_xyz later raises to 0.
double lab_f(double t)
{
    if (t >= 0.20689655172413793)
        return t * t * t;
    return (t - 0.13793103448275862) * 0.12841854934601665;
}

double read_double(const CalibrationInfo *cal, std::size_t offset)
{
    double v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(cal) + offset, sizeof v);
    return v;
}

} // namespace

// Raises x to a whole power by repeated multiplication. The exponent is y + 0.49 cut toward zero,
// so a gamma of 2.2 squares the value and 1.5 leaves it as it is.
double ref_pow_xy(double x, double y)
{
    const double sum = y + 0.49;
    // A sum that is NaN or does not fit keeps INT32_MIN, whose low 16 bits are 0, so no
    // multiplication happens and the power is 1.
    int32_t n = INT32_MIN;
    if (sum > -2147483649.0 && sum < 2147483648.0)
        n = static_cast<int32_t>(sum);
    int16_t count = static_cast<int16_t>(static_cast<uint32_t>(n) & 0xFFFFu);
    // Negating -32768 wraps back to -32768, so the loop below runs zero times for it.
    if (count < 0)
        count = static_cast<int16_t>(-count);
    double e = 1.0;
    for (int16_t i = 0; i < count; ++i)
        e = e * x;
    if (y < 0.0)
        e = 1.0 / e;
    return e;
}

void ref_cmyk(const uint8_t in[4], uint8_t out[3], int32_t max)
{
    const int32_t m = max & 0xFF;
    if (m == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const int32_t k = in[3];
    for (int c = 0; c < 3; ++c) {
        // With max 255, ink 100 and black 51: 100 * 204 / 255 = 80, plus 51 is 131, and the output
        // is 124.
        const int32_t q = in[c] * (m - k) / m;
        const uint8_t t = static_cast<uint8_t>(k + q);
        out[c] = static_cast<uint8_t>(m - t);
    }
}

// With dmin 1 and dmax 0, v 0 gives 255 and v 255 gives 0. A max whose low byte is 0 ends in NaN,
// which becomes 0.
int32_t ref_decode(uint8_t v, double dmin, double dmax, int32_t max)
{
    const double m = max & 0xFF;
    double t = dmax - dmin;
    t = v * t;
    t = t / m;
    t = t + dmin;
    t = t * m;
    return ref_limited_byte(t);
}

void ref_xyz(const double xyz[3], double rgb[3], const CalibrationInfo *cal, int32_t max)
{
    const double m = max & 0xFF;
    double white[3];
    std::memcpy(white, reinterpret_cast<const uint8_t *>(cal), sizeof white);
    for (int c = 0; c < 3; ++c) {
        const double *row = kXyzToRgb + 3 * c;
        double v = row[0] * xyz[0] + row[1] * xyz[1] + row[2] * xyz[2];
        const double w = row[0] * white[0] + row[1] * white[1] + row[2] * white[2];
        // Dividing by the white point's own channel makes the white point come out as m in all
        // three channels.
        v = v / w;
        v = m * v;
        // NaN passes both comparisons and stays NaN until ref_byte turns it into 0.
        if (v < 0.0)
            v = 0.0;
        else if (v > m)
            v = m;
        rgb[c] = v;
    }
}

void ref_lab(const uint8_t in[3], uint8_t out[3], const CalibrationInfo *cal)
{
    double xyz[3] = {0.0, 0.0, 0.0};
    double L = in[0] / 2.55;
    // Inputs 0 to 2 give an L below 1 and keep XYZ at zero, so a and b have no say in the darkest
    // steps.
    if (static_cast<int64_t>(L) != 0) {
        double a = in[1] - 128.0;
        double b = in[2] - 128.0;
        double range[4];
        PdfiGetLabRange(cal, range);
        if (L < 0.0)
            L = 0.0;
        else if (L > 100.0)
            L = 100.0;
        if (a < range[0])
            a = range[0];
        else if (a > range[1])
            a = range[1];
        if (b < range[2])
            b = range[2];
        else if (b > range[3])
            b = range[3];
        const double fy = (16.0 + L) / 116.0;
        const double fx = a / 500.0 + fy;
        const double fz = fy - b / 200.0;
        xyz[0] = lab_f(fx);
        xyz[1] = lab_f(fy);
        xyz[2] = lab_f(fz);
    }
    double rgb[3];
    ref_xyz(xyz, rgb, cal, 255);
    for (int c = 0; c < 3; ++c)
        out[c] = ref_byte(rgb[c]);
}

void ref_calrgb(const uint8_t in[3], uint8_t out[3], const CalibrationInfo *cal, int32_t max)
{
    const double m = max & 0xFF;
    double g[3];
    for (int c = 0; c < 3; ++c) {
        double v = in[c] / m;
        if (v < 0.0)
            v = 0.0;
        else if (v > 1.0)
            v = 1.0;
        g[c] = ref_pow_xy(v, read_double(cal, offsetof(CalibrationInfo, gamma) + 8u * unsigned(c)));
    }
    double matrix[9];
    std::memcpy(matrix, reinterpret_cast<const uint8_t *>(cal) + offsetof(CalibrationInfo, matrix),
                sizeof matrix);
    double xyz[3];
    for (int r = 0; r < 3; ++r)
        xyz[r] = g[0] * matrix[r] + g[1] * matrix[3 + r] + g[2] * matrix[6 + r];
    double rgb[3];
    ref_xyz(xyz, rgb, cal, max);
    for (int c = 0; c < 3; ++c)
        out[c] = ref_byte(rgb[c]);
}

uint8_t ref_calgray(uint8_t in, const CalibrationInfo *cal, int32_t max)
{
    const double m = max & 0xFF;
    const double v = in / m;
    const double g = ref_pow_xy(v, read_double(cal, offsetof(CalibrationInfo, gamma)));
    // The gray is scaled by the first white point value: full input with 0.9505 gives 242.38, so
    // 242.
    return ref_limited_byte(g * (m * read_double(cal, 0)));
}

int16_t ref_color_bpp(const ColorSpaceInfo *space, int indexedSeen)
{
    uint32_t family;
    std::memcpy(&family, reinterpret_cast<const uint8_t *>(space) + 8, sizeof family);
    switch (family) {
    case FamilyICCBased: {
        int16_t n;
        std::memcpy(&n, reinterpret_cast<const uint8_t *>(space) + 12, sizeof n);
        return n;
    }
    case FamilyIndexed: {
        const ColorSpaceInfo *base = PdfiGetIndexedBase(space);
        // Starting from 0, 32 Indexed records are followed and the 33rd gives 0, which also ends a
        // chain that loops.
        if (base == nullptr || indexedSeen + 1 > kIndexedDepthLimit)
            return 0;
        return ref_color_bpp(base, indexedSeen + 1);
    }
    default: return static_cast<int16_t>(family_components(family));
    }
}
