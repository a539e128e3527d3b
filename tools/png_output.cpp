#include "png_output.h"

#include <algorithm>

#include "samples.h"

namespace {

// The alpha of pixel x of row y, 255 without a mask.
class AlphaSource {
public:
    AlphaSource(const AssembledBitmap &bitmap, const PreparedImage &image) : bitmap_(bitmap), image_(image) {}
    bool present() const { return image_.alpha != AlphaKind::None && image_.alpha != AlphaKind::Stencil; }
    uint8_t at(uint32_t x, uint32_t y) const
    {
        switch (image_.alpha) {
        case AlphaKind::Explicit: {
            const uint8_t *row = bitmap_.maskRows.data() + uint64_t{y} * bitmap_.maskRowBytes;
            return (row[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
        }
        case AlphaKind::Soft: return bitmap_.maskRows[uint64_t{y} * bitmap_.maskRowBytes + x];
        case AlphaKind::ColorKey: return image_.keyAlpha[uint64_t{y} * bitmap_.header.width + x];
        default: return 255;
        }
    }

private:
    const AssembledBitmap &bitmap_;
    const PreparedImage &image_;
};

void start(PngImage *png, const BitmapHeader &header, PngColor color, uint8_t depth)
{
    png->width = header.width;
    png->height = header.height;
    png->color = color;
    png->depth = depth;
    png->rows.assign(static_cast<std::size_t>(png->row_bytes() * png->height), 0);
}

void stencil(const AssembledBitmap &bitmap, PngImage *png)
{
    start(png, bitmap.header, PngColor::GrayAlpha, 8);
    // A delivered 0 is a painted pixel: black, opaque.  Others are left
    // white and transparent, so viewers that drop alpha show black on white.
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
        const bool painted = bitmap.pixels[i] == 0;
        png->rows[2 * i] = painted ? 0 : 255;
        png->rows[2 * i + 1] = painted ? 255 : 0;
    }
}

void rgb(const AssembledBitmap &bitmap, const AlphaSource &alpha, PngImage *png)
{
    const BitmapHeader &h = bitmap.header;
    const int bits = static_cast<int>(h.bitsPerPixel / 3);   // per component
    const uint8_t depth = bits == 16 ? 16 : 8;
    start(png, h, alpha.present() ? PngColor::Rgba : PngColor::Rgb, depth);
    const uint32_t channels = png->channels();
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *line = bitmap.pixels.data() + uint64_t{y} * bitmap.lineBytes;
        uint8_t *out = png->rows.data() + uint64_t{y} * png->row_bytes();
        for (uint32_t x = 0; x < h.width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = sample_at(line, uint64_t{x} * 3 + c, bits);
                if (depth == 16)
                    set_sample(out, uint64_t{x} * channels + c, 16, v);
                else
                    out[uint64_t{x} * channels + c] = bits == 8 ? static_cast<uint8_t>(v) : sample_to_byte(v, bits);
            }
            if (channels == 4) {
                const uint8_t a = alpha.at(x, y);
                if (depth == 16)
                    set_sample(out, uint64_t{x} * 4 + 3, 16, uint32_t{a} * 257);
                else
                    out[uint64_t{x} * 4 + 3] = a;
            }
        }
    }
}

void gray(const AssembledBitmap &bitmap, const AlphaSource &alpha, PngImage *png)
{
    const BitmapHeader &h = bitmap.header;
    const int bits = static_cast<int>(h.bitsPerPixel);
    if (!alpha.present()) {
        start(png, h, PngColor::Gray, static_cast<uint8_t>(bits));
        for (uint32_t y = 0; y < h.height; ++y)
            std::copy_n(bitmap.pixels.data() + uint64_t{y} * bitmap.lineBytes, png->row_bytes(),
                        png->rows.data() + uint64_t{y} * png->row_bytes());
        return;
    }
    // Gray with alpha exists at 8 and 16 bits only.
    const uint8_t depth = bits == 16 ? 16 : 8;
    start(png, h, PngColor::GrayAlpha, depth);
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *line = bitmap.pixels.data() + uint64_t{y} * bitmap.lineBytes;
        uint8_t *out = png->rows.data() + uint64_t{y} * png->row_bytes();
        for (uint32_t x = 0; x < h.width; ++x) {
            const uint32_t v = sample_at(line, x, bits);
            const uint8_t a = alpha.at(x, y);
            if (depth == 16) {
                set_sample(out, uint64_t{x} * 2, 16, v);
                set_sample(out, uint64_t{x} * 2 + 1, 16, uint32_t{a} * 257);
            } else {
                out[2 * uint64_t{x}] = bits == 8 ? static_cast<uint8_t>(v) : sample_to_byte(v, bits);
                out[2 * uint64_t{x} + 1] = a;
            }
        }
    }
}

