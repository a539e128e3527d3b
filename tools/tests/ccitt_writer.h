// Bilevel images for the tests and their CCITT encodings by libtiff's
// Group 3 and Group 4 encoders (the strip's bytes).
#ifndef PDFI_TOOLS_TESTS_CCITT_WRITER_H
#define PDFI_TOOLS_TESTS_CCITT_WRITER_H

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ccitt_writer {

using Bytes = std::vector<uint8_t>;

// A bilevel image, rows packed most significant bit first, 1 for black
// (libtiff's fax codecs' sense), the last byte's spare bits 0.
struct Bilevel {
    uint32_t width = 0, height = 0;
    Bytes rows;
    size_t stride() const { return (width + 7) / 8; }
    void set(uint32_t x, uint32_t y) { rows[y * stride() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

inline uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Images that reach every code: runs of every length and past 2560 (more
// than one make-up code), every vertical offset, pass modes, a change at
// every pixel, rows of one colour, widths off and on byte edges.
inline Bilevel make_image(const std::string &kind, uint32_t width, uint32_t height)
{
    Bilevel im;
    im.width = width;
    im.height = height;
    im.rows.assign(im.stride() * height, 0);
    uint32_t seed = width * 31 + height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            bool black = false;
            if (kind == "letters") {
                // Strokes of glyph-like blocks, slanted edges, a frame.
                const uint32_t cell = x % 13, band = y % 20;
                black =
                    (band > 3 && band < 16 && (cell < 2 || (band == 9 && cell < 9) || (cell + band / 2) % 11 == 0)) ||
                    x == 0 || y == height - 1 || (x + y) % 37 == 0;
            } else if (kind == "noise") {
                black = (next_random(&seed) & 1) != 0;
            } else if (kind == "checker") {
                black = (x + y) % 2 == 0;
            } else if (kind == "long runs") {
                // Runs past 2560: more than one make-up code.
                black = y % 6 == 1 || (y % 6 == 2 && x >= 2600) || (y % 6 == 3 && x < 1) ||
                        (y % 6 == 4 && x < width - 1) || (y % 6 == 5 && x >= 2561);
            } else if (kind == "runs") {
                // Row y: white 13 y + 1, then black: every terminating
                // residue and every make-up code of both colours.
                black = x >= 13 * y + 1;
            } else if (kind == "circle") {
                const int dx = static_cast<int>(x) - 32, dy = static_cast<int>(y) - 30;
                const int r = dx * dx + dy * dy;
                black = (r > 400 && r < 700) || x == y;
            } else if (kind == "black") {
                black = true;
            }
            if (black)
                im.set(x, y);
        }
    return im;
}

inline void quiet_libtiff()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// libtiff's encoding of the image: the strip's bytes.  196 dpi makes its
// Group 3 2-D encoder code one row in four one-dimensionally.
inline Bytes tiff_encode(const Bilevel &image, uint16_t compression, uint32_t t4Options, int faxMode)
{
    quiet_libtiff();
    char path[] = "/tmp/pdfi-ccitt-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    Bytes strip;
    if (TIFF *t = TIFFOpen(path, "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4Options);
        TIFFSetField(t, TIFFTAG_FAXMODE, faxMode);
        Bytes row(image.stride());
        for (uint32_t y = 0; y < image.height; ++y) {
            std::copy_n(image.rows.begin() + static_cast<std::ptrdiff_t>(y * image.stride()), row.size(), row.begin());
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    }
    if (TIFF *t = TIFFOpen(path, "r")) {
        uint64_t *counts = nullptr;
        if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
            strip.resize(static_cast<size_t>(counts[0]));
            if (TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
                strip.clear();
        }
        TIFFClose(t);
    }
    unlink(path);
    return strip;
}

} // namespace ccitt_writer

#endif
