// The host's output routines: slot mapping and one typed call per routine
// the module uses.  Each call ends with the stream's two user words.
#ifndef PDFI_FILTER_OUTPUT_ROUTINES_H
#define PDFI_FILTER_OUTPUT_ROUTINES_H

#include <cstdint>

#include "pdfi_proc.h"

// Slot of routine id 1..118, or -1 for any other id.
int pdfi_slot_for_id(int32_t id);

void pdfi_reset_routines(PdfiProc *proc);

void so_section_type(PdfiProc *proc);
void so_bitmap_header(PdfiProc *proc, const BitmapHeader *header);
void so_palette_start(PdfiProc *proc);
void so_palette_entry(PdfiProc *proc, uint8_t red, uint8_t green, uint8_t blue);
void so_palette_end(PdfiProc *proc);
void so_scan_line(PdfiProc *proc, const uint8_t *line);
void so_scan_line_with_mask(PdfiProc *proc, const uint8_t *line, const uint8_t *maskRow);
void so_error(PdfiProc *proc, uint32_t code);
// Returns the break routine's answer as the signed 16-bit value it is read as.
int16_t so_break(PdfiProc *proc, uint32_t type);

#endif
