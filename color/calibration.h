// Calibration values copied out of a host record into local doubles.
#ifndef PDFI_COLOR_CALIBRATION_H
#define PDFI_COLOR_CALIBRATION_H

#include <cstddef>
#include <cstring>

#include "pdfi.h"

// The host record may sit anywhere in its memory, at any alignment: each
// conversion reads it once per call, as bytes, into these.
struct Calibration {
    double white[3];
    double gamma[3];
    double matrix[9]; // XA YA ZA XB YB ZB XC YC ZC
};

inline Calibration calibration_copy(const CalibrationInfo *cal)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(cal);
    Calibration c;
    std::memcpy(c.white, bytes + offsetof(CalibrationInfo, whitePoint), sizeof c.white);
    std::memcpy(c.gamma, bytes + offsetof(CalibrationInfo, gamma), sizeof c.gamma);
    std::memcpy(c.matrix, bytes + offsetof(CalibrationInfo, matrix), sizeof c.matrix);
    return c;
}

// Lab keeps its range (amin, amax, bmin, bmax) where gamma and matrix[0] are.
struct LabCalibration {
    double white[3];
    double range[4];
};

inline LabCalibration lab_calibration_copy(const CalibrationInfo *cal)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(cal);
    LabCalibration c;
    std::memcpy(c.white, bytes + offsetof(CalibrationInfo, whitePoint), sizeof c.white);
    std::memcpy(c.range, bytes + offsetof(CalibrationInfo, gamma), sizeof c.range);
    return c;
}

#endif
