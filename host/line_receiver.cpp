/*
 * Collects what the module sends through the output routines and passes usable lines to on_line.
 * The header has to arrive before the lines, because it supplies the line size and the height they
 * are checked against. Both scan line routines meet in line(), whose counters the driver reads to
 * see progress.
 */
#include "line_receiver.h"

#include <cstring>

#include "row_bytes.h"

// The product is formed in 64 bits so that an oversized line is noticed instead of wrapping to a
// small number.
uint32_t bitmap_line_bytes(const BitmapHeader &header)
{
    uint64_t bytes = 0;
    if (!row_bytes(header.lineWidth, header.bitsPerPixel, &bytes) || bytes > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(bytes);
}

void LineReceiver::attach(const PdfiModule &module, PdfiProc *proc)
{
    host_attach_output(module, proc, this);
}

int32_t LineReceiver::soBreak(uint32_t type, uint32_t, HostUserWords)
{
    if (type == PdfiBreakEnd)
        received_.ended = true;
    return 0;   // one read call takes the whole image
}

int32_t LineReceiver::soSectionType(uint32_t, uint32_t, uint32_t, HostUserWords)
{
    received_.sections++;
    return 0;
}

int32_t LineReceiver::soError(uint32_t code, HostUserWords)
{
    received_.errors.push_back(code);
    return 0;
}

int32_t LineReceiver::soBitmapHeader(const BitmapHeader *header, HostUserWords)
{
    std::memcpy(&received_.header, header, sizeof received_.header);
    received_.haveHeader = true;
    // Computed before on_header runs, so an override can already size its buffers from
    // received().lineBytes.
    received_.lineBytes = bitmap_line_bytes(received_.header);
    on_header();
    return 0;
}

int32_t LineReceiver::soPaletteStart(HostUserWords)
{
    received_.palette.clear();
    return 0;
}

// Masking restores the unsigned value: -1 becomes 255 and -128 becomes 128.
int32_t LineReceiver::soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords)
{
    // Each component arrives as a signed byte widened with its sign.
    received_.palette.push_back({static_cast<uint8_t>(red & 0xFF), static_cast<uint8_t>(green & 0xFF),
                                 static_cast<uint8_t>(blue & 0xFF)});
    return 0;
}

int32_t LineReceiver::soPaletteEnd(HostUserWords)
{
    received_.paletteEnded = true;
    return 0;
}

int32_t LineReceiver::soScanLine(const uint8_t *line, HostUserWords)
{
    this->line(line, nullptr);
    return 0;
}

int32_t LineReceiver::soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t, HostUserWords)
{
    this->line(line, maskRow);
    return 0;
}

void LineReceiver::line(const uint8_t *line, const uint8_t *maskRow)
{
    // Counted before the checks below, so a line that is not passed on still counts as delivered.
    const uint32_t index = received_.linesDelivered++;
    if (maskRow != nullptr)
        received_.linesWithMask++;
    if (received_.haveHeader && index < received_.header.height && received_.lineBytes != 0)
        on_line(index, line, maskRow);
}
