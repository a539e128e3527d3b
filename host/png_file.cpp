/*
 * Turns an in-memory PngImage into PNG bytes, stores bytes in a file by way of a temporary, and
 * decodes a PNG file into four bytes per pixel. Encoding and writing are separate steps joined by
 * a byte vector, so the bytes exist in full before a file is touched. Both the encoder and the
 * decoder size their rows through PngImage::row_bytes, which keeps the packing rule in one place.
 * Failures come back as false with a message in *error, which must not be null.
 */
#include "png_file.h"

#include <spng.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// Lets the early returns below release the spng context without cleanup code of their own.
struct SpngDeleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// True means failure, so callers return false on it; *error is written only then.
bool spng_failed(int code, const char *what, std::string *error)
{
    if (code == 0)
        return false;
    *error = std::string(what) + ": " + spng_strerror(code);
    return true;
}

bool valid_depth(PngColor color, uint8_t depth)
{
    // Palette stops at 8 bits because a PNG palette has at most 256 entries; the default covers
    // the colour types with several channels.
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
    // Gray and Palette take the default: one sample per pixel, a palette sample being an index.
    switch (color) {
    case PngColor::Rgb: return 3;
    case PngColor::GrayAlpha: return 2;
    case PngColor::Rgba: return 4;
    default: return 1;
    }
}

uint64_t PngImage::row_bytes() const
{
    // Widening width first keeps the product out of 32-bit arithmetic. Ten 1-bit gray pixels give
    // (10 + 7) / 8 = 2 bytes.
    return (uint64_t{width} * channels() * depth + 7) / 8;
}

bool png_encode(const PngImage &image, std::vector<uint8_t> *png, std::string *error)
{
    if (!valid_depth(image.color, image.depth)) {
        *error = "PNG cannot hold this colour type at depth " + std::to_string(image.depth);
        return false;
    }
    // Rows must be packed back to back with no extra stride: 10 by 3 pixels of 1-bit gray need
    // exactly 2 * 3 = 6 bytes.
    if (image.width == 0 || image.height == 0 || image.rows.size() != image.row_bytes() * image.height) {
        *error = "PNG rows do not match the image size";
        return false;
    }
    SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        *error = "out of memory for the PNG encoder";
        return false;
    }
    // Must be set before encoding, since the result is fetched with spng_get_png_buffer.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // Level 6 with adaptive filters is zlib's balance; palette and low-depth
    // rows get no filter, as the PNG format advises.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
    if (image.color == PngColor::Palette || image.depth < 8)
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);

    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = image.depth;
    // The cast relies on the PngColor values being PNG's own colour type codes; png_read_rgba8
    // relies on the same in reverse.
    ihdr.color_type = static_cast<uint8_t>(image.color);
    if (spng_failed(spng_set_ihdr(ctx.get(), &ihdr), "PNG header", error))
        return false;
    if (image.color == PngColor::Palette) {
        // The upper limit also bounds the copy loop, as plte.entries holds 256 entries.
        if (image.palette.empty() || image.palette.size() > 256) {
            *error = "PNG palette needs 1 to 256 entries";
            return false;
        }
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(image.palette.size());
        for (std::size_t i = 0; i < image.palette.size(); ++i) {
            plte.entries[i].red = image.palette[i][0];
            plte.entries[i].green = image.palette[i][1];
            plte.entries[i].blue = image.palette[i][2];
            plte.entries[i].alpha = 255;
        }
        if (spng_failed(spng_set_plte(ctx.get(), &plte), "PNG palette", error))
            return false;
    }
    // Finalizing writes the end chunk; the buffer is complete only after that.
    if (spng_failed(spng_encode_image(ctx.get(), image.rows.data(), image.rows.size(), SPNG_FMT_PNG,
                                      SPNG_ENCODE_FINALIZE),
                    "PNG encoding", error))
        return false;
    std::size_t length = 0;
    int code = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &length, &code);
    if (buffer == nullptr) {
        // spng_failed takes 0 for success and would leave *error unset, so a null buffer without a
        // code is reported as an internal error.
        spng_failed(code != 0 ? code : SPNG_EINTERNAL, "PNG buffer", error);
        return false;
    }
    // spng hands ownership of the malloc'ed buffer to the caller, hence the copy followed by free.
    png->assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + length);
    std::free(buffer);
    return true;
}

bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    // The temporary sits in the target's folder so that rename stays on one file system and
    // replaces the target in one step. For "out/a.png", process 42 and counter 0 it is
    // "out/.a.png.42.0.tmp"; a path without a slash uses the current directory.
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
    // Closed even after a short write, to release the handle. The result counts because buffered
    // bytes may reach the disk only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        // The target keeps its earlier content; only the temporary goes.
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
    // Samples are packed from the high bit down and never straddle bytes at 1, 2 or 4 bits. With
    // bits = 2 and i = 5, bit is 10, so row[1] is shifted right by 8 - 2 - 2 = 4 and masked with
    // 3; a value of 2 scales to 2 * 255 / 3 = 170.
    const uint64_t bit = i * static_cast<uint64_t>(bits);
    const uint32_t v = (uint32_t{row[bit / 8]} >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
    return static_cast<uint8_t>(scale ? v * 255u / ((1u << bits) - 1) : v);
}

// Fills *image only once the whole file has decoded, so a failure leaves it as it was.
bool png_read_rgba8(const std::string &path, Rgba8Image *image, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Declared before ctx so that it is destroyed after it: the context reads from this file and
    // must go first.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, &std::fclose);
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) {
        *error = "out of memory for the PNG decoder";
        return false;
    }
    spng_set_png_file(ctx.get(), file);
    spng_ihdr ihdr{};
    if (spng_failed(spng_get_ihdr(ctx.get(), &ihdr), path.c_str(), error))
        return false;
    // The file's own format, unconverted: the conversions below are ours.
    std::size_t size = 0;
    if (spng_failed(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), path.c_str(), error))
        return false;
    std::vector<uint8_t> rows(size);
    if (spng_failed(spng_decode_image(ctx.get(), rows.data(), size, SPNG_FMT_PNG, 0), path.c_str(), error))
        return false;
    spng_plte plte{};
    spng_trns trns{};
    const PngColor color = static_cast<PngColor>(ihdr.color_type);
    if (color == PngColor::Palette && spng_failed(spng_get_plte(ctx.get(), &plte), path.c_str(), error))
        return false;
    // An absent transparency chunk is no error; the palette branch then leaves alpha at 255.
    const bool haveTrns = spng_get_trns(ctx.get(), &trns) == 0;

    // Serves only for its row geometry; its rows stay empty.
    PngImage layout;
    layout.width = ihdr.width;
    layout.height = ihdr.height;
    layout.color = color;
    layout.depth = ihdr.bit_depth;
    const uint64_t rowBytes = layout.row_bytes();
    const uint32_t channels = layout.channels();
    const int bits = ihdr.bit_depth;
    image->width = ihdr.width;
    image->height = ihdr.height;
    // Depth and colour record what the file held, while pixels is four 8-bit channels whatever
    // they say.
    image->depth = ihdr.bit_depth;
    image->color = color;
    // Starting at 255 makes pixels opaque unless a branch below writes alpha.
    image->pixels.assign(std::size_t{ihdr.width} * ihdr.height * 4, 255);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        const uint8_t *row = rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < ihdr.width; ++x) {
            uint8_t *out = image->pixels.data() + (std::size_t{y} * ihdr.width + x) * 4;
            // Counts samples, not bytes: pixel 2 of an RGB row starts at sample 6.
            const uint64_t first = uint64_t{x} * channels;
            if (color == PngColor::Palette) {
                // Unscaled, since scaling would turn the 4-bit index 5 into 85.
                const uint8_t index = row_sample(row, x, bits, false);
                if (index < plte.n_entries) {
                    out[0] = plte.entries[index].red;
                    out[1] = plte.entries[index].green;
                    out[2] = plte.entries[index].blue;
                } else {
                    // An index past the palette becomes black instead of reading an entry the file
                    // did not define.
                    out[0] = out[1] = out[2] = 0;
                }
                // The transparency list may be shorter than the palette; later entries stay
                // opaque.
                if (haveTrns && index < trns.n_type3_entries)
                    out[3] = trns.type3_alpha[index];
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
