// ln |x|: x = 16^b × m with m in [1, 16], then Newton's method on e^y = m
// from the table value ln trunc(m).
#include <limits>

#include "numeric/constants.h"
#include "pdfi_steps.h"

namespace {

constexpr double kBase = 16.0;
constexpr double kLnBase = 2.772588722239781;
constexpr double kZeroStandIn = 2.225e-307;
constexpr double kTolerance = 0.001;
constexpr int kMaxNewtonSteps = 18;
// Bringing any finite double into [1, 16] takes at most 256 divisions (from
// 2^1024) or 269 multiplications (from 2^-1074) by 16; the bound only makes
// that visible.
constexpr int kMaxScaleSteps = 270;

double magnitude(double v)
{
    return v < 0 ? -v : v;
}

}  // namespace

extern "C" PDFI_API double LOG(double x)
{
    // A quiet NaN comes back with every bit; a signalling one comes back
    // quiet, as the 32-bit return through the x87 stack would leave it anyway.
    if (x != x)
        return x + x;
    if (x < 0)
        x = -x;
    if (x == 0)
        x = kZeroStandIn;
    if (x > std::numeric_limits<double>::max())
        return x;  // +infinity: the scaling below would never end

    int b = 0;
    for (int i = 0; i < kMaxScaleSteps && x > kBase; ++i) {
        x = x / kBase;
        b = b + 1;
    }
    for (int i = 0; i < kMaxScaleSteps && x < 1; ++i) {
        x = x * kBase;
        b = b - 1;
    }

    // x is in [1, 16] now, so the index is 1 to 16; the clamp only keeps the
    // table read inside the block should that ever change.
    int k = static_cast<int>(x);
    k = k < 1 ? 1 : (k > 16 ? 16 : k);
    double y = PdfiInit[kLogTableAt + k];
    double g = y;
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
        g = y - (1 - x / EXP_NEW(y));
        if (magnitude(g - y) < kTolerance)
            break;
        y = g;
    }
    return g + b * kLnBase;
}
