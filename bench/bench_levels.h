// The module's line paths can be held to a dispatch level, so one run
// measures the straightforward per-pixel path and each fast level beside
// the best the machine has.
#ifndef PDFI_BENCH_BENCH_LEVELS_H
#define PDFI_BENCH_BENCH_LEVELS_H

#include <vector>

#include "pdfi.h"

constexpr int kBenchBestLevel = -1;

struct BenchLevel {
    const char *name;
    int value;
};

// "best" first, then every level this machine can run.
std::vector<BenchLevel> bench_levels();
void bench_set_level(PdfiProc *proc, int value);

#endif
