// One PDF image mapped onto the module's image description record: its
// facts for the listings, its decoded samples with every Decode applied,
// its mask brought to the image's size, or why it cannot be rendered.
#ifndef PDFI_TOOLS_IMAGE_MAPPING_H
#define PDFI_TOOLS_IMAGE_MAPPING_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_stream.h"
#include "pdf_document.h"

// Sizes the tool accepts.  A PDF image's size comes from its dictionary and
// costs nothing to claim, so both are capped before anything is allocated.
struct Limits {
    uint64_t maxPixels = uint64_t{1} << 28;  // 268 Mpixel: a 16384 x 16384 scan
    uint64_t maxBytes = uint64_t{1} << 30;   // 1 GiB for any one buffer (samples, bitmap)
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
};

struct PreparedImage {
    ImageFacts facts;
    bool ok = false;
    bool unsupported = false;       // refused for a feature the tool lacks (vs. broken input)
    std::string error;              // why not, when !ok
    std::vector<std::string> warnings;
    bool partial = false;           // data ended or failed partway: the rest is zero samples
    std::string partialWhy;
    ImageData data;                 // record and sample lines for the module
    uint32_t maskRowBytes = 0;      // bytes of one row of data.mask
    AlphaKind alpha = AlphaKind::None;
    std::vector<uint8_t> keyAlpha;  // ColorKey: width x height alpha bytes
};

// Reads the image's dictionary and data and fills the record; the facts
// are filled for refused images too.  Never throws; every problem ends up
// in error or warnings.
PreparedImage prepare_image(const FoundImage &found, const Limits &limits);

#endif
