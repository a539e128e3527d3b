/*
 * Writes PNG files row by row through libpng, and reads a PNG back into 8-bit RGBA pixels. A
 * writer is used in the order open, write_row for the rows from top to bottom, finish; the output
 * grows under a temporary name and takes its real name only at the end. The writer's state_ is
 * non-null just while a file is being written, and a failure in any of the three steps discards
 * both state and temporary file. Reading loads the whole image in the file's own sample format
 * first, frees libpng's structures, then converts pixel by pixel.
 */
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

// libpng reports errors by longjmp to the setjmp of the call that met them.
// Every call into libpng that may fail goes through one of the small C-style
// functions below: each sets its jump point with no C++ object that has a
// destructor alive across it, and no C++ exception ever crosses a libpng
// frame (the write routine reports its failure by a flag and png_error).
struct PngWriterState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *file = nullptr;
    // Kept in this object, not on the stack of a function the jump leaves, so the text is still
    // there when png_failure reads it.
    char message[256] = "";     // libpng's last error
    int writeErrno = 0;         // what the file's write said
};

namespace {

// libpng requires that an error handler does not return. This one copies the text, cut to 255
// characters if longer, and jumps to the setjmp of whichever of png_start, png_row or png_end is
// running, which then returns 0.
void record_png_error(png_structp png, png_const_charp message)
{
    auto *state = static_cast<PngWriterState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// An explicit empty handler keeps libpng from printing its warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length)
{
    auto *state = static_cast<PngWriterState *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, state->file) != length) {
        // Saved at once, before other calls can change errno; EIO stands in when errno is 0,
        // because png_failure takes a nonzero value as the sign of a write error.
        state->writeErrno = errno != 0 ? errno : EIO;
        png_error(png, "the file cannot be written");
    }
}

// Nothing is forced out here: stdio's buffer is emptied by the fclose in finish, which checks for
// late write errors.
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

