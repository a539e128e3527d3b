// libFuzzer target: polevl, EXP_NEW, LOG and POW_NEW over arbitrary
// doubles.  Every call must return; the coefficients sit right before a
// guard page and the constant block is checked by the sanitizer, so no
// read may leave them.  Results are held to the accuracy the routines
// promise against the C library, loosely enough that only real faults fail.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "guarded_memory.h"
#include "pdfi_steps.h"

namespace {

constexpr int kCallsPerInput = 64;
constexpr int kMaxDegree = 16;
constexpr double kExpRange = 21.140989007078332; // |x log2 e| below 30.5
constexpr double kExpTolerance = 1e-13;           // "a few units in the last place"
constexpr double kLogTolerance = 1e-6;            // "within about 5e-7", absolute
constexpr double kLogZero = 2.225e-307;

// Doubles of every kind: the edges, any bit pattern, and moderate values
// where the accuracy checks apply.
double any_double(FuzzInput &in)
{
    const uint8_t how = in.byte();
    if (how < 64)
        return in.interesting_double();
    if (how < 128)
        return in.raw_double();
    const double moderate = static_cast<int16_t>(in.u16()) / 1024.0;
    return std::ldexp(moderate, static_cast<int>(in.byte() % 64) - 32);
}

bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool near_relative(double got, double want, double tolerance)
{
    if (std::isinf(want))
        return got == want;
    return std::fabs(got - want) <= tolerance * std::fabs(want) + DBL_TRUE_MIN;
}

void check_polevl(FuzzInput &in, GuardedBuffer coefficients[])
{
    const int32_t n = static_cast<int32_t>(in.byte() % (kMaxDegree + 3)) - 2;
    GuardedBuffer &coef = coefficients[n < 1 ? 0 : n];
    double values[kMaxDegree + 1];
    const int terms = n < 1 ? 1 : n + 1;
    for (int i = 0; i < terms; ++i)
        values[i] = any_double(in);
    std::memcpy(coef.data(), values, sizeof(double) * static_cast<std::size_t>(terms));
    const double x = any_double(in);
    double want = values[0];
    for (int i = 1; i < terms; ++i)
        want = want * x + values[i];
    FUZZ_CHECK(same_double(polevl(x, reinterpret_cast<const double *>(coef.data()), n), want));
}

void check_exp(double x)
{
    const double got = EXP_NEW(x);
    if (std::isnan(x)) {
        FUZZ_CHECK(std::isnan(got));
        return;
    }
    const double want = std::exp(x);
    if (std::fabs(x) < kExpRange || want >= DBL_MIN || std::isinf(want) || want == 0.0)
        FUZZ_CHECK(near_relative(got, want, kExpTolerance));
    else
        FUZZ_CHECK(std::fabs(got - want) <= kExpTolerance * DBL_MIN); // subnormal results
}

void check_log(double x)
{
    const double got = LOG(x);
    if (std::isnan(x)) {
        FUZZ_CHECK(std::isnan(got));
    } else if (std::isinf(x)) {
        FUZZ_CHECK(std::isinf(got) && got > 0);
    } else {
        const double want = std::log(x == 0.0 ? kLogZero : std::fabs(x));
        FUZZ_CHECK(std::fabs(got - want) <= kLogTolerance);
    }
}

void check_pow(double a, double b)
{
    const double got = POW_NEW(a, b);
    if (b == 0.0 || a == 1.0) {
        FUZZ_CHECK(got == 1.0);
        return;
    }
    if (a == 0.0) {
        FUZZ_CHECK(got == 0.0);
        return;
    }
    if (b == 1.0) {
        FUZZ_CHECK(same_double(got, a));
        return;
    }
    if (std::isnan(a) || std::isnan(b)) {
        FUZZ_CHECK(std::isnan(got));
        return;
    }
    if (std::isinf(a) || std::isinf(b))
        return;
    // A negative base takes the exponent's integer part, and the sign of
    // its parity.
    const double exponent = a < 0 ? std::trunc(b) : b;
    const double logMagnitude = exponent * std::log(std::fabs(a));
    if (std::fabs(logMagnitude) >= kExpRange)
        return;
    const bool odd = a < 0 && std::fabs(exponent) < 9007199254740992.0 && std::fmod(exponent, 2.0) != 0.0;
    const double want = (odd ? -1.0 : 1.0) * std::pow(std::fabs(a), exponent);
    // The logarithm's absolute error scales with the exponent.
    const double tolerance = 2.0 * kLogTolerance * std::fabs(exponent) + kExpTolerance;
    FUZZ_CHECK(std::signbit(got) == std::signbit(want));
    FUZZ_CHECK(near_relative(got, want, tolerance));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GuardedBuffer coefficients[kMaxDegree + 1] = {};
    if (coefficients[0].data() == nullptr) {
        for (int n = 0; n <= kMaxDegree; ++n)
            coefficients[n] = GuardedBuffer(sizeof(double) * static_cast<std::size_t>(n + 1));
    }
    FuzzInput in(data, size);
    for (int call = 0; call < kCallsPerInput && !in.empty(); ++call) {
        switch (in.byte() % 4) {
        case 0: check_polevl(in, coefficients); break;
        case 1: check_exp(any_double(in)); break;
        case 2: check_log(any_double(in)); break;
        default: {
            const double a = any_double(in);
            check_pow(a, any_double(in));
            break;
        }
        }
    }
    return 0;
}
