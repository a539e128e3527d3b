#include "pdfi.h"
extern "C" PDFI_API double EXP_NEW(double x) { (void)x; return 0.0; }
