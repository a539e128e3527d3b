#include "bench_levels.h"

#include "color/dispatch.h"
#include "filter/pdfi_proc.h"

std::vector<BenchLevel> bench_levels()
{
    std::vector<BenchLevel> levels{{"best", kBenchBestLevel},
                                   {"reference", kDispatchReference},
                                   {"sse2", kDispatchSse2}};
    if (dispatch_machine_level() >= kDispatchAvx2)
        levels.push_back({"avx2", kDispatchAvx2});
    return levels;
}

void bench_set_level(PdfiProc *proc, int value)
{
    proc->dispatchCeiling = value == kBenchBestLevel ? kDispatchBest : static_cast<uint32_t>(value);
}
