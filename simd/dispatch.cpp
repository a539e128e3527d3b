#include "simd/dispatch.h"

uint32_t dispatch_machine_level()
{
    // The compiler's runtime reads the processor once, when the module is
    // loaded, and counts AVX2 only where the operating system saves the
    // AVX registers; asking it costs a memory read, where an instruction
    // of our own to ask the processor could trap to a hypervisor at every
    // section.
    return __builtin_cpu_supports("avx2") ? kDispatchAvx2 : kDispatchSse2;
}

uint32_t dispatch_level(uint32_t ceiling)
{
    const uint32_t machine = dispatch_machine_level();
    if (ceiling == kDispatchBest || ceiling > machine)
        return machine;
    return ceiling;
}
