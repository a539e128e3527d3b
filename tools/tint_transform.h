// Separation and DeviceN colours turned into their alternate space by the
// tint transform, in the host: per line for images (a table for Separation
// up to 8 bits, a memo of the colours met for the others), once per entry
// for an Indexed image's palette.
#ifndef PDFI_TOOLS_TINT_TRANSFORM_H
#define PDFI_TOOLS_TINT_TRANSFORM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_function.h"
#include "sample_stage.h"

struct TintTransform {
    int colorants = 0;            // N: components of the space's samples
    int outputs = 0;              // components of the alternate (1 for a gray plate)
    std::vector<double> outRange; // 2 x outputs: the alternate's component ranges
    Function function;
    // The function cannot be used: the tint is shown as a gray plate, each
    // pixel 1 - its largest tint (no tint white, full tint black).
    bool grayPlate = false;

    // tints: colorants values in 0..1; unit: outputs values in 0..1 of
    // outRange.  False when the function fails on these tints.
    bool to_unit(const double *tints, double *unit) const;
};

// Reads a tint transform for n colorants into an alternate of `outputs`
// components whose ranges are outRange; probes it at no tint, full tint
// and each colorant alone.  When the function is malformed, does not fit
// the space or fails a probe, the result is a gray plate and why says so.
std::shared_ptr<TintTransform> make_tint_transform(Function function, int colorants, int outputs,
                                                   const std::vector<double> &outRange, std::string *why);

// An Indexed palette over the tint's space (entries x colorants bytes)
// taken to the alternate (entries x outputs bytes); failed counts entries
// the function failed on (written as zeros).
std::vector<uint8_t> tint_palette(const TintTransform &tint, const std::vector<uint8_t> &lookup,
                                  std::size_t entries, std::size_t *failed);

// The line stage: width pixels of colorants samples at inBits (1, 2, 4, 8
// or 16) to outputs samples at outBits (8 or 16), rounded to nearest.
class TintStage : public SampleStage {
public:
    TintStage(uint32_t width, std::shared_ptr<const TintTransform> tint, int inBits, int outBits);
    uint64_t out_row_bytes() const override { return outRowBytes_; }
    void apply(const uint8_t *in, uint8_t *out) override;
    std::string trouble() const override;
    std::string remark() const override;
    // What the stage may hold beside the rows: its table or memo at most.
    static uint64_t held_bytes(int colorants, int outputs, int inBits);

    // The memo: a direct-mapped table of this many colours, a colour's
    // slot by a hash of its samples, a newcomer replacing what was there.
    static constexpr std::size_t MemoSlots = 1u << 16;

private:
    // The outputs of the pixel whose samples (at inBits_, one a byte below
    // 8 bits) are key_.
    const uint16_t *lookup();
    void compute(const uint32_t *samples, uint16_t *out);

    uint32_t width_;
    std::shared_ptr<const TintTransform> tint_;
    int inBits_, outBits_;
    uint64_t outRowBytes_ = 0;
    std::vector<uint16_t> table_;            // Separation up to 8 bits: every sample value
    std::size_t keyBytes_ = 0;
    std::vector<uint8_t> memoKeys_;          // MemoSlots x keyBytes_
    std::vector<uint16_t> memoValues_;       // MemoSlots x outputs
    std::vector<bool> memoUsed_;
    std::vector<uint8_t> key_;
    const uint16_t *last_ = nullptr;         // the previous pixel's outputs, while key_ holds its samples
    uint64_t failures_ = 0;
};

#endif
