// Output routines that receive what the module delivers for one section
// and hand each line on as it arrives: the header, the palette and the
// counts are kept, the lines are not (the module reuses its buffers, so a
// receiver uses or copies a line before it returns).
#ifndef PDFI_HOST_LINE_RECEIVER_H
#define PDFI_HOST_LINE_RECEIVER_H

#include <array>
#include <cstdint>
#include <vector>

#include "host_callbacks.h"
#include "module_loader.h"

struct ReceivedOutput {
    BitmapHeader header{};
    bool haveHeader = false;
    int sections = 0;                               // section announcements seen
    std::vector<std::array<uint8_t, 3>> palette;    // entries as unsigned bytes
    bool paletteEnded = false;
    uint32_t lineBytes = 0;                         // bytes of every line (0: it does not fit 32 bits)
    uint32_t linesDelivered = 0;                    // lines the module sent
    uint32_t linesWithMask = 0;                     // of them, with a mask row
    bool ended = false;                             // break type 2 arrived
    std::vector<uint32_t> errors;                   // codes sent to the error routine
};

class LineReceiver : public HostOutput {
public:
    LineReceiver() = default;
    LineReceiver(const LineReceiver &) = delete;
    LineReceiver &operator=(const LineReceiver &) = delete;

    // Registers the routines on proc (after VwLocalUp) and the user words.
    void attach(const PdfiModule &module, PdfiProc *proc);

    const ReceivedOutput &received() const { return received_; }
    // Forgets a break that ended the data rather than the image.
    void forget_end() { received_.ended = false; }

protected:
    ~LineReceiver() = default;
    // The header, once received() holds it.
    virtual void on_header() {}
    // Line `index` (from 0) of lineBytes bytes, with the module's mask row
    // or null; lines past the header's height are counted, not passed on.
    virtual void on_line(uint32_t index, const uint8_t *line, const uint8_t *maskRow) = 0;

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

    void line(const uint8_t *line, const uint8_t *maskRow);

    ReceivedOutput received_;
};

// Bytes of one delivered line for a header: bits per pixel x line width,
// rounded up; 0 when that does not fit 32 bits.
uint32_t bitmap_line_bytes(const BitmapHeader &header);

#endif
