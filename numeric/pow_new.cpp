#include "pdfi.h"
extern "C" PDFI_API double POW_NEW(double a, double b) { (void)a; (void)b; return 0.0; }
