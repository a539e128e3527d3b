// Output routines that assemble what the module delivers for one section
// into a whole bitmap: the header, the palette, every line and every mask
// row, each copied before the routine returns (the module reuses them).
#ifndef PDFI_HOST_BITMAP_ASSEMBLER_H
#define PDFI_HOST_BITMAP_ASSEMBLER_H

#include <array>
#include <cstdint>
#include <vector>

#include "host_callbacks.h"
#include "module_loader.h"

struct AssembledBitmap {
    BitmapHeader header{};
    bool haveHeader = false;
    int sections = 0;                               // section announcements seen
    std::vector<std::array<uint8_t, 3>> palette;    // entries as unsigned bytes
    bool paletteEnded = false;
    uint32_t lineBytes = 0;                         // bytes kept of every line
    uint32_t maskRowBytes = 0;                      // bytes kept of every mask row
    std::vector<uint8_t> pixels;                    // height lines of lineBytes
    std::vector<uint8_t> maskRows;                  // height rows of maskRowBytes
    uint32_t linesDelivered = 0;                    // lines the module sent
    uint32_t linesWithMask = 0;                     // of them, with a mask row
    bool ended = false;                             // break type 2 arrived
    std::vector<uint32_t> errors;                   // codes sent to the error routine
    bool tooLarge = false;                          // the header asked for more than the limit
};

// Receives the module's calls for one stream.  maskRowBytes is what the
// host knows of the mask it served (the module passes rows without a size);
// maxBytes caps the bitmap the header may make the assembler hold.
class BitmapAssembler : public HostOutput {
public:
    BitmapAssembler(uint32_t maskRowBytes, uint64_t maxBytes);
    BitmapAssembler(const BitmapAssembler &) = delete;
    BitmapAssembler &operator=(const BitmapAssembler &) = delete;

    // Registers the routines on proc (after VwLocalUp) and the user words.
    void attach(const PdfiModule &module, PdfiProc *proc);

    AssembledBitmap &bitmap() { return bitmap_; }

private:
    int32_t soBreak(uint32_t type, uint32_t zero, HostUserWords user) override;
    int32_t soSectionType(uint32_t four, uint32_t zero1, uint32_t zero2,
                          HostUserWords user) override;
    int32_t soError(uint32_t code, HostUserWords user) override;
    int32_t soBitmapHeader(const BitmapHeader *header, HostUserWords user) override;
    int32_t soPaletteStart(HostUserWords user) override;
    int32_t soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords user) override;
    int32_t soPaletteEnd(HostUserWords user) override;
    int32_t soScanLine(const uint8_t *line, HostUserWords user) override;
    int32_t soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t one,
                               HostUserWords user) override;

    void onHeader(const BitmapHeader &header);
    void onLine(const uint8_t *line, const uint8_t *maskRow);

    AssembledBitmap bitmap_;
    uint64_t maxBytes_;
};

// Bytes of one delivered line for a header: bits per pixel x line width,
// rounded up; 0 when that does not fit 32 bits.
uint32_t bitmap_line_bytes(const BitmapHeader &header);

#endif
