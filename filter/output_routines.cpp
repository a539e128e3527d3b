/*
 * Calls the host's routines through the stream's slot table: each wrapper looks up the slot for a
 * routine id, casts the stored pointer to that routine's type and passes the two user words last.
 */
#include "output_routines.h"

void pdfi_reset_routines(PdfiProc *proc)
{
    // No slot is left null, so a routine the host has not set can still be called through its
    // slot.
    for (void *&slot : proc->routines)
        slot = reinterpret_cast<void *>(&SODummy);
}

void so_section_type(PdfiProc *proc)
{
    pdfi_routine<SoRtnSectionTypeFn>(proc, SoRtnSectionTypeId)(PdfiSectionBitmap, 0, 0, proc->user1, proc->user2);
}

void so_bitmap_header(PdfiProc *proc, const BitmapHeader *header)
{
    pdfi_routine<SoRtnBitmapHeaderFn>(proc, SoRtnBitmapHeaderId)(header, proc->user1, proc->user2);
}

void so_palette_start(PdfiProc *proc)
{
    pdfi_routine<SoRtnPaletteStartFn>(proc, SoRtnPaletteStartId)(proc->user1, proc->user2);
}

// A component of 200 is passed as -56, its low eight bits unchanged.
void so_palette_entry(PdfiProc *proc, uint8_t red, uint8_t green, uint8_t blue)
{
    // Each component travels as a signed byte widened with its sign.
    pdfi_routine<SoRtnPaletteEntryFn>(proc, SoRtnPaletteEntryId)(
        static_cast<int8_t>(red), static_cast<int8_t>(green), static_cast<int8_t>(blue),
        proc->user1, proc->user2);
}

void so_palette_end(PdfiProc *proc)
{
    pdfi_routine<SoRtnPaletteEndFn>(proc, SoRtnPaletteEndId)(proc->user1, proc->user2);
}

void so_error(PdfiProc *proc, uint32_t code)
{
    pdfi_routine<SoRtnErrorFn>(proc, SoRtnErrorId)(code, proc->user1, proc->user2);
}

