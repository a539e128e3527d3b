// What the module's sample line and mask data hold, as the host can tell
// from the bytes it wrote into them, and the output line and mask row the
// module must deliver from them: the Decode step in place (1 and 8 bits),
// stencil unpacking, the four converted families at every depth (unpacked
// most significant bits first and taken to 8 bits; CalGray stored back at
// its depth), the copy of every other family, and mask row L beside line L
// (zeros past the mask's rows).  Bytes the host did not write keep what
// they held: zeros from the buffers' start, then earlier lines.
#ifndef PDFI_FUZZ_LINE_MODEL_H
#define PDFI_FUZZ_LINE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdfi.h"

class LineModel {
public:
    // The buffers of a section that has just obtained them: all zero.
    void start(const ImageDictInfo &info, uint64_t sampleBytes, uint64_t outputBytes,
               uint64_t maskRowBytes, uint64_t maskBytes);
    void host_wrote_sample(const uint8_t *bytes, uint32_t n);
    void host_wrote_mask(const uint8_t *bytes, uint32_t n);

    // Forms line `line` as the module does: decodes the sample line in
    // place, then fills output() and maskRow().
    void form(uint32_t line);
    const std::vector<uint8_t> &output() const { return output_; }
    const std::vector<uint8_t> &maskRow() const { return maskRow_; }

private:
    void decode();
    void stencil();
    void convert();
    bool unpack(std::size_t pixel, uint32_t components, uint8_t *out) const;
    void store_gray(std::size_t pixel, uint8_t gray);
    uint8_t sample_byte(std::size_t index) const;

    ImageDictInfo info_{};
    uint32_t family_ = 0;
    std::vector<uint8_t> sample_;
    std::vector<uint8_t> mask_;
    std::vector<uint8_t> output_;
    std::vector<uint8_t> maskRow_;
    std::size_t maskRowBytes_ = 0;
};

// The family a space is treated as once an ICCBased code with 1, 3 or 4
// components has become the matching device family.
uint32_t family_after_rewrite(const ColorSpaceInfo *space);
uint32_t family_of(const ColorSpaceInfo *space);

#endif
