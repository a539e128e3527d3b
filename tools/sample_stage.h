// A step the host applies to each sample line before the module reads it,
// after Decode: a tint transform, an ICC conversion.  Each stage serves one
// image, one line after another, on one thread.
#ifndef PDFI_TOOLS_SAMPLE_STAGE_H
#define PDFI_TOOLS_SAMPLE_STAGE_H

#include <cstdint>
#include <string>

class SampleStage {
public:
    virtual ~SampleStage() = default;
    virtual uint64_t out_row_bytes() const = 0;
    // One line: in as the step before left it, out of out_row_bytes().
    virtual void apply(const uint8_t *in, uint8_t *out) = 0;
    // What went wrong on the way, for a warning; empty when nothing did.
    virtual std::string trouble() const { return ""; }
    // A short form of trouble() for the listings.
    virtual std::string remark() const { return ""; }
};

#endif
