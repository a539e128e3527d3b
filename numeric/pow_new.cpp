// a^b as e^(b ln |a|), with a few exact answers first and the sign of a
// negative base taken from the parity of the exponent's integer part.
#include <cstdint>

#include "pdfi_steps.h"

namespace {

// From 2^52 up every double is an integer; 2^53 and above are all even.
constexpr double kAllIntegers = 4503599627370496.0;  // 2^52
constexpr double kAllEven = 9007199254740992.0;      // 2^53

double magnitude(double v)
{
    return v < 0 ? -v : v;
}

// The integer part of v, toward zero; infinities and NaN pass unchanged.
double integer_part(double v)
{
    if (!(magnitude(v) < kAllIntegers))
        return v;
    return static_cast<double>(static_cast<int64_t>(v));
}

// Whether the integer part of v, taken mathematically, is odd.  Infinities
// and NaN count as even.
bool integer_part_is_odd(double v)
{
    if (!(magnitude(v) < kAllEven))
        return false;
    return (static_cast<int64_t>(v) & 1) != 0;
}

}  // namespace

extern "C" PDFI_API double POW_NEW(double a, double b)
{
    if (b == 0)
        return 1;
    if (a == 0)
        return 0;
    if (a == 1)
        return 1;
    if (b == 1)
        return a;
    // A negative base has no real power with a fractional exponent: the
    // exponent is cut to its integer part, whichever its sign.
    if (a < 0 && b != integer_part(b))
        b = integer_part(b);
    double r = EXP_NEW(b * LOG(magnitude(a)));
    if (a < 0 && integer_part_is_odd(b))
        r = -r;
    return r;
}
