#include "image_mapping.h"

#include <algorithm>
#include <cstring>

#include "color_space.h"
#include "decode_array.h"
#include "mask_resample.h"
#include "samples.h"
#include "encoded_stream.h"
#include "stream_data.h"

namespace {

bool integer_key(QPDFObjectHandle dict, const char *key, long long *value)
{
    QPDFObjectHandle item = dict.getKey(key);
    if (item.isInteger()) {
        *value = item.getIntValue();
        return true;
    }
    double real = 0;
    if (item.isReal() && item.getValueAsNumber(real) && real == static_cast<double>(static_cast<long long>(real))) {
        *value = static_cast<long long>(real);
        return true;
    }
    return false;
}

bool valid_depth(long long bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Reads a /Mask or /SMask image's dictionary and encoded data; its rows
// are decoded when the image is rendered.  Its own problems are warnings:
// the image is written without that transparency instead.
bool read_mask(QPDFObjectHandle stream, bool soft, const Limits &limits, uint64_t imageHeld, uint32_t imageWidth,
               uint32_t imageHeight, MaskPlan *mask, std::string *problem)
{
    if (!stream.isStream()) {
        *problem = "is not a stream";
        return false;
    }
    QPDFObjectHandle dict = stream.getDict();
    long long width = 0, height = 0, bits = 1;
    if (!integer_key(dict, "/Width", &width) || !integer_key(dict, "/Height", &height) || width <= 0 ||
        height <= 0 || width > UINT32_MAX || height > UINT32_MAX) {
        *problem = "has no valid /Width and /Height";
        return false;
    }
    if (soft || !dict.getKey("/BitsPerComponent").isNull()) {
        if (!integer_key(dict, "/BitsPerComponent", &bits) || !valid_depth(bits)) {
            *problem = "has no valid /BitsPerComponent";
            return false;
        }
    }
    for (const std::string &name : filter_names(dict)) {
        if (!filter_supported(name)) {
            *problem = "uses " + name.substr(1) + ", which the tool cannot decode";
            return false;
        }
    }
    const std::string refused = undecodable_filters(stream);
    if (!refused.empty()) {
        *problem = "uses " + refused + ", which cannot be decoded here";
        return false;
    }
    MaskSamples &samples = mask->samples;
    samples.width = static_cast<uint32_t>(width);
    samples.height = static_cast<uint32_t>(height);
    samples.bits = static_cast<int>(bits);
    const bool sized = row_bytes(samples.width, static_cast<uint64_t>(bits), &samples.rowBytes);
    if (!sized || uint64_t{samples.width} * samples.height > limits.maxPixels) {
        *problem = "exceeds the size limits";
        return false;
    }
    // Its raw data is read here only when the rest fits beside the image's.
    const uint64_t buffers = MaskResampler::held_bytes(soft, imageWidth, imageHeight) + samples.rowBytes;
    if (imageHeld + buffers > limits.maxBytes) {
        *problem = "exceeds the size limits";
        return false;
    }
    if (!read_encoded(stream, false, &mask->encoded, &mask->rawError)) {
        mask->encoded.raw.reset();
    } else if (imageHeld + buffers + mask->encoded.raw_size() + filter_chain_held_bytes(mask->encoded.steps) >
               limits.maxBytes) {
        mask->encoded.raw.reset();
        *problem = "exceeds the size limits";
        return false;
    } else {
        mask->encoded.maxHeld = limits.maxBytes - imageHeld - buffers - mask->encoded.raw_size();
    }
    std::string decodeProblem;
    const std::vector<double> decode = read_decode(dict.getKey("/Decode"), {0.0, 1.0}, &decodeProblem);
    samples.decodeMin = decode[0];
    samples.decodeMax = decode[1];
    return true;
}

// A colour-key /Mask array: 2 x components integers.
bool read_color_key(QPDFObjectHandle array, int components, int bits, std::vector<uint32_t> *ranges)
{
    if (static_cast<std::size_t>(array.getArrayNItems()) != 2 * static_cast<std::size_t>(components))
        return false;
    const long long max = (1ll << bits) - 1;
    for (auto &item : array.getArrayAsVector()) {
        long long v = 0;
        if (!item.getValueAsInt(v))
            return false;
        ranges->push_back(static_cast<uint32_t>(std::clamp(v, 0ll, max)));
    }
    return true;
}

// A /Mask or /SMask stream, to be brought to the image's size as mask rows
// of mask kind 17: 1 bit (set: masked out) for a /Mask, 8-bit alpha for an
// /SMask.  A mask that cannot be read leaves the image opaque.
void attach_mask(QPDFObjectHandle stream, bool soft, const Limits &limits, ImagePlan *image)
{
    MaskPlan &mask = image->mask;
    std::string problem;
    ImageDictInfo &info = image->data.info;
    const uint32_t w = info.width, h = info.height;
    mask.name = std::string(soft ? "soft mask " : "mask ") + stream.getObjGen().unparse(' ') + " R ";
    if (!read_mask(stream, soft, limits, image->heldBytes, w, h, &mask, &problem)) {
        image->warnings.push_back(mask.name + problem + "; written without transparency");
        return;
    }
    mask.present = true;
    mask.soft = soft;
    image->heldBytes += MaskResampler::held_bytes(soft, w, h) + mask.samples.rowBytes + mask.encoded.raw_size() +
                        filter_chain_held_bytes(mask.encoded.steps);
    info.maskKind = MaskKindExplicit;
    info.maskBitsPerComponent = soft ? 8 : 1;
    info.maskComponents = 1;
    info.maskWidth = w;
    info.maskHeight = h;
    uint64_t explicitRowBytes = 0;
    row_bytes(w, 1, &explicitRowBytes);   // w < 2^32: never refused
    image->maskRowBytes = soft ? w : static_cast<uint32_t>(explicitRowBytes);
    image->alpha = soft ? AlphaKind::Soft : AlphaKind::Explicit;
    image->facts.mask = soft ? "soft" : "explicit";
}

// The entries of an image dictionary the tool uses, each read once: the
// listing's facts and the preparation both come from here.
// (qpdf's handles have no const methods, hence mutable.)
struct ImageDict {
    mutable QPDFObjectHandle dict;
    bool imageMask = false;
    bool sized = false;            // /Width and /Height are integers
    long long width = 0, height = 0;
    bool bitsGiven = false;        // /BitsPerComponent is present...
    bool bitsInteger = false;      // ...and an integer
    long long bits = 0;            // without the key: 1 for a stencil, else 0
    std::vector<std::string> filters;
    bool spaceGiven = false;       // /ColorSpace is present
    MappedSpace space;             // mapped at bits; a stencil's one bit of gray
    mutable QPDFObjectHandle decode, mask, smask;
};

// A stencil: one bit per pixel whatever else the dictionary says.
MappedSpace stencil_space()
{
    MappedSpace space;
    space.ok = true;
    space.info.family = FamilyDeviceGray;
    space.components = 1;
    space.name = "-";
    space.defaultDecode = {0.0, 1.0};
    return space;
}

ImageDict read_image_dict(const FoundImage &found)
{
    ImageDict d;
    d.dict = QPDFObjectHandle(found.stream).getDict();
    QPDFObjectHandle imageMask = d.dict.getKey("/ImageMask");
    d.imageMask = imageMask.isBool() && imageMask.getBoolValue();
    const bool haveWidth = integer_key(d.dict, "/Width", &d.width);
    const bool haveHeight = integer_key(d.dict, "/Height", &d.height);
    d.sized = haveWidth && haveHeight;
    d.bits = d.imageMask ? 1 : 0;
    d.bitsGiven = !d.dict.getKey("/BitsPerComponent").isNull();
    d.bitsInteger = integer_key(d.dict, "/BitsPerComponent", &d.bits);
    d.filters = filter_names(d.dict);
    QPDFObjectHandle space = d.dict.getKey("/ColorSpace");
    d.spaceGiven = !space.isNull();
    d.space = d.imageMask ? stencil_space() : map_color_space(space, found.resources, static_cast<int>(d.bits));
    d.decode = d.dict.getKey("/Decode");
    d.mask = d.dict.getKey("/Mask");
    d.smask = d.dict.getKey("/SMask");
    return d;
}

// Where the image is, before its dictionary is read.
ImageFacts place_facts(const FoundImage &found)
{
    ImageFacts facts;
    facts.page = found.page;
    facts.isInline = found.isInline;
    facts.object = found.isInline ? "inline" : found.objgen.unparse(' ');
    return facts;
}

ImageFacts dict_facts(const FoundImage &found, const ImageDict &d)
{
    ImageFacts facts = place_facts(found);
    facts.type = d.imageMask ? "stencil" : "image";
    facts.width = d.width;
    facts.height = d.height;
    facts.bitsPerComponent = static_cast<int>(d.bits);
    facts.filter = filter_chain(d.filters);
    if (!d.decode.isNull())
        facts.decode = d.decode.unparse();
    facts.colorSpace = "-";
    if (!d.imageMask) {
        facts.colorSpace = d.space.ok ? d.space.name : d.spaceGiven ? "unsupported" : "?";
        facts.components = d.space.components;
    }
    if (d.imageMask)
        facts.mask = "stencil";
    else if (d.smask.isStream())
        facts.mask = "soft";
    else if (d.mask.isStream())
        facts.mask = "explicit";
    else if (d.mask.isArray())
        facts.mask = "color-key";
    return facts;
}

// Records why the image is not rendered; false, for the steps to return.
bool refuse(ImagePlan *image, const std::string &why, bool unsupported = false)
{
    image->error = why;
    image->unsupported = unsupported;
    return false;
}

// Refused for what rendering it would hold.
bool too_much(ImagePlan *image, uint64_t bytes, const Limits &limits)
{
    return refuse(image, "rendering it would hold " + std::to_string(bytes) +
                             " bytes (its encoded data, mask and rows), more than the limit of " +
                             std::to_string(limits.maxBytes) + " bytes; see --max-bytes");
}

// Size, depth and filters as the dictionary gives them.
bool check_dictionary(const ImageDict &d, ImagePlan *image)
{
    if (!d.sized)
        return refuse(image, "/Width or /Height is missing or not an integer");
    if (d.width <= 0 || d.height <= 0)
        return refuse(image, "size " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                                 " is not a valid image size");
    if (d.bitsGiven && !d.bitsInteger)
        return refuse(image, "/BitsPerComponent is not an integer");
    if (d.bits == 0)
        return refuse(image, "/BitsPerComponent is missing");
    if (!valid_depth(d.bits) || (d.imageMask && d.bits != 1))
        return refuse(image, "/BitsPerComponent " + std::to_string(d.bits) + " is not a valid depth");
    for (const std::string &name : d.filters)
        if (!filter_supported(name))
            return refuse(image, name.substr(1) + " data is not supported", true);
    return true;
}

// Whether qpdf applies every filter, parameters and all: what it refuses
// it would pass on still encoded.
bool check_decodable(QPDFObjectHandle stream, ImagePlan *image)
{
    const std::string refused = undecodable_filters(stream);
    if (!refused.empty())
        return refuse(image, refused + " cannot be decoded here", true);
    return true;
}

bool check_space(const ImageDict &d, ImagePlan *image)
{
    if (d.imageMask)
        return true;
    if (!d.spaceGiven)
        return refuse(image, "/ColorSpace is missing");
    if (!d.space.ok)
        return refuse(image, d.space.error, d.space.unsupported);
    if (d.space.indexed && d.bits == 16)
        return refuse(image, "/BitsPerComponent 16 is not a valid depth for an Indexed image");
    return true;
}

// The image's rows as the stream holds them.
struct Rows {
    uint32_t width = 0, height = 0;
    uint64_t rowBytes = 0;
};

// The size in the module's 32-bit fields, within the tool's limits.
bool check_limits(const ImageDict &d, const Limits &limits, Rows *rows, ImagePlan *image)
{
    const uint32_t w = static_cast<uint32_t>(std::min<long long>(d.width, UINT32_MAX));
    const uint32_t h = static_cast<uint32_t>(std::min<long long>(d.height, UINT32_MAX));
    const uint64_t pixels = static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height);
    const uint64_t pixelBits = static_cast<uint64_t>(d.bits) * static_cast<uint64_t>(d.space.components);
    const uint64_t rowBits = pixelBits * w;
    uint64_t rowBytes = 0;
    row_bytes(w, pixelBits, &rowBytes);   // at most 2^32 x 64 bits: never refused
    // The module counts a line's bits in 32 bits; its output lines are at
    // most 48 bits per pixel.
    if (d.width > UINT32_MAX || d.height > UINT32_MAX || pixels > limits.maxPixels ||
        rowBits >= (uint64_t{1} << 32) || uint64_t{w} * 48 >= (uint64_t{1} << 32))
        return refuse(image, "size " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                                 " exceeds the limits (" + std::to_string(limits.maxPixels) + " pixels, " +
                                 std::to_string(limits.maxBytes) + " bytes; see --max-pixels, --max-bytes)");
    rows->width = w;
    rows->height = h;
    rows->rowBytes = rowBytes;
    return true;
}

// The image's encoded data, and whether what rendering holds fits the
// limit: the data, the filters' state, a few rows (a raw one, the output
// one, a PNG one of at most 8 bytes a pixel, a colour key's alpha).
bool read_data(QPDFObjectHandle stream, bool isInline, const Rows &rows, const Limits &limits, ImagePlan *image)
{
    const uint64_t rowsHeld = 3 * rows.rowBytes + uint64_t{rows.width} * (6 + 8 + 1);
    std::string error;
    if (rowsHeld > limits.maxBytes || !read_encoded(stream, isInline, &image->encoded, &error)) {
        if (rowsHeld > limits.maxBytes)
            return too_much(image, rowsHeld, limits);
        return refuse(image, "the " + image->encoded.chain + " data fails to decode; no line could be read");
    }
    image->heldBytes = image->encoded.raw_size() + filter_chain_held_bytes(image->encoded.steps) + rowsHeld;
    if (image->heldBytes > limits.maxBytes)
        return too_much(image, image->heldBytes, limits);
    // A DCT decoder holds its JPEG data and libjpeg's state in what is left.
    image->encoded.maxHeld = limits.maxBytes - image->heldBytes;
    image->rowBytes = rows.rowBytes;
    return true;
}

// The record's image fields: size, depth, colour space and palette.
void describe_image(const ImageDict &d, const Rows &rows, ImagePlan *image)
{
    ImageData &data = image->data;
    ImageDictInfo &info = data.info;
    info.colorSpace = d.space.info;
    info.bitsPerComponent = static_cast<uint16_t>(d.bits);
    info.components = static_cast<uint16_t>(d.space.components);
    info.width = rows.width;
    info.height = rows.height;
    if (d.space.indexed) {
        data.baseSpace = d.space.base;
        data.lookup = d.space.lookup;
        image->heldBytes += data.lookup.size();
        if (d.space.lookupPadded)
            image->warnings.push_back("the Indexed lookup is shorter than hival says; missing entries are black");
    }
}

// A colour-key /Mask array: the ranges the host computes alpha from, row
// by row from the raw samples, and the key in the record where it fits.
void attach_color_key(const ImageDict &d, ImagePlan *image)
{
    const int components = d.space.components;
    const int bits = static_cast<int>(d.bits);
    std::vector<uint32_t> ranges;
    if (!read_color_key(d.mask, components, bits, &ranges)) {
        image->warnings.push_back("colour-key /Mask has " + std::to_string(d.mask.getArrayNItems()) + " numbers, " +
                                  std::to_string(2 * components) + " expected; key ignored");
        return;
    }
    image->colorKey = ranges;
    image->alpha = AlphaKind::ColorKey;
    image->facts.mask = "color-key";
    // The module hears of the key where it fits its record; the alpha is
    // the host's in every case.
    if (components <= 3 && bits <= 8) {
        ImageDictInfo &info = image->data.info;
        info.maskKind = MaskKindColorKey;
        uint32_t key = 0;
        for (int k = 0; k < components; ++k)
            key |= ranges[2 * static_cast<std::size_t>(k)] << (16 - 8 * k);
        info.keyColor = key;
    }
}

// Masks come before Decode: a colour key compares the raw samples.
void attach_masks(const ImageDict &d, const Limits &limits, ImagePlan *image)
{
    if (d.imageMask) {
        image->alpha = AlphaKind::Stencil;
        image->facts.mask = "stencil";
    } else if (d.smask.isStream() || d.mask.isStream()) {
        attach_mask(d.smask.isStream() ? d.smask : d.mask, d.smask.isStream(), limits, image);
    } else if (d.mask.isArray()) {
        attach_color_key(d, image);
    }
}

// The image's /Decode: a stencil's goes to the module, which only inverts;
// any other is applied here, row by row, the samples taken to 8 bits below
// 8 bits.
void apply_image_decode(const ImageDict &d, const Rows &rows, ImagePlan *image)
{
    std::string problem;
    const std::vector<double> decode = read_decode(d.decode, d.space.defaultDecode, &problem);
    if (!problem.empty())
        image->lateWarnings.push_back(problem);
    ImageDictInfo &info = image->data.info;
    image->data.lineBytes = static_cast<uint32_t>(rows.rowBytes);
    if (d.imageMask) {
        info.imageMask = 1;
        info.hasDecode = 1;
        info.decode[0] = decode[0];
        info.decode[1] = decode[1];
        return;
    }
    if (decode_is_default(decode, d.space.defaultDecode))
        return;
    // Below 8 bits a decoded value seldom falls on one of the depth's
    // levels: such images go to the module at 8 bits.  Indices stay
    // indices.
    const int bits = static_cast<int>(d.bits);
    const int outBits = bits < 8 && !d.space.indexed ? 8 : bits;
    image->decode = std::make_shared<DecodeMap>(rows.width, d.space.components, bits, outBits, decode,
                                                d.space.defaultDecode);
    image->data.lineBytes = static_cast<uint32_t>(image->decode->out_row_bytes());
    info.bitsPerComponent = static_cast<uint16_t>(outBits);
}

void plan(const FoundImage &found, const ImageDict &d, const Limits &limits, ImagePlan *image)
{
    if (!check_dictionary(d, image) || !check_decodable(found.stream, image) || !check_space(d, image))
        return;
    image->facts.components = d.space.components;
    image->bits = static_cast<int>(d.bits);
    image->components = d.space.components;
    Rows rows;
    if (!check_limits(d, limits, &rows, image) || !read_data(found.stream, found.isInline, rows, limits, image))
        return;
    describe_image(d, rows, image);
    attach_masks(d, limits, image);
    apply_image_decode(d, rows, image);
    image->ok = true;
}

} // namespace

ImagePlan plan_image(const FoundImage &found, const Limits &limits)
{
    ImagePlan image;
    ImageDict dict;
    try {
        dict = read_image_dict(found);
    } catch (std::exception &e) {
        image.facts = place_facts(found);
        image.warnings.push_back(std::string("the image dictionary cannot be read (") + e.what() +
                                 "); the listing's facts are incomplete");
        image.error = e.what();
        return image;
    }
    image.facts = dict_facts(found, dict);
    try {
        plan(found, dict, limits, &image);
    } catch (std::exception &e) {
        image.ok = false;
        image.error = e.what();
    }
    return image;
}
