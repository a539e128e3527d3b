// The module's read-only constant block: the XYZ-to-RGB matrix, the
// exponential's coefficients and a table of ln k.
#include "pdfi.h"

extern "C" PDFI_API const double PdfiInit[33] = {
    // XYZ to linear RGB, row by row (red, green, blue; columns X, Y, Z).
    3.240449, -1.537136, -0.498531,
    -0.969265, 1.876011, 0.041556,
    0.055643, -0.204026, 1.057229,
    // P: numerator of the exponential's rational approximation.
    0.00012617719307481058, 0.030299440770744195, 1.0,
    // Q: its denominator.
    3.0019850513866446e-06, 0.002524483403496841, 0.22726554820815503, 2.0,
    // T[k] = ln k for k = 0..16 (T[0] = 0), as the decimals below, not the
    // nearest doubles to ln k.
    0.0, 0.0, 0.693147180559945, 1.09861228866811, 1.386294361119891,
    1.6094379124341, 1.791759469228055, 1.945910149055313, 2.079441541679836,
    2.19722457733622, 2.302585092994046, 2.397895272798371, 2.484906649788,
    2.564949357461537, 2.639057329615258, 2.70805020110221, 2.772588722239781,
};
