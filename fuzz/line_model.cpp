/*
 * Predicts, byte for byte, the output line and mask row that should follow from the sample and
 * mask bytes a host wrote. start zeroes the buffers and fixes the family, the host_wrote calls
 * copy bytes over the front of a buffer, and form decodes the sample line in place and fills the
 * output by stencil, conversion or plain copy. Nothing clears the sample buffer between lines, so
 * start must come first and form must run once per line, in order.
 */
#include "line_model.h"

#include <cstring>

#include "fuzz_input.h"
#include "reference_color.h"

// Copied out with memcpy because a base record may lie at any address, and a read through a typed
// pointer would need alignment.
uint32_t family_of(const ColorSpaceInfo *space)
{
    uint32_t family;
    std::memcpy(&family, reinterpret_cast<const uint8_t *>(space) + offsetof(ColorSpaceInfo, family),
                sizeof family);
    return family;
}

uint32_t family_after_rewrite(const ColorSpaceInfo *space)
{
    const uint32_t family = family_of(space);
    if (family != FamilyICCBased)
        return family;
    // The count is a signed 16-bit value, so 0, 2, 5 and -1 reach the default and the space stays
    // ICCBased.
    int16_t components;
    std::memcpy(&components, reinterpret_cast<const uint8_t *>(space) + 12, sizeof components);
    switch (components) {
    case 1: return FamilyDeviceGray;
    case 3: return FamilyDeviceRGB;
    case 4: return FamilyDeviceCMYK;
    default: return FamilyICCBased;
    }
}

void LineModel::start(const ImageDictInfo &info, uint64_t sampleBytes, uint64_t outputBytes,
                      uint64_t maskRowBytes, uint64_t maskBytes)
{
    info_ = info;
    family_ = family_after_rewrite(&info.colorSpace);
    // The harness keeps these far below 4 GiB (stream_harness.h).
    sample_.assign(static_cast<std::size_t>(sampleBytes), 0);
    output_.assign(static_cast<std::size_t>(outputBytes), 0);
    // Without an explicit mask both sizes become 0, and form takes a zero row size as the sign to
    // leave the mask buffers alone.
    maskRowBytes_ = static_cast<std::size_t>(info.maskKind == MaskKindExplicit ? maskRowBytes : 0);
    mask_.assign(static_cast<std::size_t>(info.maskKind == MaskKindExplicit ? maskBytes : 0), 0);
    maskRow_.assign(maskRowBytes_, 0);
}

// n must not exceed the sample size given to start. Bytes from n on keep their old content, which
// is how a short read is modelled.
void LineModel::host_wrote_sample(const uint8_t *bytes, uint32_t n)
{
    if (n != 0)
        std::memcpy(sample_.data(), bytes, n);
}

void LineModel::host_wrote_mask(const uint8_t *bytes, uint32_t n)
{
    if (n != 0)
        std::memcpy(mask_.data(), bytes, n);
}

void LineModel::form(uint32_t line)
{
    decode();
    // store_gray ORs its bits into place and convert can return before it writes, so both rely on
    // a zeroed line.
    std::fill(output_.begin(), output_.end(), 0);
    const bool converted = family_ == FamilyDeviceCMYK || family_ == FamilyLab ||
                           family_ == FamilyCalRGB || family_ == FamilyCalGray;
    if (info_.imageMask != 0) {
        stencil();
    } else if (converted) {
        convert();
    } else {
        const std::size_t n = std::min(sample_.size(), output_.size());
        std::copy(sample_.begin(), sample_.begin() + static_cast<std::ptrdiff_t>(n), output_.begin());
    }
    if (maskRowBytes_ != 0) {
        if (line < info_.maskHeight) {
            const auto begin = mask_.begin() + static_cast<std::ptrdiff_t>(line * maskRowBytes_);
            std::copy(begin, begin + static_cast<std::ptrdiff_t>(maskRowBytes_), maskRow_.begin());
        } else {
            std::fill(maskRow_.begin(), maskRow_.end(), 0);
        }
    }
}

