// Masks brought to the image's own size, nearest neighbour, so that mask
// row L goes with image line L; and the alpha of a colour-key mask.
#ifndef PDFI_TOOLS_MASK_RESAMPLE_H
#define PDFI_TOOLS_MASK_RESAMPLE_H

#include <cstdint>
#include <vector>

// A mask image's samples, as its dictionary gives them (one component).
struct MaskSamples {
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 1;
    uint64_t rowBytes = 0;
    double decodeMin = 0, decodeMax = 1;  // the mask's /Decode
};

// A mask brought to the image's size as its rows arrive, in order: an
// explicit (/Mask stream) mask as the module receives it, width x height at
// 1 bit, rows of ceil(width / 8) bytes, a set bit where the image is masked
// out (a decoded sample of 1); a soft mask as 8-bit alpha, width x height
// bytes, its Decode applied.  Rows that never come count as zero samples.
//
// Or, with alphaBits 8 or 16, the mask as the output's alpha at any size:
// alphaBits-bit samples (16-bit ones big-endian), opaque where an explicit
// mask paints, a soft mask's level at full scale.
class MaskResampler {
public:
    MaskResampler(const MaskSamples &mask, bool soft, uint32_t width, uint32_t height, int alphaBits = 0);
    // The next row of the mask's own samples (rowBytes).
    void add_row(const uint8_t *row);
    // The mask at the image's size, the missing rows as zero samples.
    std::vector<uint8_t> finish();
    // Bytes held: the mask at the image's size.
    static uint64_t held_bytes(bool soft, uint32_t width, uint32_t height);
    // Bytes held for the output's alpha.
    static uint64_t alpha_held_bytes(uint32_t width, uint32_t height, int alphaBits);

private:
    void fill(uint32_t y, const uint8_t *row);

    MaskSamples mask_;
    bool soft_;
    int alphaBits_;                     // 0: the module's form
    uint32_t width_, height_;
    uint64_t outRowBytes_ = 0;
    std::vector<uint32_t> columns_;     // source column of each image column
    std::vector<uint32_t> levels_;      // soft or alpha: alpha; explicit: 1 where masked out, per sample value
    std::vector<uint8_t> out_;
    uint32_t sourceRow_ = 0;            // rows added so far
    uint32_t nextRow_ = 0;              // image rows filled so far
};

// Colour-key masking of one row: alpha 0 where every component of the raw
// sample lies in its [min, max] range (ranges holds 2 x components values),
// else 255, width bytes.
// Source index of destination index i when n destination samples cover m
// source samples: the nearest neighbour, also for the output's size.
inline uint32_t nearest_index(uint32_t i, uint32_t n, uint32_t m)
{
    return static_cast<uint32_t>(uint64_t{i} * m / n);
}

void color_key_alpha_row(const uint8_t *row, uint32_t width, int components, int bits,
                         const std::vector<uint32_t> &ranges, uint8_t *alpha);

#endif
