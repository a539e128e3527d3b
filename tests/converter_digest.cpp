// Prints one FNV-1a digest per converter over every input it takes (or a
// fixed argument grid) on a fixed calibration set.  Two builds that print
// the same lines produce the same bytes.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module_loader.h"

namespace {

using Cmyk2RgbFn = int32_t (*)(const uint8_t *, uint8_t *, int32_t, PdfiProc *);
using DecodeByteFn = int32_t (*)(const uint8_t *, double, double, int32_t);
using Xyz2RgbFn = void (*)(const double *, double *, const CalibrationInfo *, int32_t);
using ConvertFn = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);
using PowXyFn = double (*)(double, double);

// The running hash that each digest function below keeps for its whole grid. It depends on the
// order of the bytes, so reordering a loop, a table of arguments or a calibration set changes the
// printed line even where the converters give the same output.
class Fnv1a {
public:
    void add(const void *bytes, std::size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(bytes);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= UINT64_C(0x100000001b3);
        }
    }
    // Every not-a-number counts as one value: its payload is not output.
    void add(double v)
    {
        if (std::isnan(v))
            v = std::numeric_limits<double>::quiet_NaN();
        // The raw bytes of the double go in, so results that differ in the last bit, or 0.0 and
        // -0.0, give different digests.
        add(&v, sizeof v);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = UINT64_C(0xcbf29ce484222325);
};

// The copy sizes come from the record's own arrays, since the array parameters are plain pointers
// here; each argument must hold at least as many doubles as its field.
CalibrationInfo calibration(const double white[3], const double gamma[3], const double matrix[9])
{
    CalibrationInfo c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.whitePoint, white, sizeof c.whitePoint);
    std::memcpy(c.gamma, gamma, sizeof c.gamma);
    std::memcpy(c.matrix, matrix, sizeof c.matrix);
    return c;
}

const double kD65[3] = {0.9505, 1.0, 1.089};
const double kD50[3] = {0.9642, 1.0, 0.8249};
const double kDiagonal[9] = {0.9505, 0, 0, 0, 1.0, 0, 0, 0, 1.089};
// Stored as one X, Y, Z triple per colour component. Entries 0, 3 and 6 add up to 0.9505, entries
// 1, 4 and 7 to 1.0, and entries 2, 5 and 8 to 1.089, which is kD65.
const double kSrgbLike[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};

std::vector<CalibrationInfo> cal_rgb_set()
{
    const double linear[3] = {1, 1, 1};
    const double mixed[3] = {2.2, 1.8, 2.5};
    return {calibration(kD65, linear, kDiagonal), calibration(kD50, mixed, kSrgbLike)};
}

std::vector<CalibrationInfo> lab_set()
{
    const double zero[9] = {};
    std::vector<CalibrationInfo> set = {calibration(kD65, zero, zero), calibration(kD50, zero, zero)};
    PdfiSetLabRange(&set[0], -128, 127, -128, 127);
    PdfiSetLabRange(&set[1], -50, 50, -20, 80);
    return set;
}

// Twenty-one records, three white points times seven gammas. Only the first gamma varies; zero and
// negative values stand beside the ordinary ones.
std::vector<CalibrationInfo> cal_gray_set()
{
    const double zero[9] = {};
    std::vector<CalibrationInfo> set;
    for (double whiteX : {0.9505, 0.9642, 1.0985})
        for (double gamma : {1.0, 2.2, 1.8, 0.0, -1.0, -2.0, 0.51}) {
            const double white[3] = {whiteX, 1.0, 1.089};
            const double g[3] = {gamma, 0, 0};
            set.push_back(calibration(white, g, zero));
        }
    return set;
}

// Used by the CMYK, Decode, gray and XYZ digests. The byte loops run to 255 whatever the maximum,
// so samples above it, such as 16 at maximum 15, are digested too.
const int32_t kMaxima[] = {255, 15, 3, 1, 0, 200};

uint64_t digest_cmyk(Cmyk2RgbFn f)
{
    Fnv1a h;
    for (int32_t max : kMaxima)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 256; ++k) {
                // One v drives three channels at once, which keeps the grid at 6 * 256 * 256 =
                // 393216 calls; v = 1 gives 1, 254 and 84.
                const uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                       static_cast<uint8_t>(v ^ 0x55), static_cast<uint8_t>(k)};
                // Not initialised, so the digest is repeatable only while f writes all three bytes
                // on every call.
                uint8_t out[3];
                f(in, out, max, nullptr);
                h.add(out, sizeof out);
            }
    return h.value();
}

// All 14 * 14 pairs are taken, the reversed and the equal ones included, at 6 maxima and 256
// bytes: 301056 calls.
uint64_t digest_decode(DecodeByteFn f)
{
    Fnv1a h;
    const double ends[] = {0, 1, 0.5, -1, 2, 0.25, 0.75, 0.1, 0.9, 0.3333, 100, -0.5, 1.5, 1e-9};
    for (int32_t max : kMaxima)
        for (double dmin : ends)
            for (double dmax : ends)
                for (int v = 0; v < 256; ++v) {
                    const uint8_t b = static_cast<uint8_t>(v);
                    const uint8_t out = static_cast<uint8_t>(f(&b, dmin, dmax, max));
                    h.add(&out, 1);
                }
    return h.value();
}

