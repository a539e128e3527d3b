/*
 * Turns the module's lines into PNG rows as they arrive, holding one row at a time. The first line
 * settles the layout from the bitmap header, opens the file and sizes the row buffer; from then on
 * a line is composed into that buffer and written once per PNG row it covers. Problems met on the
 * way are kept as text in separate members, and finish reports the first of them in a fixed order,
 * or completes the file. With an empty path the layout is still chosen, so a listing meets the
 * same refusals.
 */
#include "png_output.h"

#include <algorithm>

#include "samples.h"

namespace {

bool depth_is(uint32_t bits, std::initializer_list<uint32_t> allowed)
{
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

// A stencil does not count: compose makes its alpha from the painted samples themselves, not from
// a mask.
bool has_alpha(AlphaKind kind)
{
    return kind != AlphaKind::None && kind != AlphaKind::Stencil;
}

// A sample of depth bits at the PNG's depth (8 or 16, not below it).
uint32_t at_depth(uint32_t v, int bits, int depth)
{
    // Equal depths return first, so a 16-bit sample keeps its low byte. Anything else passes
    // through 8 bits; 257 then repeats the byte in both halves, so 255 becomes 65535 and 128
    // becomes 32896.
    if (bits == depth)
        return v;
    const uint32_t byte = bits == 8 ? v : sample_to_byte(v, bits);
    return depth == 16 ? byte * 257 : byte;
}

// The colour space an ICC profile's header names (bytes 16 to 19).
std::string profile_space(const std::string &profile)
{
    // An ICC header is 128 bytes long. A shorter profile gives an empty string, which choose_tags
    // words as unreadable.
    return profile.size() >= 128 ? profile.substr(16, 4) : std::string();
}

} // namespace

// The plan is held by reference and keyAlpha as a pointer to the caller's pointer, so both must
// outlive the writer.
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
    // A 16-bit alpha makes the whole PNG 16 bits deep.
    const bool deep = plan_.mask.alphaBits == 16;
    layout_.width = plan_.outWidth != 0 ? plan_.outWidth : h.width;
    layout_.height = plan_.outHeight != 0 ? plan_.outHeight : h.height;
    // columns_ stays empty when the widths agree, and compose takes that emptiness to mean that
    // PNG column x is line pixel x.
    if (layout_.width != h.width) {
        columns_.resize(layout_.width);
        for (uint32_t x = 0; x < layout_.width; ++x)
            columns_[x] = nearest_index(x, layout_.width, h.width);
    }
    // A PNG enlarged to its mask's size is drawn as large: more pixels per
    // metre, and none said when the two ways differ.
    const uint64_t ppm = plan_.pixelsPerMetre;
    // Cross-multiplying compares the two scale factors without rounding: 100 x 50 enlarged to 200
    // x 100 gives 200 * 50 = 100 * 100. The density then grows with the width, rounded to nearest:
    // 2835 becomes (2835 * 200 + 50) / 100 = 5670. The test for a zero width also guards the
    // division.
    if (uint64_t{layout_.width} * h.height == uint64_t{layout_.height} * h.width && h.width != 0)
        layout_.pixelsPerMetre = static_cast<uint32_t>(
            std::min<uint64_t>((ppm * layout_.width + h.width / 2) / h.width, UINT32_MAX));
    if (plan_.alpha == AlphaKind::Stencil && h.bitsPerPixel == 8) {
        form_ = Form::Stencil;
        layout_.color = PngColor::GrayAlpha;
        layout_.depth = 8;
    } else if (flags == BitmapFlagRgb && depth_is(h.bitsPerPixel, {3, 6, 12, 24, 48})) {
        form_ = Form::Rgb;
        bits_ = static_cast<int>(h.bitsPerPixel / 3);
        layout_.color = alpha ? PngColor::Rgba : PngColor::Rgb;
        // PNG has no RGB below 8 bits a sample, so components of 1, 2 and 4 bits are widened to 8.
        // A deep mask counts only if alpha is written.
        layout_.depth = bits_ == 16 || (alpha && deep) ? 16 : 8;
    } else if ((flags == BitmapFlagGray || flags == BitmapFlagGray1) && depth_is(h.bitsPerPixel, {1, 2, 4, 8, 16})) {
        form_ = Form::Gray;
        bits_ = static_cast<int>(h.bitsPerPixel);
        // Gray with alpha exists at 8 and 16 bits only.
        layout_.color = alpha ? PngColor::GrayAlpha : PngColor::Gray;
        layout_.depth = static_cast<uint8_t>(alpha ? (bits_ == 16 || deep ? 16 : 8) : bits_);
    } else if (flags == BitmapFlagPalette && depth_is(h.bitsPerPixel, {1, 2, 4, 8})) {
        form_ = Form::Palette;
        bits_ = static_cast<int>(h.bitsPerPixel);
        // Indices past the palette the module sent take its last entry, as a
        // PDF reader clamps them to hival; a palette that never came is black.
        entries_ = r.palette;
        if (entries_.empty())
            entries_.push_back({0, 0, 0});
        // One entry for each value a sample can hold, so the lookup in compose stays inside the
        // table: at 4 bits a palette of 10 grows to 16, and indices 10 to 15 repeat entry 9.
        entries_.resize(std::size_t{1} << bits_, entries_.back());
        // A palette PNG has no alpha channel, so with alpha the indices are resolved to RGBA while
        // composing.
        layout_.color = alpha ? PngColor::Rgba : PngColor::Palette;
        layout_.depth = static_cast<uint8_t>(alpha ? (deep ? 16 : 8) : bits_);
        if (!alpha)
            layout_.palette = entries_;
    } else {
        *why = "the module announced header flags " + std::to_string(h.headerFlags) + " at " +
               std::to_string(h.bitsPerPixel) + " bits per pixel, which the tool cannot write";
        return false;
    }
    // Has to follow the branches above, since the tags depend on the colour type they chose.
    choose_tags();
    return true;
}

