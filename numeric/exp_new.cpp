// e^x: x = n ln 2 + r with |r| <= ln 2 / 2, a rational approximation of e^r,
// then a scale by 2^n.
#include <cstring>
#include <limits>

#include "numeric/constants.h"
#include "pdfi_steps.h"

namespace {

constexpr double kLog2E = 1.4426950408889634;
// ln 2 in two parts; the first has few enough bits that n × it is exact.
constexpr double kLn2High = 0.693145751953125;
constexpr double kLn2Low = 1.4286068203094173e-06;
// Past these, e^x lies beyond the largest double or below half the smallest
// subnormal whatever r is, and n would no longer be a small integer.
constexpr double kOverflowT = 1100.0;
constexpr double kUnderflowT = -1100.0;

// 2^n for a normal exponent, -1022 <= n <= 1023, built from its bits.
double power_of_two(int32_t n)
{
    const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// value × 2^n rounded once, for a value near 1 and |n| up to about 1100.
// Past either end of the normal exponents an exact first step brings n
// inside, so only the last multiply rounds: into the subnormals, to 0, or to
// infinity.  Inside -30..30 this is the same exact 2^n the shift 1 << n gives.
double scale_by_power_of_two(double value, int32_t n)
{
    if (n > 1023) {
        value *= power_of_two(n - 1023);
        n = 1023;
    } else if (n < -1022) {
        value *= power_of_two(n + 1022);
        n = -1022;
    }
    return value * power_of_two(n);
}

}  // namespace

extern "C" PDFI_API double EXP_NEW(double x)
{
    // A quiet NaN comes back with every bit; a signalling one comes back
    // quiet, as the 32-bit return through the x87 stack would leave it anyway.
    if (x != x)
        return x + x;
    const double t = x * kLog2E;
    if (t > kOverflowT)
        return std::numeric_limits<double>::infinity();
    if (t < kUnderflowT)
        return 0.0;
    // t rounded to the nearest integer, halves away from zero.
    const int32_t n = t > 0 ? static_cast<int32_t>(t + 0.5) : static_cast<int32_t>(t - 0.5);
    double r = x - n * kLn2High;
    r = r - n * kLn2Low;
    const double z = r * r;
    const double p = r * polevl(z, PdfiInit + kExpPAt, 2);
    const double q = polevl(z, PdfiInit + kExpQAt, 3);
    r = p / (q - p);
    r = 2 * r + 1;
    return scale_by_power_of_two(r, n);
}