// Bytes that a short read leaves behind are decoded again with the next line: at 1 bit with
// decode[0] at 1.0, 0x0F becomes 0xF0 and, if not overwritten, 0x0F again.
void LineModel::decode()
{
    if (info_.hasDecode == 0)
        return;
    double decodeArray[8];
    std::memcpy(decodeArray, reinterpret_cast<const uint8_t *>(&info_) + offsetof(ImageDictInfo, decode),
                sizeof decodeArray);
    // The low byte of the depth selects the step here, while unpack looks at the whole value:
    // 0x0108 is decoded as 8 bits but not converted.
    switch (info_.bitsPerComponent & 0xFFu) {
    case 1:
        // Only decode[0] decides, for every component.
        if (decodeArray[0] == 1.0) {
            for (uint8_t &b : sample_)
                b = static_cast<uint8_t>(~b);
        }
        break;
    case 8: {
        const std::size_t n = info_.components & 0xFFu;
        if (n == 0)
            break;
        for (std::size_t i = 0; i < sample_.size(); ++i) {
            const std::size_t k = i % n;
            // The array holds four pairs, so a fifth or later component passes unchanged.
            if (k < 4)
                sample_[i] = static_cast<uint8_t>(ref_decode(sample_[i], decodeArray[2 * k],
                                                             decodeArray[2 * k + 1], 255));
        }
        break;
    }
    default: break;
    }
}

// Gives 0 past the end, since the output size follows the family while the sample size follows the
// record's own component count, and the two need not agree.
uint8_t LineModel::sample_byte(std::size_t index) const
{
    return index < sample_.size() ? sample_[index] : 0;
}

void LineModel::stencil()
{
    // Pixel 10 is byte 1 shifted right by 5, masked to one output byte of 0 or 1.
    for (std::size_t p = 0; p < output_.size(); ++p)
        output_[p] = static_cast<uint8_t>(unsigned{sample_byte(p / 8)} >> (7u - p % 8) & 1u);
}

// Component c of pixel `pixel`, taken to 8 bits; false at a depth the
// module does not convert.
bool LineModel::unpack(std::size_t pixel, uint32_t components, uint8_t *out) const
{
    const uint32_t depth = info_.bitsPerComponent;
    for (uint32_t c = 0; c < components; ++c) {
        // At 4 bits and 3 components, component 1 of pixel 1 starts at bit 16: the high half of
        // byte 2. A value of 5 there becomes 5 * 255 / 15 = 85.
        const std::size_t bit = (pixel * components + c) * depth;
        switch (depth) {
        case 1:
        case 2:
        case 4: {
            const uint32_t maximum = (1u << depth) - 1u;
            const uint32_t v = static_cast<uint32_t>(unsigned{sample_byte(bit / 8)} >> (8u - depth - bit % 8)) & maximum;
            out[c] = static_cast<uint8_t>(v * 255u / maximum);
            break;
        }
        case 8:
        case 16: out[c] = sample_byte(bit / 8); break; // 16 bits: the high byte
        default: return false;
        }
    }
    return true;
}

void LineModel::store_gray(std::size_t pixel, uint8_t gray)
{
    const uint32_t depth = info_.bitsPerComponent;
    switch (depth) {
    case 8: output_[pixel] = gray; break;
    case 16: output_[2 * pixel] = output_[2 * pixel + 1] = gray; break; // g x 257, big-endian
    default: {
        const uint32_t maximum = (1u << depth) - 1u;
        // Rounds to the nearest step: gray 128 at 4 bits gives (1920 + 127) / 255 = 8. At 1 bit,
        // 128 gives 1 and 127 gives 0.
        const uint32_t q = (gray * maximum + 127u) / 255u;
        const std::size_t bit = pixel * depth;
        output_[bit / 8] = static_cast<uint8_t>(output_[bit / 8] | q << (8 - depth - bit % 8));
        break;
    }
    }
}

void LineModel::convert()
{
    const uint32_t components = family_components(family_);
    const auto *cal = &info_.colorSpace.u.calibration;
    for (std::size_t p = 0; p < info_.width; ++p) {
        uint8_t in[4];
        if (!unpack(p, components, in))
            return; // the whole line stays zero
        uint8_t rgb[3];
        switch (family_) {
        case FamilyDeviceCMYK: ref_cmyk(in, rgb, 255); break;
        case FamilyLab: ref_lab(in, rgb, cal); break;
        case FamilyCalRGB: ref_calrgb(in, rgb, cal, 255); break;
        default: store_gray(p, ref_calgray(in[0], cal, 255)); continue;
        }
        std::memcpy(output_.data() + 3 * p, rgb, 3);
    }
}
