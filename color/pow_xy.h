// Gamma as repeated multiplication by a whole exponent.
#ifndef PDFI_COLOR_POW_XY_H
#define PDFI_COLOR_POW_XY_H

#include <cstdint>

// x raised to (y + 0.49) truncated toward zero, as a signed 16-bit count;
// a negative y gives the reciprocal.  A sum that is not a number or lies
// outside the 32-bit range counts as INT32_MIN, whose low 16 bits are 0.
inline double pow_xy(double x, double y)
{
    const double sum = y + 0.49;
    int32_t n = INT32_MIN;
    if (sum > -2147483649.0 && sum < 2147483648.0)
        n = static_cast<int32_t>(sum);
    int16_t count = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFFu));
    if (count < 0) // negated in 16 bits: -32768 stays -32768
        count = static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(count)));
    double e = 1.0;
    for (int16_t i = 0; i < count; ++i)
        e = e * x;
    if (y < 0.0)
        e = 1.0 / e;
    return e;
}

#endif
