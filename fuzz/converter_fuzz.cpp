// libFuzzer target: every converter, DecodeByte and GetColorBPP over
// arbitrary bytes, calibrations and maxima, each compared with its plain
// reference (reference_color.h).  Inputs, outputs and calibrations sit right
// before guard pages, and the state argument points at a guard page, so a
// read or write outside them faults.  A difference is a finding.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "guarded_memory.h"
#include "pdfi.h"
#include "reference_color.h"

namespace {

constexpr int kCallsPerInput = 64;
constexpr std::size_t kChainRecords = 40;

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
