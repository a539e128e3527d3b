#include "png_file.h"

#include <png.h>

#include "row_bytes.h"

#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// libpng reports errors by longjmp to the setjmp of the call that met
// them; the message travels in the error pointer's record.
struct PngFailure {
    std::string message;
};

void on_png_error(png_structp png, png_const_charp message)
{
    static_cast<PngFailure *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct PngOutput {
    std::vector<uint8_t> *bytes;
};

void on_png_write(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<PngOutput *>(png_get_io_ptr(png));
    try {
        out->bytes->insert(out->bytes->end(), data, data + length);
    } catch (std::exception &) {
        png_error(png, "out of memory for the PNG file");
    }
}

void on_png_flush(png_structp) {}

bool valid_depth(PngColor color, uint8_t depth)
{
    switch (color) {
    case PngColor::Gray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngColor::Palette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

// Keeps names of concurrent writes in one process apart.
std::atomic<unsigned> temporary_counter{0};

} // namespace

uint32_t PngImage::channels() const
{
    switch (color) {
    case PngColor::Rgb: return 3;
    case PngColor::GrayAlpha: return 2;
    case PngColor::Rgba: return 4;
    default: return 1;
    }
}

uint64_t PngImage::row_bytes() const
{
    // At most 2^32 pixels of 64 bits: the product cannot overflow.
    uint64_t bytes = 0;
    (void)::row_bytes(width, uint64_t{channels()} * depth, &bytes);
    return bytes;
}

bool png_encode(const PngImage &image, std::vector<uint8_t> *png, std::string *error)
{
    if (!valid_depth(image.color, image.depth)) {
        *error = "PNG cannot hold this colour type at depth " + std::to_string(image.depth);
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.rows.size() != image.row_bytes() * image.height) {
        *error = "PNG rows do not match the image size";
        return false;
    }
    if (image.color == PngColor::Palette && (image.palette.empty() || image.palette.size() > 256)) {
        *error = "PNG palette needs 1 to 256 entries";
        return false;
    }
    PngFailure failure;
    PngOutput output{png};
    std::vector<png_color> palette(image.palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = png_color{image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    png->clear();
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, &on_png_error, &on_png_warning);
    png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&writer, nullptr);
        *error = "out of memory for the PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        *error = "PNG encoding: " + failure.message;
        return false;
    }
    png_set_write_fn(writer, &output, &on_png_write, &on_png_flush);
    // Fast by default: zlib level 1 and the Up filter on every row (no
    // adaptive choice among the five), none for palette and low-depth rows,
    // as the PNG format advises.  Over the shared corpus this took 2.7 s
    // where level 6 with adaptive filters took 4.6 s, for 3.75 MB of PNG
    // instead of 2.79 MB (Sub: 3.0 s, 4.31 MB; level 1 adaptive: 3.5 s).
    png_set_compression_level(writer, 1);
    if (image.color == PngColor::Palette || image.depth < 8)
        png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    else
        png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(writer, info, image.width, image.height, image.depth, static_cast<int>(image.color),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (image.color == PngColor::Palette)
        png_set_PLTE(writer, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(writer, info);
    const uint64_t rowBytes = image.row_bytes();
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(writer, image.rows.data() + y * rowBytes);
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return true;
}

bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temporary = folder + "." + name + "." + std::to_string(getpid()) + "." +
                                  std::to_string(temporary_counter++) + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Sample i of a row at depth bits, taken to 8 bits: low depths scaled,
// 16-bit samples (big-endian) by their high byte.
static uint8_t row_sample(const uint8_t *row, uint64_t i, int bits, bool scale)
{
    if (bits == 8)
        return row[i];
    if (bits == 16)
        return row[2 * i];
    const uint64_t bit = i * static_cast<uint64_t>(bits);
    const uint32_t v = (uint32_t{row[bit / 8]} >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
    return static_cast<uint8_t>(scale ? v * 255u / ((1u << bits) - 1) : v);
}

bool png_read_rgba8(const std::string &path, Rgba8Image *image, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, &std::fclose);
    PngFailure failure;
    std::vector<uint8_t> rows;
    std::vector<png_bytep> rowPointers;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &on_png_error, &on_png_warning);
    png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&reader, nullptr, nullptr);
        *error = "out of memory for the PNG decoder";
        return false;
    }
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        *error = path + ": " + failure.message;
        return false;
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    struct {
        uint32_t width, height;
        int bit_depth, color_type;
    } ihdr{png_get_image_width(reader, info), png_get_image_height(reader, info), png_get_bit_depth(reader, info),
           png_get_color_type(reader, info)};
    // The file's own samples, unconverted: the conversions below are ours.
    const std::size_t stride = png_get_rowbytes(reader, info);
    rows.resize(stride * ihdr.height);
    rowPointers.resize(ihdr.height);
    for (uint32_t y = 0; y < ihdr.height; ++y)
        rowPointers[y] = rows.data() + y * stride;
    png_read_image(reader, rowPointers.data());
    png_colorp entries = nullptr;
    int entryCount = 0;
    png_get_PLTE(reader, info, &entries, &entryCount);
    std::vector<png_color> plte(entries, entries + entryCount);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_get_tRNS(reader, info, &alphas, &alphaCount, nullptr);
    std::vector<uint8_t> trns(alphas, alphas + (alphas != nullptr ? alphaCount : 0));
    png_destroy_read_struct(&reader, &info, nullptr);
    const PngColor color = static_cast<PngColor>(ihdr.color_type);

    PngImage layout;
    layout.width = ihdr.width;
    layout.height = ihdr.height;
    layout.color = color;
    layout.depth = static_cast<uint8_t>(ihdr.bit_depth);
    const uint64_t rowBytes = stride;
    const uint32_t channels = layout.channels();
    const int bits = ihdr.bit_depth;
    image->width = ihdr.width;
    image->height = ihdr.height;
    image->depth = static_cast<uint8_t>(ihdr.bit_depth);
    image->color = color;
    image->pixels.assign(std::size_t{ihdr.width} * ihdr.height * 4, 255);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        const uint8_t *row = rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < ihdr.width; ++x) {
            uint8_t *out = image->pixels.data() + (std::size_t{y} * ihdr.width + x) * 4;
            const uint64_t first = uint64_t{x} * channels;
            if (color == PngColor::Palette) {
                const uint8_t index = row_sample(row, x, bits, false);
                if (index < plte.size()) {
                    out[0] = plte[index].red;
                    out[1] = plte[index].green;
                    out[2] = plte[index].blue;
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
                if (index < trns.size())
                    out[3] = trns[index];
            } else if (color == PngColor::Gray || color == PngColor::GrayAlpha) {
                out[0] = out[1] = out[2] = row_sample(row, first, bits, true);
                if (color == PngColor::GrayAlpha)
                    out[3] = row_sample(row, first + 1, bits, true);
            } else {
                for (uint32_t c = 0; c < 3; ++c)
                    out[c] = row_sample(row, first + c, bits, true);
                if (color == PngColor::Rgba)
                    out[3] = row_sample(row, first + 3, bits, true);
            }
        }
    }
    return true;
}
