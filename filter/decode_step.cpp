#include <cstring>

#include "line_forming.h"
#include "pdfi_steps.h"

void decode_sample_line(const ImageDictInfo &info, uint8_t *sample, uint32_t bytes)
{
    if (info.hasDecode == 0)
        return;
    double decode[8];
    std::memcpy(decode, info.decode, sizeof decode);

    // Only the low 8 bits of the depth and the component count count here.
    const uint32_t depth = info.bitsPerComponent & 0xFFu;
    if (depth == 1) {
        // One pair decides for every component: (1, 0) inverts, anything
        // else (not a number included) leaves the bits.
        if (decode[0] == 1.0) {
            for (uint32_t i = 0; i < bytes; ++i)
                sample[i] = static_cast<uint8_t>(~sample[i]);
        }
        return;
    }
    if (depth != 8)
        return;
    const uint32_t components = info.components & 0xFFu;
    if (components == 0)
        return; // no pair to pick
    uint32_t k = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        // The record carries pairs for four components; the rest pass.
        if (k < 4)
            sample[i] = static_cast<uint8_t>(DecodeByte(&sample[i], decode[2 * k], decode[2 * k + 1], 255));
        if (++k == components)
            k = 0;
    }
}
