// Which form of a line path runs: the straightforward per-pixel one, or a
// fast one for an instruction set the processor has.  Every level gives
// the same bytes; the choice is made once per section.
#ifndef PDFI_SIMD_DISPATCH_H
#define PDFI_SIMD_DISPATCH_H

#include <cstdint>

enum DispatchLevel : uint32_t {
    kDispatchBest = 0,      // whatever the processor allows
    kDispatchReference = 1, // the exported converters, pixel by pixel
    kDispatchSse2 = 2,      // tables and SSE2, which every build requires
    kDispatchAvx2 = 3,      // tables and AVX2 (no FMA)
};

// The highest level this processor and its operating system run.
uint32_t dispatch_machine_level();

// The level a section runs at under a ceiling (kDispatchBest: none).
uint32_t dispatch_level(uint32_t ceiling);

#endif
