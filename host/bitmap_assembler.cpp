/*
 * Collects one image from the output callbacks of a module into bitmap_. The header callback sizes
 * and clears the pixel and mask buffers, and each later line is copied to the row given by the
 * running line count, so the header has to come before the lines. Lines that have no place in the
 * buffers are still counted but not stored. Every callback returns 0.
 */
#include "bitmap_assembler.h"

#include <cstring>

#include "row_bytes.h"

// Returns 0 both when the size can't be computed or exceeds 32 bits and when a line is really
// empty; onHeader tells the two apart by lineWidth.
uint32_t bitmap_line_bytes(const BitmapHeader &header)
{
    uint64_t bytes = 0;
    if (!row_bytes(header.lineWidth, header.bitsPerPixel, &bytes) || bytes > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(bytes);
}

BitmapAssembler::BitmapAssembler(uint32_t maskRowBytes, uint64_t maxBytes) : maxBytes_(maxBytes)
{
    bitmap_.maskRowBytes = maskRowBytes;
}

void BitmapAssembler::attach(const PdfiModule &module, PdfiProc *proc)
{
    host_attach_output(module, proc, this);
}

int32_t BitmapAssembler::soBreak(uint32_t type, uint32_t, HostUserWords)
{
    if (type == PdfiBreakEnd)
        bitmap_.ended = true;
    return 0;   // one read call takes the whole image
}

int32_t BitmapAssembler::soSectionType(uint32_t, uint32_t, uint32_t, HostUserWords)
{
    bitmap_.sections++;
    return 0;
}

int32_t BitmapAssembler::soError(uint32_t code, HostUserWords)
{
    bitmap_.errors.push_back(code);
    return 0;
}

int32_t BitmapAssembler::soBitmapHeader(const BitmapHeader *header, HostUserWords)
{
    BitmapHeader copy;
    std::memcpy(&copy, header, sizeof copy);
    onHeader(copy);
    return 0;
}

int32_t BitmapAssembler::soPaletteStart(HostUserWords)
{
    bitmap_.palette.clear();
    return 0;
}

// Appends, so an entry's index is its arrival order since soPaletteStart; a component of -1 is
// stored as 255.
int32_t BitmapAssembler::soPaletteEntry(int32_t red, int32_t green, int32_t blue, HostUserWords)
{
    // Each component arrives as a signed byte widened with its sign.
    bitmap_.palette.push_back({static_cast<uint8_t>(red & 0xFF), static_cast<uint8_t>(green & 0xFF),
                               static_cast<uint8_t>(blue & 0xFF)});
    return 0;
}

int32_t BitmapAssembler::soPaletteEnd(HostUserWords)
{
    bitmap_.paletteEnded = true;
    return 0;
}

int32_t BitmapAssembler::soScanLine(const uint8_t *line, HostUserWords)
{
    onLine(line, nullptr);
    return 0;
}

int32_t BitmapAssembler::soScanLineWithMask(const uint8_t *line, const uint8_t *maskRow, uint32_t,
                                            HostUserWords)
{
    onLine(line, maskRow);
    return 0;
}

void BitmapAssembler::onHeader(const BitmapHeader &header)
{
    bitmap_.header = header;
    bitmap_.haveHeader = true;
    bitmap_.lineBytes = bitmap_line_bytes(header);
    const uint64_t pixelBytes = uint64_t{bitmap_.lineBytes} * header.height;
    const uint64_t maskBytes = uint64_t{bitmap_.maskRowBytes} * header.height;
    // A zero line size is an error only if the line has pixels. On refusal the buffers are emptied
    // and tooLarge keeps onLine from writing into them.
    if ((bitmap_.lineBytes == 0 && header.lineWidth != 0) || pixelBytes + maskBytes > maxBytes_) {
        bitmap_.tooLarge = true;
        bitmap_.pixels.clear();
        bitmap_.maskRows.clear();
        return;
    }
    // Zero filled, so rows that never arrive read as zeros.
    bitmap_.pixels.assign(static_cast<std::size_t>(pixelBytes), 0);
    bitmap_.maskRows.assign(static_cast<std::size_t>(maskBytes), 0);
}

void BitmapAssembler::onLine(const uint8_t *line, const uint8_t *maskRow)
{
    // Counted before the checks below, so the total can exceed the header's height.
    const uint32_t row = bitmap_.linesDelivered++;
    if (maskRow != nullptr)
        bitmap_.linesWithMask++;
    if (!bitmap_.haveHeader || bitmap_.tooLarge || row >= bitmap_.header.height)
        return;
    // With 4 bytes a line, row 2 starts at offset 8.
    if (bitmap_.lineBytes != 0)
        std::memcpy(bitmap_.pixels.data() + std::size_t{row} * bitmap_.lineBytes, line, bitmap_.lineBytes);
    if (maskRow != nullptr && bitmap_.maskRowBytes != 0)
        std::memcpy(bitmap_.maskRows.data() + std::size_t{row} * bitmap_.maskRowBytes, maskRow,
                    bitmap_.maskRowBytes);
}
