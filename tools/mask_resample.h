// Masks brought to the image's own size, nearest neighbour, so that mask
// row L goes with image line L; and the alpha of a colour-key mask.
#ifndef PDFI_TOOLS_MASK_RESAMPLE_H
#define PDFI_TOOLS_MASK_RESAMPLE_H

#include <cstdint>
#include <vector>

// A mask image's decoded samples (one component).
struct MaskSamples {
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 1;
    uint64_t rowBytes = 0;
    std::vector<uint8_t> rows;            // height x rowBytes
    double decodeMin = 0, decodeMax = 1;  // the mask's /Decode
};

// An explicit (/Mask stream) mask as the module receives it: width x height
// at 1 bit, rows of ceil(width / 8) bytes, a set bit where the image is
// masked out (a decoded sample of 1).
std::vector<uint8_t> resample_explicit_mask(const MaskSamples &mask, uint32_t width, uint32_t height);

// A soft mask as 8-bit alpha, width x height bytes, its Decode applied.
std::vector<uint8_t> resample_soft_mask(const MaskSamples &mask, uint32_t width, uint32_t height);

// Colour-key masking: alpha 0 where every component of the raw sample lies
// in its [min, max] range (ranges holds 2 x components values), else 255.
std::vector<uint8_t> color_key_alpha(const uint8_t *rows, uint64_t rowBytes, uint32_t width,
                                     uint32_t height, int components, int bits,
                                     const std::vector<uint32_t> &ranges);

#endif
