// PNG files: written a row at a time through a temporary name and renamed,
// and read back whole (for tests and comparisons).
#ifndef PDFI_TOOLS_PNG_FILE_H
#define PDFI_TOOLS_PNG_FILE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class PngColor : uint8_t { Gray = 0, Rgb = 2, Palette = 3, GrayAlpha = 4, Rgba = 6 };

// The layout of a PNG: rows as PNG stores them (packed low depths, 16-bit
// samples big-endian).
struct PngLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    PngColor color = PngColor::Gray;
    uint8_t depth = 8;                              // bits per sample: 1, 2, 4, 8, 16
    std::vector<std::array<uint8_t, 3>> palette;    // Palette only, 1 to 256 entries
    uint32_t pixelsPerMetre = 0;                    // a pHYs chunk, both ways alike; 0: none
    std::string iccProfile;                         // an iCCP chunk's profile, empty without
    bool srgb = false;                              // an sRGB chunk (perceptual), no iCCP then

    uint32_t channels() const;
    uint64_t row_bytes() const;
};

// A PNG file written row by row: made under a temporary name in the target's
// folder, renamed to the target when its last row is in, removed on any
// failure, so that no truncated PNG is ever left under a file's name.
struct PngWriterState;
class PngFileWriter {
public:
    PngFileWriter() = default;
    PngFileWriter(const PngFileWriter &) = delete;
    PngFileWriter &operator=(const PngFileWriter &) = delete;
    ~PngFileWriter();   // removes an unfinished file

    // Creates the temporary file and writes the header (and palette).
    bool open(const std::string &path, const PngLayout &layout, std::string *error);
    // One row of layout.row_bytes() bytes.
    bool write_row(const uint8_t *row, std::string *error);
    // After the last row: the end of the file, then the rename.
    bool finish(std::string *error);
    // Gives up: the temporary file goes.
    void abandon();

    bool is_open() const { return state_ != nullptr; }

private:
    PngWriterState *state_ = nullptr;
    std::string path_, temporary_;
};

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