void palette(const AssembledBitmap &bitmap, const AlphaSource &alpha, PngImage *png)
{
    const BitmapHeader &h = bitmap.header;
    const int bits = static_cast<int>(h.bitsPerPixel);
    // Indices past the palette the module sent take its last entry, as a
    // PDF reader clamps them to hival; a palette that never came is black.
    std::vector<std::array<uint8_t, 3>> entries = bitmap.palette;
    if (entries.empty())
        entries.push_back({0, 0, 0});
    entries.resize(std::size_t{1} << bits, entries.back());
    if (!alpha.present()) {
        start(png, h, PngColor::Palette, static_cast<uint8_t>(bits));
        png->palette = entries;
        for (uint32_t y = 0; y < h.height; ++y)
            std::copy_n(bitmap.pixels.data() + uint64_t{y} * bitmap.lineBytes, png->row_bytes(),
                        png->rows.data() + uint64_t{y} * png->row_bytes());
        return;
    }
    start(png, h, PngColor::Rgba, 8);
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t *line = bitmap.pixels.data() + uint64_t{y} * bitmap.lineBytes;
        uint8_t *out = png->rows.data() + uint64_t{y} * png->row_bytes();
        for (uint32_t x = 0; x < h.width; ++x) {
            const auto &entry = entries[sample_at(line, x, bits)];
            std::copy(entry.begin(), entry.end(), out + 4 * uint64_t{x});
            out[4 * uint64_t{x} + 3] = alpha.at(x, y);
        }
    }
}

bool depth_is(uint32_t bits, std::initializer_list<uint32_t> allowed)
{
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

} // namespace

bool compose_png(const AssembledBitmap &bitmap, const PreparedImage &image, PngImage *png, std::string *error)
{
    const BitmapHeader &h = bitmap.header;
    if (!bitmap.haveHeader || h.width != image.data.info.width || h.height != image.data.info.height) {
        *error = "the module's bitmap header does not match the image";
        return false;
    }
    if ((image.alpha == AlphaKind::Explicit || image.alpha == AlphaKind::Soft) &&
        bitmap.linesWithMask < h.height) {
        *error = "the module delivered lines without their mask rows";
        return false;
    }
    const AlphaSource alpha(bitmap, image);
    const uint32_t flags = h.headerFlags & ~uint32_t{BitmapFlagExtra};
    if (image.alpha == AlphaKind::Stencil && h.bitsPerPixel == 8) {
        stencil(bitmap, png);
    } else if (flags == BitmapFlagRgb && depth_is(h.bitsPerPixel, {3, 6, 12, 24, 48})) {
        rgb(bitmap, alpha, png);
    } else if ((flags == BitmapFlagGray || flags == BitmapFlagGray1) && depth_is(h.bitsPerPixel, {1, 2, 4, 8, 16})) {
        gray(bitmap, alpha, png);
    } else if (flags == BitmapFlagPalette && depth_is(h.bitsPerPixel, {1, 2, 4, 8})) {
        palette(bitmap, alpha, png);
    } else {
        *error = "the module announced header flags " + std::to_string(h.headerFlags) + " at " +
                 std::to_string(h.bitsPerPixel) + " bits per pixel, which the tool cannot write";
        return false;
    }
    return true;
}
