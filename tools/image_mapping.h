// One PDF image mapped onto the module's image description record: its
// facts for the listings, its encoded data and how to decode it, its mask's,
// or why it cannot be rendered.
#ifndef PDFI_TOOLS_IMAGE_MAPPING_H
#define PDFI_TOOLS_IMAGE_MAPPING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode_array.h"
#include "image_stream.h"
#include "mask_resample.h"
#include "pdf_document.h"
#include "row_decoder.h"
#include "sample_stage.h"

// What the tool accepts.  A PDF image's size comes from its dictionary and
// costs nothing to claim, so both are checked before anything is read.
struct Limits {
    // The output's size: a PNG of 2^32 pixels (65536 x 65536) and no more.
    uint64_t maxPixels = uint64_t{1} << 32;
    // What one image may hold while it is rendered: its encoded bytes, its
    // mask at the image's size, its palette, a few rows.
    uint64_t maxBytes = uint64_t{1} << 30;
    // --mask-size max: a mask larger than its image sets the PNG's size.
    bool maskAtMax = false;
};

// How colours are handled.
struct ColorOptions {
    // ICCBased images converted through their profile to sRGB (or gray
    // with its tone curve) in the host; without, the module converts.
    bool icc = false;
};

// How the PNG's alpha channel comes about.
enum class AlphaKind {
    None,
    Stencil,    // an image mask: painted pixels opaque
    Explicit,   // /Mask stream: the module's 1-bit mask rows, set = transparent
    Soft,       // /SMask: the module's 8-bit mask rows are the alpha
    ColorKey    // /Mask array: computed by the host from the raw samples
};

struct ImageFacts {
    int page = 0;
    int number = 0;                 // in the file, from 0, in drawing order
    bool isInline = false;
    std::string object;             // "12 0" or "inline"
    std::string type;               // "image" or "stencil"
    long long width = 0, height = 0;
    std::string colorSpace;
    int components = 0;
    int bitsPerComponent = 0;
    std::string filter;             // filter chain, "none" without
    std::string mask = "none";      // none, stencil, explicit, soft, color-key
    std::string decode;             // the /Decode array as written, empty without
    std::string defaultSpace;       // the Default colour space used in place of a device space, or why not
};

// A mask stream's part of a plan: its encoded bytes and geometry; its rows
// are decoded and brought to the image's size when the image is rendered.
struct MaskPlan {
    bool present = false;
    bool soft = false;
    std::string name;               // "soft mask 12 0 R ", for its messages
    MaskSamples samples;            // geometry and Decode
    EncodedData encoded;
    std::string rawError;           // its raw data cannot be read
    // The PNG's own alpha, where the module's mask rows (8 bits at the
    // image's size) would lose some of the mask: alphaBits-bit samples at
    // the PNG's size, filled when the mask is decoded.  0: none.
    int alphaBits = 0;
    std::vector<uint8_t> alpha;
    // A soft mask's /Matte: the colour the image was premultiplied with,
    // per component as a fraction of the sample range; empty without.
    std::vector<double> matte;
    int matteBits = 0;              // the depth of the samples it applies to (after Decode)
};

// Everything an image needs to be rendered away from the document: nothing
// in it refers to qpdf's objects, so a render thread may take it.
struct ImagePlan {
    ImageFacts facts;
    bool ok = false;
    bool unsupported = false;       // refused for a feature the tool lacks (vs. broken input)
    std::string error;              // why not, when !ok
    // Warnings, in the order the steps meet them: those of the samples come
    // when they are decoded, first; then these, with the mask's before
    // lateWarnings.
    std::vector<std::string> warnings;
    std::vector<std::string> lateWarnings;
    // How it is written where that differs from a plain rendering, for
    // the listings (a gray plate, written transparent, an ICC fallback).
    std::vector<std::string> remarks;
    ImageData data;                 // record (Decode applied), palette; the mask once decoded
    uint32_t maskRowBytes = 0;      // bytes of one row of data.mask
    AlphaKind alpha = AlphaKind::None;
    EncodedData encoded;            // the samples' stream
    uint64_t rowBytes = 0;          // bytes of one row of the stream's samples
    int bits = 0;                   // their depth
    int components = 0;
    std::shared_ptr<DecodeMap> decode;  // the image's /Decode, when not the default
    // After Decode, in order: a tint transform, an ICC conversion.  The
    // last one's lines are the module's.
    std::vector<std::shared_ptr<SampleStage>> stages;
    std::vector<uint32_t> colorKey;     // ColorKey: the key's ranges, 2 per component
    MaskPlan mask;
    // An ICCBased image (an Indexed one: its base): the profile's bytes,
    // empty when it has none or it could not be read (iccProblem says why).
    std::string iccProfile;
    std::string iccProblem;
    bool iccConverted = false;      // --icc converted it: the record is sRGB or gray now
    uint32_t pixelsPerMetre = 0;    // for the PNG's pHYs chunk; 0: none
    // The PNG's size, when a mask larger than the image sets it (0: the
    // image's); the module's lines are brought to it by nearest neighbour.
    uint32_t outWidth = 0, outHeight = 0;
    uint64_t heldBytes = 0;         // what rendering it will hold
    // JPX data, for --raw: the dictionary names a colour space over the
    // data's own (a device space of the data's kind does not count); /SMaskInData is given; the data has an opacity channel.
    bool jpxSpaceGiven = false, jpxSmaskInData = false, jpxOpacity = false;
};

// Reads the image's dictionary and what rendering needs of its data; the
// facts are filled for refused images too.  Never throws; every problem
// ends up in error or warnings.  On the document's thread.
ImagePlan plan_image(const FoundImage &found, const Limits &limits, const ColorOptions &color = {});

#endif
