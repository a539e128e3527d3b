#include "output_routines.h"

namespace {

// Routine ids and the slots they occupy: within a range, ids and slots rise
// together.
struct SlotRange {
    int32_t firstId;
    int32_t lastId;
    int firstSlot;
};

constexpr SlotRange kSlotRanges[] = {
    {1, 30, 0},     {113, 113, 30}, {109, 112, 31}, {31, 35, 35},   {104, 104, 40},
    {36, 75, 41},   {114, 114, 81}, {76, 103, 82},  {105, 108, 110}, {115, 118, 114},
};

template <typename Fn> Fn routine(const PdfiProc *proc, int32_t id)
{
    return reinterpret_cast<Fn>(proc->routines[pdfi_slot_for_id(id)]);
}

} // namespace

int pdfi_slot_for_id(int32_t id)
{
    for (const SlotRange &range : kSlotRanges) {
        if (id >= range.firstId && id <= range.lastId)
            return range.firstSlot + (id - range.firstId);
    }
    return -1;
}

void pdfi_reset_routines(PdfiProc *proc)
{
    for (void *&slot : proc->routines)
        slot = reinterpret_cast<void *>(&SODummy);
}

void so_section_type(PdfiProc *proc)
{
    routine<SoRtnSectionTypeFn>(proc, SoRtnSectionTypeId)(4, 0, 0, proc->user1, proc->user2);
}

void so_bitmap_header(PdfiProc *proc, const BitmapHeader *header)
{
    routine<SoRtnBitmapHeaderFn>(proc, SoRtnBitmapHeaderId)(header, proc->user1, proc->user2);
}

void so_palette_start(PdfiProc *proc)
{
    routine<SoRtnPaletteStartFn>(proc, SoRtnPaletteStartId)(proc->user1, proc->user2);
}

void so_palette_entry(PdfiProc *proc, uint8_t red, uint8_t green, uint8_t blue)
{
    // Each component travels as a signed byte widened with its sign.
    routine<SoRtnPaletteEntryFn>(proc, SoRtnPaletteEntryId)(
        static_cast<int8_t>(red), static_cast<int8_t>(green), static_cast<int8_t>(blue),
        proc->user1, proc->user2);
}

void so_palette_end(PdfiProc *proc)
{
    routine<SoRtnPaletteEndFn>(proc, SoRtnPaletteEndId)(proc->user1, proc->user2);
}

void so_scan_line(PdfiProc *proc, const uint8_t *line)
{
    routine<SoRtnScanLineFn>(proc, SoRtnScanLineId)(line, proc->user1, proc->user2);
}

void so_scan_line_with_mask(PdfiProc *proc, const uint8_t *line, const uint8_t *maskRow)
{
    routine<SoRtnScanLineWithMaskFn>(proc, SoRtnScanLineWithMaskId)(line, maskRow, 1,
                                                                    proc->user1, proc->user2);
}

void so_error(PdfiProc *proc, uint32_t code)
{
    routine<SoRtnErrorFn>(proc, SoRtnErrorId)(code, proc->user1, proc->user2);
}

int16_t so_break(PdfiProc *proc, uint32_t type)
{
    const int32_t answer =
        routine<SoRtnBreakFn>(proc, SoRtnBreakId)(type, 0, proc->user1, proc->user2);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(answer) & 0xFFFFu));
}
