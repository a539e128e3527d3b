// ICC colour management for --icc: an image's embedded profile converted
// with Little CMS to sRGB (three or four components) or to gray with the
// sRGB tone curve (one), in the host, before the module reads the samples.
#ifndef PDFI_TOOLS_ICC_TRANSFORM_H
#define PDFI_TOOLS_ICC_TRANSFORM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sample_stage.h"

// Rendering intents, as Little CMS numbers them.
enum class IccIntent { Perceptual = 0, RelativeColorimetric = 1, Saturation = 2, AbsoluteColorimetric = 3 };

// An image's /Intent by name; relative colorimetric for anything else.
IccIntent icc_intent(const std::string &name);
const char *icc_intent_name(IccIntent intent);

class IccTransform {
public:
    // profile: the ICC bytes; components: 1, 3 or 4; sixteen: 16-bit
    // big-endian samples in and out, else 8-bit.  Black point compensation
    // for the perceptual and relative colorimetric intents.  Null with why
    // when the profile cannot be used.
    static std::unique_ptr<IccTransform> make(const std::string &profile, int components, bool sixteen,
                                              IccIntent intent, std::string *why);
    ~IccTransform();
    IccTransform(const IccTransform &) = delete;
    IccTransform &operator=(const IccTransform &) = delete;

    int in_components() const { return inComponents_; }
    int out_components() const { return inComponents_ == 1 ? 1 : 3; }
    void convert(const uint8_t *in, uint8_t *out, uint32_t pixels) const;

    // What the transform may hold: its precalculated tables.
    static constexpr uint64_t HeldBytes = uint64_t{8} << 20;

private:
    IccTransform() = default;
    void *context_ = nullptr;
    void *transform_ = nullptr;
    int inComponents_ = 0;
    std::string complaint_;   // Little CMS's first complaint; its context points here
};

// The line stage: width pixels of components samples at bits (below 8
// widened to 8) to the transform's output at 8 bits, or 16 for 16.
class IccStage : public SampleStage {
public:
    IccStage(uint32_t width, int bits, std::shared_ptr<const IccTransform> transform);
    uint64_t out_row_bytes() const override { return outRowBytes_; }
    void apply(const uint8_t *in, uint8_t *out) override;

private:
    uint32_t width_;
    int bits_;
    std::shared_ptr<const IccTransform> transform_;
    uint64_t outRowBytes_ = 0;
    std::vector<uint8_t> widened_;
};

#endif