// Every three-byte sample through one conversion.
uint64_t digest_three_bytes(ConvertFn f, const std::vector<CalibrationInfo> &cals, int32_t max)
{
    Fnv1a h;
    for (const CalibrationInfo &cal : cals)
        for (uint32_t s = 0; s < (1u << 24); ++s) {
            // The counter's high byte comes first: s = 0x010203 gives 1, 2, 3.
            const uint8_t in[3] = {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8),
                                   static_cast<uint8_t>(s)};
            uint8_t out[3];
            f(in, out, &cal, max, nullptr);
            h.add(out, sizeof out);
        }
    return h.value();
}

uint64_t digest_cal_gray(ConvertFn f)
{
    Fnv1a h;
    for (const CalibrationInfo &cal : cal_gray_set())
        for (int32_t max : kMaxima)
            for (int v = 0; v < 256; ++v) {
                const uint8_t in = static_cast<uint8_t>(v);
                uint8_t out = 0;
                f(&in, &out, &cal, max, nullptr);
                h.add(&out, 1);
            }
    return h.value();
}

uint64_t digest_xyz(Xyz2RgbFn f)
{
    Fnv1a h;
    for (const CalibrationInfo &cal : cal_rgb_set())
        for (int32_t max : kMaxima)
            for (int x = -4; x <= 40; ++x)
                for (int y = -4; y <= 40; ++y)
                    for (int z = -4; z <= 40; ++z) {
                        // The grid runs a little outside 0 to 1 on both sides: x goes from -0.125
                        // to 1.25. Division by 29 and 31 brings in values that have no exact
                        // binary form.
                        const double xyz[3] = {x / 32.0, y / 29.0, z / 31.0};
                        double rgb[3];
                        f(xyz, rgb, &cal, max);
                        for (double v : rgb)
                            h.add(v);
                    }
    return h.value();
}

uint64_t digest_pow(PowXyFn f)
{
    Fnv1a h;
    // 81 bases from -2.5 to 2.5 by 801 exponents from about -10.8 to 10.8. Whole exponents occur
    // where yi is a multiple of 37, as 74 / 37 = 2.
    for (int xi = -40; xi <= 40; ++xi)
        for (int yi = -400; yi <= 400; ++yi)
            h.add(f(xi / 16.0, yi / 37.0));
    for (double x : {0.0, 2.0, 0.5, -3.0})
        for (double y : {2.51, -32768.8, 1e10, -1e10, 65537.0, 32767.0})
            h.add(f(x, y));
    return h.value();
}

} // namespace

int main()
{
    PdfiModule module;
    std::string error;
    if (!pdfi_module_load(&module, pdfi_default_module_path(), &error)) {
        std::fprintf(stderr, "converter_digest: %s\n", error.c_str());
        return 1;
    }
    // These names are looked up before any is cast, so a missing export ends the run with status 1
    // before a digest is printed. A converter added below needs its name here as well.
    const char *names[] = {"CMYK2RGB", "DecodeByte", "XYZ2RGB", "Lab2RGB", "CalRGB2RGB", "CalG2RGB", "PowXY"};
    for (const char *name : names) {
        if (pdfi_module_symbol(module, name) == nullptr) {
            std::fprintf(stderr, "converter_digest: %s not exported\n", name);
            return 1;
        }
    }
    const auto cmyk = pdfi_module_fn<Cmyk2RgbFn>(module, "CMYK2RGB");
    const auto decode = pdfi_module_fn<DecodeByteFn>(module, "DecodeByte");
    const auto xyz = pdfi_module_fn<Xyz2RgbFn>(module, "XYZ2RGB");
    const auto lab = pdfi_module_fn<ConvertFn>(module, "Lab2RGB");
    const auto calRgb = pdfi_module_fn<ConvertFn>(module, "CalRGB2RGB");
    const auto calGray = pdfi_module_fn<ConvertFn>(module, "CalG2RGB");
    const auto pow = pdfi_module_fn<PowXyFn>(module, "PowXY");

    std::printf("CMYK2RGB %016" PRIx64 "\n", digest_cmyk(cmyk));
    std::printf("DecodeByte %016" PRIx64 "\n", digest_decode(decode));
    std::printf("XYZ2RGB %016" PRIx64 "\n", digest_xyz(xyz));
    std::printf("Lab2RGB %016" PRIx64 "\n", digest_three_bytes(lab, lab_set(), 255));
    std::printf("CalRGB2RGB max 255 %016" PRIx64 "\n", digest_three_bytes(calRgb, cal_rgb_set(), 255));
    std::printf("CalRGB2RGB max 15 %016" PRIx64 "\n", digest_three_bytes(calRgb, cal_rgb_set(), 15));
    std::printf("CalG2RGB %016" PRIx64 "\n", digest_cal_gray(calGray));
    std::printf("PowXY %016" PRIx64 "\n", digest_pow(pow));
    // The function pointers lead into the module, so it can be unloaded only after the last
    // digest.
    pdfi_module_unload(&module);
    return 0;
}