void PngLineWriter::choose_tags()
{
    if (form_ == Form::Stencil)
        return;
    // Converted samples are no longer in the profile's space. Returning here also keeps sRGB and
    // an ICC profile from being set together.
    if (plan_.iccConverted) {
        layout_.srgb = true;
        return;
    }
    const std::string &profile = plan_.iccProfile;
    if (profile.empty())
        return;
    // PNG takes a gray profile in a gray PNG and an RGB one in a colour
    // PNG; the module's output of any other profile's colours is untagged.
    const std::string space = profile_space(profile);
    const bool gray = layout_.color == PngColor::Gray || layout_.color == PngColor::GrayAlpha;
    // Signatures are four bytes, hence the space in "RGB ". A palette PNG counts as colour here.
    if ((space == "GRAY" && gray) || (space == "RGB " && !gray))
        layout_.iccProfile = profile;
    else if (space == "CMYK")
        remark_ = "no ICC profile in the PNG: PNG cannot carry the image's CMYK profile";
    else
        remark_ = "no ICC profile in the PNG: its colour space (" + (space.empty() ? std::string("unreadable") : space) +
                  ") does not fit a " + (gray ? "gray" : "colour") + " PNG";
}

// An explicit mask hides a pixel where its bit is 1: x = 10 tests bit 0x20 of byte 1. The colour
// key row is fetched through keyAlpha_ at each call, so the row source may switch buffers between
// lines.
uint8_t PngLineWriter::alpha_at(const uint8_t *maskRow, uint32_t x) const
{
    switch (plan_.alpha) {
    case AlphaKind::Explicit: return (maskRow[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
    case AlphaKind::Soft: return maskRow[x];
    case AlphaKind::ColorKey: return (*keyAlpha_)[x];
    default: return 255;
    }
}

void PngLineWriter::compose(const uint8_t *line, const uint8_t *maskRow, uint32_t y)
{
    const uint32_t width = layout_.width;
    const int depth = layout_.depth;
    uint8_t *out = row_.data();
    const bool wide = !columns_.empty();
    const MaskPlan &mask = plan_.mask;
    // The plan's own alpha is laid out at the PNG's size, so it is indexed by PNG row and column
    // with no mapping: at width 100 and 16 bits, row 3 starts at byte 600. Where present it is
    // used instead of maskRow.
    const uint8_t *own = mask.alphaBits != 0 ? mask.alpha.data() + uint64_t{y} * width * static_cast<uint64_t>(mask.alphaBits / 8)
                                             : nullptr;
    auto source = [&](uint32_t x) { return wide ? columns_[x] : x; };
    // The alpha of PNG pixel x at the PNG's depth.
    auto alpha = [&](uint32_t x) {
        if (own != nullptr)
            return at_depth(sample_at(own, x, mask.alphaBits), mask.alphaBits, depth);
        // Mask row and colour key run along the delivered line, so x is mapped to a line pixel
        // first.
        return at_depth(alpha_at(maskRow, source(x)), 8, depth);
    };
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
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t from = uint64_t{source(x)} * 3;
            for (uint32_t c = 0; c < 3; ++c)
                set_sample(out, uint64_t{x} * channels + c, depth, at_depth(sample_at(line, from + c, bits_), bits_, depth));
            if (channels == 4)
                set_sample(out, uint64_t{x} * 4 + 3, depth, alpha(x));
        }
        return;
    }
    case Form::Gray:
        if (layout_.color == PngColor::Gray) {
            // Delivered and PNG depth are equal here, so the packed samples go over unchanged, and
            // just row_bytes() of them.
            std::copy_n(line, row_.size(), out);
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            set_sample(out, uint64_t{x} * 2, depth, at_depth(sample_at(line, source(x), bits_), bits_, depth));
            set_sample(out, uint64_t{x} * 2 + 1, depth, alpha(x));
        }
        return;
    case Form::Palette:
        if (layout_.color == PngColor::Palette) {
            std::copy_n(line, row_.size(), out);
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const auto &entry = entries_[sample_at(line, source(x), bits_)];
            for (uint32_t c = 0; c < 3; ++c)
                set_sample(out, uint64_t{x} * 4 + c, depth, at_depth(entry[c], 8, depth));
            set_sample(out, uint64_t{x} * 4 + 3, depth, alpha(x));
        }
        return;
    }
}

void PngLineWriter::on_line(uint32_t index, const uint8_t *line, const uint8_t *maskRow)
{
    const ReceivedOutput &r = received();
    if (!started_) {
        // Set before the checks, so a failed start is not tried again on the next line; the file
        // then stays closed and the test below skips the writing.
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
    // A taller PNG repeats each line over the rows nearest to it.
    const uint32_t height = layout_.height;
    // nextRow_ carries on from call to call. A repeated line is composed again for every row,
    // because the plan's own alpha can differ between them.
    while (nextRow_ < height && nearest_index(nextRow_, height, r.header.height) == index) {
        compose(line, maskRow, nextRow_++);
        if (!file_.write_row(row_.data(), &writeProblem_)) {
            file_.abandon();
            return;
        }
    }
}

bool PngLineWriter::finish(std::string *error)
{
    const ReceivedOutput &r = received();
    const bool masked = plan_.alpha == AlphaKind::Explicit || plan_.alpha == AlphaKind::Soft;
    // The size is tested again because on_line may not have run at all.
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
    // The text itself is the failure flag, so the caller must pass an empty string.
    if (!error->empty()) {
        file_.abandon();
        return false;
    }
    if (path_.empty())
        return true;
    return file_.finish(error);
}
