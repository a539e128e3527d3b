#include "png_output.h"

#include <algorithm>

#include "samples.h"

namespace {

bool depth_is(uint32_t bits, std::initializer_list<uint32_t> allowed)
{
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

bool has_alpha(AlphaKind kind)
{
    return kind != AlphaKind::None && kind != AlphaKind::Stencil;
}

} // namespace

PngLineWriter::PngLineWriter(const ImagePlan &plan, const uint8_t *const *keyAlpha, const std::string &path)
    : plan_(plan), keyAlpha_(keyAlpha), path_(path)
{
}

bool PngLineWriter::choose_layout(std::string *why)
{
    const ReceivedOutput &r = received();
    const BitmapHeader &h = r.header;
    const bool alpha = has_alpha(plan_.alpha);
    const uint32_t flags = h.headerFlags & ~uint32_t{BitmapFlagExtra};
    layout_.width = h.width;
    layout_.height = h.height;
    layout_.pixelsPerMetre = plan_.pixelsPerMetre;
    if (plan_.alpha == AlphaKind::Stencil && h.bitsPerPixel == 8) {
        form_ = Form::Stencil;
        layout_.color = PngColor::GrayAlpha;
        layout_.depth = 8;
    } else if (flags == BitmapFlagRgb && depth_is(h.bitsPerPixel, {3, 6, 12, 24, 48})) {
        form_ = Form::Rgb;
        bits_ = static_cast<int>(h.bitsPerPixel / 3);
        layout_.color = alpha ? PngColor::Rgba : PngColor::Rgb;
        layout_.depth = bits_ == 16 ? 16 : 8;
    } else if ((flags == BitmapFlagGray || flags == BitmapFlagGray1) && depth_is(h.bitsPerPixel, {1, 2, 4, 8, 16})) {
        form_ = Form::Gray;
        bits_ = static_cast<int>(h.bitsPerPixel);
        // Gray with alpha exists at 8 and 16 bits only.
        layout_.color = alpha ? PngColor::GrayAlpha : PngColor::Gray;
        layout_.depth = static_cast<uint8_t>(alpha ? (bits_ == 16 ? 16 : 8) : bits_);
    } else if (flags == BitmapFlagPalette && depth_is(h.bitsPerPixel, {1, 2, 4, 8})) {
        form_ = Form::Palette;
        bits_ = static_cast<int>(h.bitsPerPixel);
        // Indices past the palette the module sent take its last entry, as a
        // PDF reader clamps them to hival; a palette that never came is black.
        entries_ = r.palette;
        if (entries_.empty())
            entries_.push_back({0, 0, 0});
        entries_.resize(std::size_t{1} << bits_, entries_.back());
        layout_.color = alpha ? PngColor::Rgba : PngColor::Palette;
        layout_.depth = static_cast<uint8_t>(alpha ? 8 : bits_);
        if (!alpha)
            layout_.palette = entries_;
    } else {
        *why = "the module announced header flags " + std::to_string(h.headerFlags) + " at " +
               std::to_string(h.bitsPerPixel) + " bits per pixel, which the tool cannot write";
        return false;
    }
    return true;
}

uint8_t PngLineWriter::alpha_at(const uint8_t *maskRow, uint32_t x) const
{
    switch (plan_.alpha) {
    case AlphaKind::Explicit: return (maskRow[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
    case AlphaKind::Soft: return maskRow[x];
    case AlphaKind::ColorKey: return (*keyAlpha_)[x];
    default: return 255;
    }
}

void PngLineWriter::compose(const uint8_t *line, const uint8_t *maskRow)
{
    const uint32_t width = layout_.width;
    uint8_t *out = row_.data();
    switch (form_) {
    case Form::Stencil:
        // A delivered 0 is a painted pixel: black, opaque.  Others are left
        // white and transparent, so viewers that drop alpha show black on white.
        for (uint32_t x = 0; x < width; ++x) {
            const bool painted = line[x] == 0;
            out[2 * uint64_t{x}] = painted ? 0 : 255;
            out[2 * uint64_t{x} + 1] = painted ? 255 : 0;
        }
        return;
    case Form::Rgb: {
        const uint32_t channels = layout_.channels();
        const bool sixteen = layout_.depth == 16;
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = sample_at(line, uint64_t{x} * 3 + c, bits_);
                if (sixteen)
                    set_sample(out, uint64_t{x} * channels + c, 16, v);
                else
                    out[uint64_t{x} * channels + c] = bits_ == 8 ? static_cast<uint8_t>(v) : sample_to_byte(v, bits_);
            }
            if (channels == 4) {
                const uint8_t a = alpha_at(maskRow, x);
                if (sixteen)
                    set_sample(out, uint64_t{x} * 4 + 3, 16, uint32_t{a} * 257);
                else
                    out[uint64_t{x} * 4 + 3] = a;
            }
        }
        return;
    }
    case Form::Gray:
        if (layout_.color == PngColor::Gray) {
            std::copy_n(line, row_.size(), out);
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = sample_at(line, x, bits_);
            const uint8_t a = alpha_at(maskRow, x);
            if (layout_.depth == 16) {
                set_sample(out, uint64_t{x} * 2, 16, v);
                set_sample(out, uint64_t{x} * 2 + 1, 16, uint32_t{a} * 257);
            } else {
                out[2 * uint64_t{x}] = bits_ == 8 ? static_cast<uint8_t>(v) : sample_to_byte(v, bits_);
                out[2 * uint64_t{x} + 1] = a;
            }
        }
        return;
    case Form::Palette:
        if (layout_.color == PngColor::Palette) {
            std::copy_n(line, row_.size(), out);
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const auto &entry = entries_[sample_at(line, x, bits_)];
            std::copy(entry.begin(), entry.end(), out + 4 * uint64_t{x});
            out[4 * uint64_t{x} + 3] = alpha_at(maskRow, x);
        }
        return;
    }
}

void PngLineWriter::on_line(uint32_t index, const uint8_t *line, const uint8_t *maskRow)
{
    const ReceivedOutput &r = received();
    if (!started_) {
        started_ = true;
        if (r.header.width != plan_.data.info.width || r.header.height != plan_.data.info.height)
            headerProblem_ = "the module's bitmap header does not match the image";
        else if (choose_layout(&formProblem_) && !path_.empty())
            if (file_.open(path_, layout_, &writeProblem_))
                row_.resize(static_cast<std::size_t>(layout_.row_bytes()));
    }
    const bool masked = plan_.alpha == AlphaKind::Explicit || plan_.alpha == AlphaKind::Soft;
    if (masked && maskRow == nullptr)
        maskMissing_ = true;
    // Lines come in order, each once: a line out of order cannot be written.
    if (!file_.is_open() || maskMissing_ || index != r.linesDelivered - 1)
        return;
    compose(line, maskRow);
    if (!file_.write_row(row_.data(), &writeProblem_))
        file_.abandon();
}

bool PngLineWriter::finish(std::string *error)
{
    const ReceivedOutput &r = received();
    const bool masked = plan_.alpha == AlphaKind::Explicit || plan_.alpha == AlphaKind::Soft;
    if (!r.haveHeader || r.header.width != plan_.data.info.width || r.header.height != plan_.data.info.height ||
        !headerProblem_.empty())
        *error = "the module's bitmap header does not match the image";
    else if (masked && (r.linesWithMask < r.header.height || maskMissing_))
        *error = "the module delivered lines without their mask rows";
    else if (!formProblem_.empty())
        *error = formProblem_;
    else if (!writeProblem_.empty())
        *error = writeProblem_;
    else if (!path_.empty() && !started_)
        *error = "the module delivered no line";
    if (!error->empty()) {
        file_.abandon();
        return false;
    }
    if (path_.empty())
        return true;
    return file_.finish(error);
}
