// The host's output routines: slot mapping and one typed call per routine
// the module uses.  Each call ends with the stream's two user words.
#ifndef PDFI_FILTER_OUTPUT_ROUTINES_H
#define PDFI_FILTER_OUTPUT_ROUTINES_H

#include <cstdint>

#include "pdfi_proc.h"

// Routine ids and the slots they occupy: within a range, ids and slots rise
// together.
struct PdfiSlotRange {
    int32_t firstId;
    int32_t lastId;
    int firstSlot;
};

constexpr PdfiSlotRange kPdfiSlotRanges[] = {
    {1, 30, 0},     {113, 113, 30}, {109, 112, 31}, {31, 35, 35},   {104, 104, 40},
    {36, 75, 41},   {114, 114, 81}, {76, 103, 82},  {105, 108, 110}, {115, 118, 114},
};

// Slot of routine id 1..118, or -1 for any other id.
constexpr int pdfi_slot_for_id(int32_t id)
{
    for (const PdfiSlotRange &range : kPdfiSlotRanges) {
        if (id >= range.firstId && id <= range.lastId)
            return range.firstSlot + (id - range.firstId);
    }
    return -1;
}

// The routine in the slot of a routine id the module calls, as its type.
template <typename Fn> Fn pdfi_routine(const PdfiProc *proc, int32_t id)
{
    return reinterpret_cast<Fn>(proc->routines[pdfi_slot_for_id(id)]);
}

void pdfi_reset_routines(PdfiProc *proc);

void so_section_type(PdfiProc *proc);
void so_bitmap_header(PdfiProc *proc, const BitmapHeader *header);
void so_palette_start(PdfiProc *proc);
void so_palette_entry(PdfiProc *proc, uint8_t red, uint8_t green, uint8_t blue);
void so_palette_end(PdfiProc *proc);
void so_error(PdfiProc *proc, uint32_t code);

// The calls made for every line, inline.
inline void so_scan_line(PdfiProc *proc, const uint8_t *line)
{
    pdfi_routine<SoRtnScanLineFn>(proc, SoRtnScanLineId)(line, proc->user1, proc->user2);
}

inline void so_scan_line_with_mask(PdfiProc *proc, const uint8_t *line, const uint8_t *maskRow)
{
    pdfi_routine<SoRtnScanLineWithMaskFn>(proc, SoRtnScanLineWithMaskId)(line, maskRow, 1,
                                                                         proc->user1, proc->user2);
}

// Returns the break routine's answer as the signed 16-bit value it is read as.
inline int16_t so_break(PdfiProc *proc, uint32_t type)
{
    const int32_t answer =
        pdfi_routine<SoRtnBreakFn>(proc, SoRtnBreakId)(type, 0, proc->user1, proc->user2);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(answer) & 0xFFFFu));
}

#endif
