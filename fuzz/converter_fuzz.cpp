// libFuzzer target: every converter, DecodeByte and GetColorBPP over
// arbitrary bytes, calibrations and maxima, each compared with its plain
// reference (reference_color.h); and the fast line kernels, with tables
// built from arbitrary calibrations, over lines of any length at every
// dispatch level of the machine, compared with the exported converters
// called pixel by pixel.  Inputs, outputs and calibrations sit right
// before guard pages, and the state argument points at a guard page, so a
// read or write outside them faults.  A difference is a finding.
// Everything an input uses is made for that input alone, so a crash file
// replays by itself as it ran within a campaign.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "simd/dispatch.h"
#include "simd/fast_lines.h"
#include "simd/line_kernels.h"
#include "fuzz_input.h"
#include "guarded_memory.h"
#include "pdfi_steps.h"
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

// The fast kernels' tables.  The Lab tables (4 MiB) are built on the first
// Lab line and then anew for one line in eight; the lines between reuse
// the last tables and the calibration they were built from.
struct KernelTables {
    std::unique_ptr<LabTables> lab;
    alignas(8) uint8_t labCal[sizeof(CalibrationInfo)] = {};
    std::unique_ptr<CalRgbTables> calRgb = std::make_unique<CalRgbTables>();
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

// One fast kernel over a line right before a guard page, against the
// exported converter (or the plain loop) pixel by pixel.
void check_fast_line(FuzzInput &in, Buffers &b, KernelTables &tables)
{
    const uint32_t level =
        (in.byte() & 1u) != 0 && dispatch_machine_level() >= kDispatchAvx2 ? kDispatchAvx2 : kDispatchSse2;
    const uint8_t kind = in.byte() % 7;
    const std::size_t pixels = in.byte() % 70;
    fill_calibration(in, b.cal.data());
    const auto *cal = reinterpret_cast<const CalibrationInfo *>(b.cal.data());
    static const std::size_t kInBytes[] = {4, 3, 3, 1, 1, 1, 1};
    static const std::size_t kOutBytes[] = {3, 3, 3, 1, 1, 8, 1};
    GuardedBuffer input(pixels * kInBytes[kind]);
    GuardedBuffer output(pixels * kOutBytes[kind]);
    in.bytes(input.data(), input.size());
    const uint8_t *src = input.data();
    std::vector<uint8_t> want(output.size());
    auto *state = reinterpret_cast<PdfiProc *>(b.state.data());
    uint8_t table[256];
    switch (kind) {
    case 0:
        cmyk_line(level, src, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            CMYK2RGB(src + 4 * p, want.data() + 3 * p, 255, state);
        break;
    case 1: {
        if (!tables.lab || in.byte() < 32) {
            if (!tables.lab)
                tables.lab = std::make_unique<LabTables>();
            std::memcpy(tables.labCal, b.cal.data(), sizeof tables.labCal);
            build_lab_tables(reinterpret_cast<const CalibrationInfo *>(tables.labCal), tables.lab.get());
        }
        const auto *labCal = reinterpret_cast<const CalibrationInfo *>(tables.labCal);
        lab_line(level, *tables.lab, src, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            Lab2RGB(src + 3 * p, want.data() + 3 * p, labCal, 255, state);
        break;
    }
    case 2: {
        const int32_t max = pick_max(in);
        build_cal_rgb_tables(cal, max, tables.calRgb.get());
        cal_rgb_line(level, *tables.calRgb, src, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            CalRGB2RGB(src + 3 * p, want.data() + 3 * p, cal, max, state);
        break;
    }
    case 3: {
        const int32_t max = pick_max(in);
        build_cal_gray_table(cal, max, table);
        byte_table_line(level, table, src, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            CalG2RGB(src + p, want.data() + p, cal, max, state);
        break;
    }
    case 4: {
        const double dmin = in.interesting_double();
        const double dmax = in.interesting_double();
        build_decode_table(dmin, dmax, table);
        byte_table_line(level, table, src, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            want[p] = static_cast<uint8_t>(DecodeByte(src + p, dmin, dmax, 255));
        // A table of complements less zero or one also goes through the
        // complement kernel: in place and copied, the same bytes.
        uint8_t less[32];
        if (find_near_complement(table, less) && pixels != 0) {
            std::vector<uint8_t> line(src, src + pixels);
            std::vector<uint8_t> copy(pixels);
            near_complement_bytes(level, less, table, line.data(), copy.data(), pixels);
            FUZZ_CHECK(std::memcmp(want.data(), line.data(), pixels) == 0);
            FUZZ_CHECK(std::memcmp(want.data(), copy.data(), pixels) == 0);
        }
        break;
    }
    case 5:
        stencil_bytes(level, src, output.data(), pixels);
        for (std::size_t i = 0; i < want.size(); ++i)
            want[i] = static_cast<uint8_t>(unsigned{src[i / 8]} >> (7u - i % 8) & 1u);
        break;
    default:
        std::memcpy(output.data(), src, pixels);
        complement_bytes(level, output.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            want[p] = static_cast<uint8_t>(~src[p]);
        break;
    }
    FUZZ_CHECK(want.empty() || std::memcmp(want.data(), output.data(), want.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Buffers buffers;
    KernelTables tables;
    FuzzInput in(data, size);
    for (int call = 0; call < kCallsPerInput && !in.empty(); ++call) {
        switch (in.byte() % 9) {
        case 0: check_cmyk(in, buffers); break;
        case 1: check_decode(in, buffers); break;
        case 2: check_color_bpp(in, buffers); break;
        case 3: check_xyz(in, buffers); break;
        case 4: check_cie(in, buffers, 0); break;
        case 5: check_cie(in, buffers, 1); break;
        case 6: check_cie(in, buffers, 2); break;
        case 7: check_pow(in); break;
        default: check_fast_line(in, buffers, tables); break;
        }
    }
    return 0;
}
