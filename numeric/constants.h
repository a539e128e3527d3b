// Where each table lives inside PdfiInit.
#ifndef PDFI_NUMERIC_CONSTANTS_H
#define PDFI_NUMERIC_CONSTANTS_H

constexpr int kXyzMatrixAt = 0;  // 9 doubles
constexpr int kExpPAt = 9;       // 3 doubles
constexpr int kExpQAt = 12;      // 4 doubles
constexpr int kLogTableAt = 16;  // 17 doubles

#endif
