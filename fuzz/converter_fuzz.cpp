// libFuzzer target: every converter, DecodeByte and GetColorBPP over
// arbitrary bytes, calibrations and maxima, each compared with a plain
// reference written here from the steps the module documents (with the
// module's limits on DecodeByte, CalG2RGB, CMYK2RGB at max 0 and the
// depth limit of GetColorBPP).  Inputs, outputs and calibrations sit right
// before guard pages, and the state argument points at a guard page, so a
// read or write outside them faults.  A difference is a finding.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "guarded_memory.h"
#include "pdfi.h"

namespace {

constexpr int kCallsPerInput = 64;
constexpr int kIndexedDepthLimit = 32;
constexpr std::size_t kChainRecords = 40;

// The XYZ-to-RGB matrix, row by row (red, green, blue).
constexpr double kXyzToRgb[9] = {3.240449,  -1.537136, -0.498531, -0.969265, 1.876011,
                                 0.041556,  0.055643,  -0.204026, 1.057229};

uint8_t ref_byte(double v)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFu);
}

// The byte rule with the module's limit to 0..255 in front of it.
uint8_t ref_limited_byte(double t)
{
    if (std::isnan(t) || std::isinf(t))
        return 0;
    if (t < 0.0)
        return 0;
    if (t > 255.0)
        return 255;
    return ref_byte(t);
}

double ref_pow_xy(double x, double y)
{
    const double sum = y + 0.49;
    int32_t n = INT32_MIN;
    if (sum > -2147483649.0 && sum < 2147483648.0)
        n = static_cast<int32_t>(sum);
    int16_t count = static_cast<int16_t>(static_cast<uint32_t>(n) & 0xFFFFu);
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
        const int32_t q = in[c] * (m - k) / m;
        const uint8_t t = static_cast<uint8_t>(k + q);
        out[c] = static_cast<uint8_t>(m - t);
    }
}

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
        v = v / w;
        v = m * v;
        if (v < 0.0)
            v = 0.0;
        else if (v > m)
            v = m;
        rgb[c] = v;
    }
}

double lab_f(double t)
{
    if (t >= 0.20689655172413793)
        return t * t * t;
    return (t - 0.13793103448275862) * 0.12841854934601665;
}

void ref_lab(const uint8_t in[3], uint8_t out[3], const CalibrationInfo *cal)
{
    double xyz[3] = {0.0, 0.0, 0.0};
    double L = in[0] / 2.55;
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

double read_double(const CalibrationInfo *cal, std::size_t offset)
{
    double v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(cal) + offset, sizeof v);
    return v;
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
        if (base == nullptr || indexedSeen + 1 > kIndexedDepthLimit)
            return 0;
        return ref_color_bpp(base, indexedSeen + 1);
    }
    default: return static_cast<int16_t>(family_components(family));
    }
}

bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The buffers every call uses, each right before its guard page.
struct Buffers {
    GuardedBuffer in4{4}, in3{3}, in1{1};
    GuardedBuffer out3{3}, out1{1};
    GuardedBuffer xyz{3 * sizeof(double)}, rgb{3 * sizeof(double)};
    GuardedBuffer cal{sizeof(CalibrationInfo)};
    GuardedBuffer chain{kChainRecords * sizeof(ColorSpaceInfo)};
    GuardedBuffer state{0}; // "not read": any read faults
};

int32_t pick_max(FuzzInput &in)
{
    static const int32_t kMaxima[] = {255, 255, 255, 15, 3, 1, 0, 511, 256, -1};
    return in.pick(kMaxima);
}

void fill_calibration(FuzzInput &in, uint8_t *cal)
{
    // A plausible calibration with some doubles changed, or any bytes.
    if (in.byte() >= 192) {
        in.bytes(cal, sizeof(CalibrationInfo));
        return;
    }
    const double plausible[18] = {0.9505, 1.0,    1.089,  0.0,    0.0,    0.0,
                                  2.2,    1.8,    1.0,    0.4124, 0.2126, 0.0193,
                                  0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    std::memcpy(cal, plausible, sizeof plausible);
    const uint8_t changes = in.byte() % 6;
    for (uint8_t n = 0; n < changes; ++n) {
        const double value = in.interesting_double();
        std::memcpy(cal + (in.byte() % 18) * sizeof(double), &value, sizeof value);
    }
}

void check_cmyk(FuzzInput &in, Buffers &b)
{
    in.bytes(b.in4.data(), 4);
    const int32_t max = pick_max(in);
    uint8_t want[3];
    ref_cmyk(b.in4.data(), want, max);
    FUZZ_CHECK(CMYK2RGB(b.in4.data(), b.out3.data(), max, reinterpret_cast<PdfiProc *>(b.state.data())) == 0);
    FUZZ_CHECK(std::memcmp(want, b.out3.data(), 3) == 0);
}

void check_decode(FuzzInput &in, Buffers &b)
{
    in.bytes(b.in1.data(), 1);
    const double dmin = in.interesting_double();
    const double dmax = in.interesting_double();
    const int32_t max = pick_max(in);
    FUZZ_CHECK(DecodeByte(b.in1.data(), dmin, dmax, max) == ref_decode(b.in1.data()[0], dmin, dmax, max));
}

void check_color_bpp(FuzzInput &in, Buffers &b)
{
    // A chain of records whose Indexed bases point anywhere in the chain,
    // loops included.
    static const uint32_t kFamilies[] = {FamilyIndexed, FamilyIndexed, FamilyIndexed, FamilyDeviceRGB,
                                         FamilyDeviceGray, FamilyDeviceCMYK, FamilyCalRGB,
                                         FamilyCalGray, FamilyLab, FamilyICCBased,
                                         FamilyRefusedBase, FamilyOther, 0};
    uint8_t *records = b.chain.data();
    const std::size_t count = 1u + in.byte() % std::size_t{kChainRecords};
    uint8_t *first = records + (kChainRecords - count) * sizeof(ColorSpaceInfo);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t *record = first + i * sizeof(ColorSpaceInfo);
        std::memset(record, 0, sizeof(ColorSpaceInfo));
        const uint32_t family = in.pick(kFamilies);
        std::memcpy(record + 8, &family, sizeof family);
        auto *space = reinterpret_cast<ColorSpaceInfo *>(record);
        if (family == FamilyIndexed) {
            // Mostly the next record (the last one loops to the first),
            // sometimes any record, sometimes none.
            const uint8_t next = in.byte();
            const std::size_t index = next >= 224 ? next % count : (i + 1) % count;
            ColorSpaceInfo *base =
                next < 16 ? nullptr
                          : reinterpret_cast<ColorSpaceInfo *>(first + index * sizeof(ColorSpaceInfo));
            PdfiSetIndexedBase(space, base);
        } else if (family == FamilyICCBased) {
            const int16_t n = static_cast<int16_t>(in.u16());
            std::memcpy(record + 12, &n, sizeof n);
        }
    }
    const auto *space = reinterpret_cast<const ColorSpaceInfo *>(first);
    FUZZ_CHECK(GetColorBPP(space, b.state.data()) == ref_color_bpp(space, 0));
}

