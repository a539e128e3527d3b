// The line-forming steps: stencil bits unpacked, converted families at any
// depth they can have, and the plain copy.  Bits that lie beyond the sample line
// read as 0; nothing is written beyond the output line.
#include <algorithm>
#include <cstring>

#include "color/families.h"
#include "line_forming.h"
#include "pdfi_steps.h"

namespace {

bool is_unpackable_depth(uint32_t depth)
{
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
}

// Sample j of the line, at its depth, taken to the 8-bit scale: v x 255 / M
// below 8 bits (exact for M = 1, 3, 15), the high byte at 16.
uint8_t sample_as_byte(const LineView &line, uint64_t j, uint32_t depth)
{
    if (depth == 16) {
        const uint64_t at = j * 2;
        return at < line.sampleBytes ? line.sample[at] : 0;
    }
    const uint64_t bit = j * depth;
    const uint64_t at = bit >> 3;
    if (at >= line.sampleBytes)
        return 0;
    const uint32_t maximum = (1u << depth) - 1u;
    const uint32_t shift = 8u - depth - static_cast<uint32_t>(bit & 7u);
    const uint32_t v = (static_cast<uint32_t>(line.sample[at]) >> shift) & maximum;
    return static_cast<uint8_t>(v * (255u / maximum));
}

// A gray byte stored back at the image's depth, most significant bits
// first; false once the pixel no longer fits the output line.
bool put_gray(const LineView &line, uint64_t p, uint32_t depth, uint8_t gray)
{
    if (depth == 16) {
        if (p * 2 + 1 >= line.outputBytes)
            return false;
        // g x 257, big-endian: the gray byte twice.
        line.output[p * 2] = gray;
        line.output[p * 2 + 1] = gray;
        return true;
    }
    const uint64_t bit = p * depth;
    const uint64_t at = bit >> 3;
    if (at >= line.outputBytes)
        return false;
    const uint32_t maximum = (1u << depth) - 1u;
    const uint32_t shift = 8u - depth - static_cast<uint32_t>(bit & 7u);
    const uint32_t q = depth == 8 ? gray : (gray * maximum + 127u) / 255u;
    line.output[at] = static_cast<uint8_t>(line.output[at] | (q << shift));
    return true;
}

} // namespace

void form_stencil_line(const LineView &line, uint32_t width)
{
    const uint32_t pixels = std::min(width, line.outputBytes);
    for (uint32_t p = 0; p < pixels; ++p) {
        const uint32_t at = p >> 3;
        const uint8_t byte = at < line.sampleBytes ? line.sample[at] : 0;
        line.output[p] = static_cast<uint8_t>((byte >> (7u - (p & 7u))) & 1u);
    }
    if (pixels < line.outputBytes)
        std::memset(line.output + pixels, 0, line.outputBytes - pixels);
}

void form_converted_line(const LineView &line, PdfiProc *proc)
{
    const ImageDictInfo &info = proc->info;
    const ColorFamily &family = color_family(info.colorSpace.family);
    const uint32_t depth = info.bitsPerComponent;
    std::memset(line.output, 0, line.outputBytes);
    if (!is_unpackable_depth(depth))
        return; // no sound reading of the samples: the line stays blank

    // The calibration sits inside the record at 4-byte alignment; the
    // converters get an aligned copy.
    CalibrationInfo calibration;
    std::memcpy(&calibration, &info.colorSpace.u.calibration, sizeof calibration);
    // The family's components, whatever the record's count says.
    const uint32_t components = family.components;

    for (uint64_t p = 0; p < info.width; ++p) {
        uint8_t in[4] = {};
        for (uint32_t c = 0; c < components; ++c)
            in[c] = sample_as_byte(line, p * components + c, depth);
        if (family.conversion == FamilyConversion::CalGray) {
            uint8_t gray = 0;
            (void)CalG2RGB(in, &gray, &calibration, 255, proc);
            if (!put_gray(line, p, depth, gray))
                return;
            continue;
        }
        if (p * 3 + 3 > line.outputBytes)
            return;
        uint8_t *out = line.output + p * 3;
        if (family.conversion == FamilyConversion::Cmyk)
            (void)CMYK2RGB(in, out, 255, proc);
        else if (family.conversion == FamilyConversion::Lab)
            (void)Lab2RGB(in, out, &calibration, 255, proc);
        else
            (void)CalRGB2RGB(in, out, &calibration, 255, proc);
    }
}

void form_copied_line(const LineView &line)
{
    const uint32_t n = std::min(line.sampleBytes, line.outputBytes);
    if (n != 0)
        std::memcpy(line.output, line.sample, n);
    if (n < line.outputBytes)
        std::memset(line.output + n, 0, line.outputBytes - n);
}