// The header and palette.  Plain data only on this frame.
int png_start(PngWriterState *state, uint32_t width, uint32_t height, int depth, int color,
              const png_color *palette, int entries, uint32_t pixelsPerMetre, const std::string *icc, int srgb)
{
    // setjmp gives 0 on the direct call and 1 when record_png_error jumps back. The parameters are
    // not changed after it, so they keep their values across the jump.
    if (setjmp(png_jmpbuf(state->png)))
        return 0;
    png_set_write_fn(state->png, state, &on_png_write, &on_png_flush);
    // Fast by default: zlib level 1 and the Up filter on every row (no
    // adaptive choice among the five), none for palette and low-depth rows,
    // as the PNG format advises.  Over the shared corpus this took 2.7 s
    // where level 6 with adaptive filters took 4.6 s, for 3.75 MB of PNG
    // instead of 2.79 MB (Sub: 3.0 s, 4.31 MB; level 1 adaptive: 3.5 s).
    png_set_compression_level(state->png, 1);
    if (color == PNG_COLOR_TYPE_PALETTE || depth < 8)
        png_set_filter(state->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    else
        png_set_filter(state->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // The header has to be set before the palette and the other chunks, which libpng checks
    // against its colour type and depth.
    png_set_IHDR(state->png, state->info, width, height, depth, color, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(state->png, state->info, palette, entries);
    if (pixelsPerMetre != 0)
        png_set_pHYs(state->png, state->info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    // A file gets one colour description at most: the sRGB mark wins and the profile is then not
    // looked at.
    if (srgb != 0) {
        png_set_sRGB(state->png, state->info, PNG_sRGB_INTENT_PERCEPTUAL);
    } else if (!icc->empty()) {
        // A profile libpng finds wrong for the PNG is left out, not fatal.
        png_set_benign_errors(state->png, 1);
        png_set_iCCP(state->png, state->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(icc->data()), static_cast<png_uint_32>(icc->size()));
    }
    // Sends out everything set above, so each setting has to be made before this call.
    png_write_info(state->png, state->info);
    return 1;
}

int png_row(PngWriterState *state, const uint8_t *row)
{
    if (setjmp(png_jmpbuf(state->png)))
        return 0;
    // The row must hold a full packed row for the width, colour and depth given to png_start;
    // libpng reads that many bytes and cannot know the buffer's length.
    png_write_row(state->png, row);
    return 1;
}

int png_end(PngWriterState *state)
{
    if (setjmp(png_jmpbuf(state->png)))
        return 0;
    png_write_end(state->png, state->info);
    return 1;
}

std::string png_failure(const PngWriterState &state, const std::string &temporary)
{
    // The system's reason comes first, since after a failed write libpng's message is only the
    // general text passed by on_png_write.
    if (state.writeErrno != 0)
        return "cannot write " + temporary + ": " + std::strerror(state.writeErrno);
    return "PNG encoding: " + std::string(state.message);
}

} // namespace

uint32_t PngLayout::channels() const
{
    switch (color) {
    case PngColor::Rgb: return 3;
    case PngColor::GrayAlpha: return 2;
    case PngColor::Rgba: return 4;
    default: return 1;
    }
}

uint64_t PngLayout::row_bytes() const
{
    // At most 2^32 pixels of 64 bits: the product cannot overflow.
    uint64_t bytes = 0;
    (void)::row_bytes(width, uint64_t{channels()} * depth, &bytes);
    return bytes;
}

// A writer dropped before finish leaves no temporary file behind; after a successful finish state_
// is null and nothing is removed.
PngFileWriter::~PngFileWriter()
{
    abandon();
}

void PngFileWriter::abandon()
{
    if (state_ == nullptr)
        return;
    // Accepts null pointers, so a half-built state from open can be cleared here too. It also
    // nulls them, so a second call does no harm.
    png_destroy_write_struct(&state_->png, &state_->info);
    if (state_->file != nullptr)
        std::fclose(state_->file);
    std::remove(temporary_.c_str());
    delete state_;
    state_ = nullptr;
}

bool PngFileWriter::open(const std::string &path, const PngLayout &layout, std::string *error)
{
    // Opening a writer that is still busy throws its unfinished file away.
    abandon();
    if (!valid_depth(layout.color, layout.depth)) {
        *error = "PNG cannot hold this colour type at depth " + std::to_string(layout.depth);
        return false;
    }
    if (layout.width == 0 || layout.height == 0) {
        *error = "PNG rows do not match the image size";
        return false;
    }
    if (layout.color == PngColor::Palette && (layout.palette.empty() || layout.palette.size() > 256)) {
        *error = "PNG palette needs 1 to 256 entries";
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    path_ = path;
    // The temporary file sits beside the target so that the rename stays within one file system.
    // For out/a.png in process 41 with the counter at 0 it is out/.a.png.41.0.tmp.
    temporary_ = folder + "." + name + "." + std::to_string(getpid()) + "." + std::to_string(temporary_counter++) +
                 ".tmp";
    std::vector<png_color> palette(layout.palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = png_color{layout.palette[i][0], layout.palette[i][1], layout.palette[i][2]};
    state_ = new PngWriterState;
    state_->file = std::fopen(temporary_.c_str(), "wb");
    if (state_->file == nullptr) {
        *error = "cannot create " + temporary_ + ": " + std::strerror(errno);
        // Deleted directly, not through abandon(), which would also try to remove a file that was
        // never created here.
        delete state_;
        state_ = nullptr;
        return false;
    }
    // state_ is handed over as the error pointer, which is how record_png_error finds the message
    // buffer.
    state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_, &record_png_error, &on_png_warning);
    state_->info = state_->png != nullptr ? png_create_info_struct(state_->png) : nullptr;
    // info stays null when either allocation failed, so one test covers both.
    if (state_->info == nullptr) {
        abandon();
        *error = "out of memory for the PNG encoder";
        return false;
    }
    if (png_start(state_, layout.width, layout.height, layout.depth, static_cast<int>(layout.color),
                  palette.data(), static_cast<int>(palette.size()), layout.pixelsPerMetre, &layout.iccProfile,
                  layout.srgb ? 1 : 0) == 0) {
        *error = png_failure(*state_, temporary_);
        // The message has to be built before this call, which deletes the state it is read from.
        // write_row and finish keep the same order.
        abandon();
        return false;
    }
    return true;
}

bool PngFileWriter::write_row(const uint8_t *row, std::string *error)
{
    // Also the answer to calls made after a failure, because the failing call has already
    // abandoned the file.
    if (state_ == nullptr) {
        *error = "the PNG file is not open";
        return false;
    }
    if (png_row(state_, row) == 0) {
        *error = png_failure(*state_, temporary_);
        abandon();
        return false;
    }
    return true;
}

bool PngFileWriter::finish(std::string *error)
{
    if (state_ == nullptr) {
        *error = "the PNG file is not open";
        return false;
    }
    if (png_end(state_) == 0) {
        *error = png_failure(*state_, temporary_);
        abandon();
        return false;
    }
    png_destroy_write_struct(&state_->png, &state_->info);
    std::FILE *file = state_->file;
    // Cleared before closing: the stream is gone even if fclose fails, and abandon() must not
    // close it a second time.
    state_->file = nullptr;
    // Buffered data may reach the disk only now, so a full disk can first show up here. The target
    // is still untouched at this point.
    if (std::fclose(file) != 0) {
        *error = "cannot write " + temporary_ + ": " + std::strerror(errno);
        abandon();
        return false;
    }
    // Replaces an existing target in one step, so readers see the old file or the complete new
    // one.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = "cannot rename " + temporary_ + " to " + path_ + ": " + std::strerror(errno);
        abandon();
        return false;
    }
    delete state_;
    state_ = nullptr;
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
    // Samples are packed from the high bits down. With 2 bits and i = 5, bit is 10: byte 1,
    // shifted right by 8 - 2 - 2 = 4. If that byte is 0x6C the sample is 2, scaled to 2 * 255 / 3
    // = 170.
    const uint64_t bit = i * static_cast<uint64_t>(bits);
    const uint32_t v = (uint32_t{row[bit / 8]} >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
    return static_cast<uint8_t>(scale ? v * 255u / ((1u << bits) - 1) : v);
}

namespace {

struct PngReaderState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    uint32_t width = 0, height = 0;
    int depth = 0, color = 0;
    std::size_t stride = 0;
};

int png_read_header(PngReaderState *state, std::FILE *file)
{
    if (setjmp(png_jmpbuf(state->png)))
        return 0;
    png_init_io(state->png, file);
    png_read_info(state->png, state->info);
    state->width = png_get_image_width(state->png, state->info);
    state->height = png_get_image_height(state->png, state->info);
    state->depth = png_get_bit_depth(state->png, state->info);
    state->color = png_get_color_type(state->png, state->info);
    // No conversions have been requested, so this is the length of a row as packed in the file.
    state->stride = png_get_rowbytes(state->png, state->info);
    return 1;
}

int png_read_rows(PngReaderState *state, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(state->png)))
        return 0;
    // Handles interlaced files by going over the rows several times, which is why it needs
    // pointers to all rows at once.
    png_read_image(state->png, rows);
    return 1;
}

// The reader's twin of record_png_error; the error pointer here leads to a PngReaderState, so the
// two handlers are not interchangeable.
void record_read_error(png_structp png, png_const_charp message)
{
    auto *state = static_cast<PngReaderState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

} // namespace

bool png_read_rgba8(const std::string &path, Rgba8Image *image, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Closes the file on every return from here on.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, &std::fclose);
    PngReaderState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &record_read_error, &on_png_warning);
    state.info = state.png != nullptr ? png_create_info_struct(state.png) : nullptr;
    if (state.info == nullptr) {
        png_destroy_read_struct(&state.png, nullptr, nullptr);
        *error = "out of memory for the PNG decoder";
        return false;
    }
    // These vectors live here rather than in png_read_rows, so an error jump never passes over
    // their destructors.
    std::vector<uint8_t> rows;
    std::vector<png_bytep> rowPointers;
    bool read = png_read_header(&state, file) != 0;
    if (read) {
        // The file's own samples, unconverted: the conversions below are ours.
        rows.resize(state.stride * state.height);
        rowPointers.resize(state.height);
        for (uint32_t y = 0; y < state.height; ++y)
            rowPointers[y] = rows.data() + y * state.stride;
        read = png_read_rows(&state, rowPointers.data()) != 0;
    }
    if (!read) {
        png_destroy_read_struct(&state.png, &state.info, nullptr);
        *error = path + ": " + state.message;
        return false;
    }
    const struct {
        uint32_t width, height;
        int bit_depth, color_type;
    } ihdr{state.width, state.height, state.depth, state.color};
    const std::size_t stride = state.stride;
    png_colorp entries = nullptr;
    int entryCount = 0;
    // Without a palette, entries and entryCount keep null and 0, and the copy is empty. Both
    // tables are copied because libpng owns the arrays and frees them in the destroy call below.
    png_get_PLTE(state.png, state.info, &entries, &entryCount);
    std::vector<png_color> plte(entries, entries + entryCount);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_get_tRNS(state.png, state.info, &alphas, &alphaCount, nullptr);
    std::vector<uint8_t> trns(alphas, alphas + (alphas != nullptr ? alphaCount : 0));
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    // The colour is cast from libpng's number here and to it in open(), so the values of PngColor
    // must equal the PNG colour types.
    const PngColor color = static_cast<PngColor>(ihdr.color_type);

    PngLayout layout;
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
    // Starting at 255 makes each pixel opaque unless a branch below writes its alpha.
    image->pixels.assign(std::size_t{ihdr.width} * ihdr.height * 4, 255);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        const uint8_t *row = rows.data() + y * rowBytes;
        for (uint32_t x = 0; x < ihdr.width; ++x) {
            uint8_t *out = image->pixels.data() + (std::size_t{y} * ihdr.width + x) * 4;
            // Counts samples, not bytes: pixel 2 of an RGB row starts at sample 6, which is byte
            // 12 at 16 bits.
            const uint64_t first = uint64_t{x} * channels;
            if (color == PngColor::Palette) {
                // An index is not scaled: 15 at 4 bits must stay 15, not become 255.
                const uint8_t index = row_sample(row, x, bits, false);
                if (index < plte.size()) {
                    out[0] = plte[index].red;
                    out[1] = plte[index].green;
                    out[2] = plte[index].blue;
                } else {
                    // An index beyond the palette becomes black instead of reading past the table.
                    out[0] = out[1] = out[2] = 0;
                }
                // The transparency table may be shorter than the palette; entries after its end
                // stay opaque.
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
