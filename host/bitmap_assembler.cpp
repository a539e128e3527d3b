#include "bitmap_assembler.h"

#include <cstring>

namespace {

int32_t on_break(uint32_t type, uint32_t, uint32_t user1, uint32_t user2)
{
    if (type == PdfiBreakEnd)
        BitmapAssembler::from_user(user1, user2)->bitmap().ended = true;
    return 0;   // one read call takes the whole image
}

int32_t on_section_type(uint32_t, uint32_t, uint32_t, uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->bitmap().sections++;
    return 0;
}

int32_t on_error(uint32_t code, uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->bitmap().errors.push_back(code);
    return 0;
}

int32_t on_header(const BitmapHeader *header, uint32_t user1, uint32_t user2)
{
    BitmapHeader copy;
    std::memcpy(&copy, header, sizeof copy);
    BitmapAssembler::from_user(user1, user2)->onHeader(copy);
    return 0;
}

int32_t on_palette_start(uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->bitmap().palette.clear();
    return 0;
}

int32_t on_palette_entry(int32_t red, int32_t green, int32_t blue, uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->onPaletteEntry(red, green, blue);
    return 0;
}

int32_t on_palette_end(uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->bitmap().paletteEnded = true;
    return 0;
}

int32_t on_scan_line(const uint8_t *line, uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->onLine(line, nullptr);
    return 0;
}

int32_t on_scan_line_with_mask(const uint8_t *line, const uint8_t *maskRow, uint32_t,
                               uint32_t user1, uint32_t user2)
{
    BitmapAssembler::from_user(user1, user2)->onLine(line, maskRow);
    return 0;
}

} // namespace

uint32_t bitmap_line_bytes(const BitmapHeader &header)
{
    const uint64_t bits = uint64_t{header.bitsPerPixel} * header.lineWidth;
    const uint64_t bytes = (bits + 7) / 8;
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

BitmapAssembler::BitmapAssembler(uint32_t maskRowBytes, uint64_t maxBytes) : maxBytes_(maxBytes)
{
    bitmap_.maskRowBytes = maskRowBytes;
}

void BitmapAssembler::attach(const PdfiModule &module, PdfiProc *proc)
{
    uint32_t unused = 0;
    module.localUp(0, &unused, proc);
    module.setSoRtn(SoRtnBreakId, reinterpret_cast<void *>(&on_break), proc);
    module.setSoRtn(SoRtnSectionTypeId, reinterpret_cast<void *>(&on_section_type), proc);
    module.setSoRtn(SoRtnErrorId, reinterpret_cast<void *>(&on_error), proc);
    module.setSoRtn(SoRtnBitmapHeaderId, reinterpret_cast<void *>(&on_header), proc);
    module.setSoRtn(SoRtnPaletteStartId, reinterpret_cast<void *>(&on_palette_start), proc);
    module.setSoRtn(SoRtnPaletteEntryId, reinterpret_cast<void *>(&on_palette_entry), proc);
    module.setSoRtn(SoRtnPaletteEndId, reinterpret_cast<void *>(&on_palette_end), proc);
    module.setSoRtn(SoRtnScanLineId, reinterpret_cast<void *>(&on_scan_line), proc);
    module.setSoRtn(SoRtnScanLineWithMaskId, reinterpret_cast<void *>(&on_scan_line_with_mask), proc);
    module.setUser(user1(), user2(), proc);
}

uint32_t BitmapAssembler::user1() const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu);
}

uint32_t BitmapAssembler::user2() const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32);
}

BitmapAssembler *BitmapAssembler::from_user(uint32_t user1, uint32_t user2)
{
    const uint64_t address = (uint64_t{user2} << 32) | user1;
    return reinterpret_cast<BitmapAssembler *>(static_cast<uintptr_t>(address));
}

void BitmapAssembler::onHeader(const BitmapHeader &header)
{
    bitmap_.header = header;
    bitmap_.haveHeader = true;
    bitmap_.lineBytes = bitmap_line_bytes(header);
    const uint64_t pixelBytes = uint64_t{bitmap_.lineBytes} * header.height;
    const uint64_t maskBytes = uint64_t{bitmap_.maskRowBytes} * header.height;
    if ((bitmap_.lineBytes == 0 && header.lineWidth != 0) || pixelBytes + maskBytes > maxBytes_) {
        bitmap_.tooLarge = true;
        bitmap_.pixels.clear();
        bitmap_.maskRows.clear();
        return;
    }
    bitmap_.pixels.assign(static_cast<std::size_t>(pixelBytes), 0);
    bitmap_.maskRows.assign(static_cast<std::size_t>(maskBytes), 0);
}

void BitmapAssembler::onPaletteEntry(int32_t red, int32_t green, int32_t blue)
{
    // Each component arrives as a signed byte widened with its sign.
    bitmap_.palette.push_back({static_cast<uint8_t>(red & 0xFF), static_cast<uint8_t>(green & 0xFF),
                               static_cast<uint8_t>(blue & 0xFF)});
}

void BitmapAssembler::onLine(const uint8_t *line, const uint8_t *maskRow)
{
    const uint32_t row = bitmap_.linesDelivered++;
    if (maskRow != nullptr)
        bitmap_.linesWithMask++;
    if (!bitmap_.haveHeader || bitmap_.tooLarge || row >= bitmap_.header.height)
        return;
    if (bitmap_.lineBytes != 0)
        std::memcpy(bitmap_.pixels.data() + std::size_t{row} * bitmap_.lineBytes, line, bitmap_.lineBytes);
    if (maskRow != nullptr && bitmap_.maskRowBytes != 0)
        std::memcpy(bitmap_.maskRows.data() + std::size_t{row} * bitmap_.maskRowBytes, maskRow,
                    bitmap_.maskRowBytes);
}
