// The routines a host hands the module, once for every host: C functions
// with the module's prototypes that find the host object behind the call
// and forward to it.  A host implements HostData for its data handle and
// HostOutput for the output routines, and only its own behaviour.
//
// The data handle is a HostStreamRecord: a HostStream first, so the
// module's pointer leads back to the record and its owner.  The output
// routines find their object from the two user words, which hold the
// HostOutput's address, low half in user1, high half in user2.
#ifndef PDFI_HOST_HOST_CALLBACKS_H
#define PDFI_HOST_HOST_CALLBACKS_H

#include <cstdint>

#include "module_loader.h"

class HostData {
public:
    virtual int32_t onRead(void *buffer, uint32_t size, uint32_t *count) = 0;
    virtual int32_t onSeek(uint32_t mode, uint32_t offset) = 0;
    virtual int32_t onTell(uint32_t *position) = 0;
    virtual int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) = 0;
    virtual int32_t onClose() { return 0; }

protected:
    ~HostData() = default;
};

struct HostStreamRecord {
    HostStream stream;
    HostData *owner;
};

// Fills every routine slot (the unused ones null) and the owner.
void host_stream_init(HostStreamRecord *record, HostData *owner);

// The user words a call arrived with, passed on so that a host can check or
// record them.
struct HostUserWords {
    uint32_t user1;
    uint32_t user2;
};

// One method per output routine, with the routine's arguments; each answers
// 0 and does nothing unless a host says otherwise.
class HostOutput {
public:
    virtual int32_t soBreak(uint32_t type, uint32_t zero, HostUserWords user);
    virtual int32_t soSectionType(uint32_t four, uint32_t zero1, uint32_t zero2,
                                  HostUserWords user);
    virtual int32_t soError(uint32_t code, HostUserWords user);
    virtual int32_t soBitmapHeader(const BitmapHeader *header, HostUserWords user);
    virtual int32_t soPaletteStart(HostUserWords user);
    virtual int32_t soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords user);
    virtual int32_t soPaletteEnd(HostUserWords user);
    virtual int32_t soScanLine(const uint8_t *line, HostUserWords user);
    virtual int32_t soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                                       HostUserWords user);

    // This object's address as the user words.
    HostUserWords userWords() const;
    static HostOutput *fromUser(uint32_t user1, uint32_t user2);

protected:
    ~HostOutput() = default;
};

// Every output routine the module calls, in the order of leaveOut's bits
// below.
constexpr int32_t kHostOutputIds[] = {
    SoRtnBreakId,        SoRtnSectionTypeId,   SoRtnErrorId,
    SoRtnBitmapHeaderId, SoRtnPaletteStartId,  SoRtnPaletteEntryId,
    SoRtnPaletteEndId,   SoRtnScanLineId,      SoRtnScanLineWithMaskId,
};
constexpr uint32_t kHostOutputCount = sizeof kHostOutputIds / sizeof kHostOutputIds[0];

// VwLocalUp, then every output routine registered on proc except those
// whose bit (1 << index in kHostOutputIds) is set in leaveOut (their slots
// keep the module's no-op routine), then the user words of output.
void host_attach_output(const PdfiModule &module, PdfiProc *proc, HostOutput *output,
                        uint32_t leaveOut = 0);

// The routines themselves, for a host that calls them as the module does.
extern "C" {
int32_t pdfi_host_stream_close(HostStream *stream);
int32_t pdfi_host_stream_read(HostStream *stream, void *buffer, uint32_t size, uint32_t *count);
int32_t pdfi_host_stream_seek(HostStream *stream, uint32_t mode, uint32_t offset);
int32_t pdfi_host_stream_tell(HostStream *stream, uint32_t *position);
int32_t pdfi_host_stream_control(HostStream *stream, uint32_t code, uint32_t argument,
                                 uint32_t flag);

int32_t pdfi_host_so_break(uint32_t type, uint32_t zero, uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_section_type(uint32_t four, uint32_t zero1, uint32_t zero2, uint32_t user1,
                                  uint32_t user2);
int32_t pdfi_host_so_error(uint32_t code, uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_bitmap_header(const BitmapHeader *header, uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_palette_start(uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_palette_entry(int32_t red, int32_t green, int32_t blue, uint32_t user1,
                                   uint32_t user2);
int32_t pdfi_host_so_palette_end(uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2);
int32_t pdfi_host_so_scan_line_with_mask(const uint8_t *line, const uint8_t *maskRow,
                                         uint32_t one, uint32_t user1, uint32_t user2);
}

#endif
