// CIE XYZ to linear RGB on the module's fixed matrix, normalised by the
// colour space's white point.
#ifndef PDFI_COLOR_XYZ_H
#define PDFI_COLOR_XYZ_H

#include "numeric/constants.h"
#include "pdfi.h"

// white is the calibration's white point, already copied out of the host
// record; max is the component maximum as a double.
inline void xyz_to_rgb(const double xyz[3], const double white[3], double max, double rgb[3])
{
    const double *m = PdfiInit + kXyzMatrixAt;
    for (int c = 0; c < 3; ++c) {
        const double *row = m + 3 * c;
        const double v = row[0] * xyz[0] + row[1] * xyz[1] + row[2] * xyz[2];
        const double w = row[0] * white[0] + row[1] * white[1] + row[2] * white[2];
        double out = max * (v / w);
        // Strict tests: a value not a number passes unchanged.
        if (out < 0.0)
            out = 0.0;
        else if (out > max)
            out = max;
        rgb[c] = out;
    }
}

#endif
