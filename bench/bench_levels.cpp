/*
 * Lists the dispatch levels to measure on this machine and sets a PdfiProc's ceiling to a chosen
 * one. AVX2 is offered only where dispatch_machine_level reports it; SSE2 is taken as the floor.
 */
#include "bench_levels.h"

#include "simd/dispatch.h"
#include "filter/pdfi_proc.h"

std::vector<BenchLevel> bench_levels()
{
    std::vector<BenchLevel> levels{{"reference", kDispatchReference}, {"sse2", kDispatchSse2}};
    if (dispatch_machine_level() >= kDispatchAvx2)
        levels.push_back({"avx2", kDispatchAvx2});
    return levels;
}

std::string bench_machine_level()
{
    return dispatch_machine_level() >= kDispatchAvx2 ? "avx2" : "sse2";
}

uint32_t bench_machine_level_value()
{
    return dispatch_machine_level() >= kDispatchAvx2 ? kDispatchAvx2 : kDispatchSse2;
}

void bench_set_level(PdfiProc *proc, uint32_t value)
{
    proc->dispatchCeiling = value;
}
