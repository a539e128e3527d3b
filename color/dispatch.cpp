#include "color/dispatch.h"

#include <cpuid.h>

namespace {

// XCR0 as the operating system set it: which register states it saves.
uint64_t extended_control_register()
{
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

} // namespace

uint32_t dispatch_machine_level()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return kDispatchSse2;
    // AVX registers are usable only when the system saves them (OSXSAVE,
    // then XCR0 bits 1 and 2).
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx || (extended_control_register() & 6u) != 6u)
        return kDispatchSse2;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0)
        return kDispatchSse2;
    return kDispatchAvx2;
}

uint32_t dispatch_level(uint32_t ceiling)
{
    const uint32_t machine = dispatch_machine_level();
    if (ceiling == kDispatchBest || ceiling > machine)
        return machine;
    return ceiling;
}
