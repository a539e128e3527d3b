// The per-stream state record.  Hosts see it only as an opaque pointer;
// tests may include this header to check what a call left in it.
#ifndef PDFI_FILTER_PDFI_PROC_H
#define PDFI_FILTER_PDFI_PROC_H

#include <cstddef>
#include <cstdint>

#include "line_plan.h"
#include "pdfi.h"

struct PdfiProc {
    // Module-private part: cleared to zero bytes by VwStreamOpen.
    PositionData position;
    SectionData section;
    ImageDictInfo info; // the host's read of the record lands here directly

    // Buffer members: empty (null) whenever no buffer is held.
    uint8_t *sampleLine;
    uint8_t *sampleCursor;
    uint8_t *maskData;
    uint8_t *maskCursor;
    uint8_t *outputLine;
    uint8_t *outputCursor;
    uint8_t *maskRow;
    uint8_t *maskRowCursor;

    // Real sizes of the held buffers.  The section counts can be rewritten
    // by VwSetSectionData between reads; every loop and copy is bounded by
    // these instead.
    uint32_t sampleLineSize;
    uint32_t outputLineSize;
    uint32_t maskRowSize;
    uint32_t maskDataSize;

    // The fast paths this section's lines take (line_plan.h).
    LinePlan plan;

    // Host part: kept across opens.
    void *routines[PdfiRoutineCount];
    uint32_t user1;
    uint32_t user2;

    // The highest dispatch level a section may choose (simd/dispatch.h):
    // 0, as VwAllocProc leaves it, lets the processor decide.  Tests and
    // benchmarks set it to run each level, the per-pixel path included.
    uint32_t dispatchCeiling;
};

// Size of the private part as this build lays it out (information item 2
// reports 496 whatever the build).
constexpr std::size_t kPdfiPrivateBytes = offsetof(PdfiProc, routines);
constexpr uint16_t kPdfiPrivateBytesReported = 496;

#endif
