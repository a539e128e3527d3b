// PNG files: one image in memory (rows as PNG stores them: packed low
// depths, 16-bit samples big-endian), written through a temporary name and
// renamed, and read back (for tests and comparisons).
#ifndef PDFI_TOOLS_PNG_FILE_H
#define PDFI_TOOLS_PNG_FILE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class PngColor : uint8_t { Gray = 0, Rgb = 2, Palette = 3, GrayAlpha = 4, Rgba = 6 };

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PngColor color = PngColor::Gray;
    uint8_t depth = 8;                              // bits per sample: 1, 2, 4, 8, 16
    std::vector<std::array<uint8_t, 3>> palette;    // Palette only, 1 to 256 entries
    std::vector<uint8_t> rows;                      // height rows of row_bytes()

    uint32_t channels() const;
    uint64_t row_bytes() const;
};

// Encodes the image; false with a reason when the image is inconsistent or
// the encoder fails.
bool png_encode(const PngImage &image, std::vector<uint8_t> *png, std::string *error);

// Writes bytes to path through a temporary name in the same folder, so an
// interrupted or failed write leaves no truncated file behind.
bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &bytes,
                           std::string *error);

// Decodes a PNG file to 8-bit RGBA (16-bit samples keep their high byte,
// low depths are scaled to 0..255, palettes expanded).
struct Rgba8Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;            // the file's own depth
    PngColor color = PngColor::Gray;
    std::vector<uint8_t> pixels;  // width x height x 4
};
bool png_read_rgba8(const std::string &path, Rgba8Image *image, std::string *error);

#endif
