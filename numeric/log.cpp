#include "pdfi.h"
extern "C" PDFI_API double LOG(double x) { (void)x; return 0.0; }
