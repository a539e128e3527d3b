// The module's line paths can be held to a dispatch level, so one run
// measures the straightforward per-pixel path and each fast level.  The
// module left alone runs the machine's highest level (a test checks that),
// so that level's figure is the module's.
#ifndef PDFI_BENCH_BENCH_LEVELS_H
#define PDFI_BENCH_BENCH_LEVELS_H

#include <string>
#include <vector>

#include "pdfi.h"

struct BenchLevel {
    const char *name;
    uint32_t value; // a ceiling of simd/dispatch.h
};

// The reference, then every fast level this machine can run.
std::vector<BenchLevel> bench_levels();
// The name of the level the module picks by itself here.
std::string bench_machine_level();
uint32_t bench_machine_level_value();
void bench_set_level(PdfiProc *proc, uint32_t value);

#endif