void check_xyz(FuzzInput &in, Buffers &b)
{
    double xyz[3];
    for (double &v : xyz)
        v = in.byte() < 128 ? in.interesting_double() : in.u16() / 32768.0;
    std::memcpy(b.xyz.data(), xyz, sizeof xyz);
    fill_calibration(in, b.cal.data());
    const int32_t max = pick_max(in);
    const auto *cal = reinterpret_cast<const CalibrationInfo *>(b.cal.data());
    double want[3];
    ref_xyz(xyz, want, cal, max);
    XYZ2RGB(reinterpret_cast<const double *>(b.xyz.data()), reinterpret_cast<double *>(b.rgb.data()),
            cal, max);
    double got[3];
    std::memcpy(got, b.rgb.data(), sizeof got);
    for (int c = 0; c < 3; ++c)
        FUZZ_CHECK(same_double(want[c], got[c]));
}

// Lab2RGB, CalRGB2RGB and CalG2RGB, including the null arguments that
// must give 15 and write nothing.
void check_cie(FuzzInput &in, Buffers &b, uint8_t which)
{
    const bool gray = which == 2;
    GuardedBuffer &input = gray ? b.in1 : b.in3;
    GuardedBuffer &output = gray ? b.out1 : b.out3;
    in.bytes(input.data(), input.size());
    fill_calibration(in, b.cal.data());
    const int32_t max = pick_max(in);
    const auto *cal = reinterpret_cast<const CalibrationInfo *>(b.cal.data());
    const uint8_t nulls = in.byte();
    const bool nullIn = nulls == 255, nullOut = nulls == 254, nullCal = nulls == 253;
    std::memset(output.data(), 0xA5, output.size());

    auto *state = reinterpret_cast<PdfiProc *>(b.state.data());
    const uint8_t *src = nullIn ? nullptr : input.data();
    uint8_t *dst = nullOut ? nullptr : output.data();
    const CalibrationInfo *c = nullCal ? nullptr : cal;
    int32_t result = 0;
    uint8_t want[3];
    switch (which) {
    case 0:
        result = Lab2RGB(src, dst, c, max, state);
        ref_lab(input.data(), want, cal);
        break;
    case 1:
        result = CalRGB2RGB(src, dst, c, max, state);
        ref_calrgb(input.data(), want, cal, max);
        break;
    default:
        result = CalG2RGB(src, dst, c, max, state);
        want[0] = ref_calgray(input.data()[0], cal, max);
        break;
    }
    if (nullIn || nullOut || nullCal) {
        FUZZ_CHECK(result == PdfiStepBadArgument);
        for (std::size_t i = 0; i < output.size(); ++i)
            FUZZ_CHECK(output.data()[i] == 0xA5);
        return;
    }
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(std::memcmp(want, output.data(), output.size()) == 0);
}

void check_pow(FuzzInput &in)
{
    const double x = in.interesting_double();
    const double y = in.byte() < 128 ? in.interesting_double() : static_cast<int16_t>(in.u16()) / 64.0;
    FUZZ_CHECK(same_double(PowXY(x, y), ref_pow_xy(x, y)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Buffers buffers;
    FuzzInput in(data, size);
    for (int call = 0; call < kCallsPerInput && !in.empty(); ++call) {
        switch (in.byte() % 8) {
        case 0: check_cmyk(in, buffers); break;
        case 1: check_decode(in, buffers); break;
        case 2: check_color_bpp(in, buffers); break;
        case 3: check_xyz(in, buffers); break;
        case 4: check_cie(in, buffers, 0); break;
        case 5: check_cie(in, buffers, 1); break;
        case 6: check_cie(in, buffers, 2); break;
        default: check_pow(in); break;
        }
    }
    return 0;
}
