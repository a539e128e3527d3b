#include "bench_levels.h"

std::vector<BenchLevel> bench_levels()
{
    return {{"best", kBenchBestLevel}};
}

void bench_set_level(PdfiProc *proc, int value)
{
    (void)proc;
    (void)value;
}
