// One Decode pair applied to one sample byte.
#include "color/byte_from_value.h"
#include "pdfi_steps.h"

extern "C" PDFI_API int32_t DecodeByte(const uint8_t *sample, double dmin, double dmax, int32_t max)
{
    if (sample == nullptr)
        return 0;
    const double m = static_cast<double>(component_max(max));
    // dmin + v (dmax - dmin) / max, back on the sample scale, in this order.
    double t = dmax - dmin;
    t = *sample * t;
    t = t / m;
    t = t + dmin;
    t = t * m;
    return byte_from_limited_value(t);
}
