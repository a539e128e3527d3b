#include "image_mapping.h"

#include <algorithm>
#include <cstring>

#include "color_space.h"
#include "icc_transform.h"
#include "tint_transform.h"
#include "decode_array.h"
#include "default_spaces.h"
#include "mask_resample.h"
#include "samples.h"
#include "encoded_stream.h"
#include "jpx_decoder.h"
#include "matte.h"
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

// What JPX data says of itself in its header, read when the image is
// planned: the image's colour space, depth and size may come from there.
struct JpxHeader {
    bool ok = false;
    bool overLimit = false;     // its decoder would hold more than the room left
    std::string error;
    uint32_t width = 0, height = 0;
    int components = 0, bits = 0;
    JpxColor color = JpxColor::Unknown;
    uint32_t enumeratedSpace = 0;
    bool alpha = false;
    std::string iccProfile;     // the 'colr' box's profile, when it holds one
    uint64_t held = 0;          // its decoder's, and the data in front of it copied
};

// The header of the JPX data at the end of encoded's chain, the filters in
// front of it decoded first; room: what the decoding may hold.
JpxHeader read_jpx_header(const EncodedData &encoded, uint64_t room, uint64_t maxPixels, bool indexed)
{
    JpxHeader header;
    std::vector<uint8_t> front;
    const uint8_t *data = encoded.raw ? encoded.raw->data() : nullptr;
    std::size_t size = encoded.raw_size();
    if (encoded.steps.size() > 1) {
        if (!decode_front(encoded, encoded.steps.size() - 1, room, &front, &header.error)) {
            header.overLimit = front.size() >= room;
            return header;
        }
        data = front.data();
        size = front.size();
    }
    JpxParams params;
    params.maxBytes = room - front.size();
    params.maxPixels = maxPixels;
    params.indexed = indexed;
    JpxDecoder decoder(data, size, params);
    header.ok = decoder.start();
    header.held = front.size() + decoder.held_bytes();
    if (!header.ok) {
        header.overLimit = decoder.held_bytes() > params.maxBytes;
        header.error = decoder.error();
        if (header.error.find("more pixels than the limit") != std::string::npos)
            header.error += "; see --max-pixels";
        return header;
    }
    header.width = decoder.width();
    header.height = decoder.height();
    header.components = decoder.components();
    header.bits = decoder.bits();
    header.color = decoder.color();
    header.enumeratedSpace = decoder.enumerated_space();
    header.alpha = decoder.has_alpha();
    if (decoder.icc_profile() != nullptr && decoder.icc_profile_size() <= MaxIccProfileBytes)
        header.iccProfile.assign(reinterpret_cast<const char *>(decoder.icc_profile()), decoder.icc_profile_size());
    return header;
}

bool is_jpx(const std::vector<std::string> &filters)
{
    return std::find(filters.begin(), filters.end(), "/JPXDecode") != filters.end();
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
        if (!filter_supported(name) || name == "/JPXDecode") {
            *problem = name == "/JBIG2Decode" ? "uses JBIG2Decode, whose support was left out of this build"
                                              : "uses " + name.substr(1) + ", which the tool cannot decode";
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
    mask->encoded.maxPixels = limits.maxPixels;
    if (!read_encoded(stream, false, &mask->encoded, &mask->rawError, limits.maxBytes)) {
        mask->encoded.raw.reset();
    } else if (imageHeld + buffers + mask->encoded.input_size() + filter_chain_held_bytes(mask->encoded.steps) >
               limits.maxBytes) {
        mask->encoded.raw.reset();
        *problem = "exceeds the size limits";
        return false;
    } else {
        mask->encoded.maxHeld = limits.maxBytes - imageHeld - buffers - mask->encoded.input_size();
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

void set_mask_record(bool soft, ImagePlan *image);
void plan_mask_output(const Limits &limits, ImagePlan *image);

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
    if (!mask.encoded.note.empty())
        image->warnings.push_back(mask.name + "has " + mask.encoded.note);
    image->heldBytes += MaskResampler::held_bytes(soft, w, h) + mask.samples.rowBytes + mask.encoded.input_size() +
                        filter_chain_held_bytes(mask.encoded.steps);
    set_mask_record(soft, image);
    plan_mask_output(limits, image);
}

// The PNG's size and alpha depth: by default the image's size, with the
// PNG's own alpha where a 16-bit soft mask would lose its low bits; with
// --mask-size max each dimension the larger of image and mask.  Past the
// limits, the image's size, then the module's 8-bit alpha.
void plan_mask_output(const Limits &limits, ImagePlan *image)
{
    MaskPlan &mask = image->mask;
    const uint32_t w = image->data.info.width, h = image->data.info.height;
    uint32_t width = w, height = h;
    if (limits.maskAtMax) {
        width = std::max(w, mask.samples.width);
        height = std::max(h, mask.samples.height);
    }
    const std::string at = std::to_string(width) + " x " + std::to_string(height);
    if ((width != w || height != h) && uint64_t{width} * height > limits.maxPixels) {
        image->warnings.push_back(mask.name + "at " + at + " exceeds the pixel limit of " +
                                  std::to_string(limits.maxPixels) + "; written at the image's size");
        width = w;
        height = h;
    }
    const int deep = mask.soft && mask.samples.bits == 16 ? 16 : 8;
    // The PNG's row at the larger width, beside the alpha.
    auto held = [&](uint32_t cw, uint32_t ch, int bits) {
        return MaskResampler::alpha_held_bytes(cw, ch, bits) + uint64_t{cw - w} * 8;
    };
    if ((width != w || height != h) && image->heldBytes + held(width, height, deep) > limits.maxBytes) {
        image->warnings.push_back(mask.name + "at " + at + " exceeds the byte limit; written at the image's size");
        width = w;
        height = h;
    }
    int bits = width != w || height != h ? deep : deep == 16 ? 16 : 0;
    if (bits == 16 && image->heldBytes + held(width, height, bits) > limits.maxBytes) {
        image->warnings.push_back(mask.name + "at 16 bits exceeds the byte limit; written with 8-bit alpha");
        bits = 0;
    }
    if (bits == 0)
        return;
    mask.alphaBits = bits;
    image->heldBytes += held(width, height, bits);
    if (width != w || height != h) {
        image->outWidth = width;
        image->outHeight = height;
    }
}

// The record's mask fields for a mask at the image's size.
void set_mask_record(bool soft, ImagePlan *image)
{
    MaskPlan &mask = image->mask;
    ImageDictInfo &info = image->data.info;
    const uint32_t w = info.width, h = info.height;
    mask.present = true;
    mask.soft = soft;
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
    mutable QPDFObjectHandle spaceObject;   // /ColorSpace, or the Default space standing for it
    std::string defaultSpace;               // which Default space replaced it, or why none did
    mutable QPDFObjectHandle decode, mask, smask;
    std::string intent;            // /Intent, a name, empty without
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
    if (!d.imageMask)
        space = apply_default_space(space, found.resources, &d.defaultSpace);
    d.spaceObject = space;
    d.space = d.imageMask ? stencil_space() : map_color_space(space, found.resources, static_cast<int>(d.bits));
    d.decode = d.dict.getKey("/Decode");
    d.mask = d.dict.getKey("/Mask");
    d.smask = d.dict.getKey("/SMask");
    QPDFObjectHandle intent = d.dict.getKey("/Intent");
    if (intent.isName())
        d.intent = intent.getName();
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
    facts.defaultSpace = d.defaultSpace;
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
bool too_much(ImagePlan *image, uint64_t bytes, const Limits &limits,
              const char *what = "its encoded data, mask and rows")
{
    return refuse(image, "rendering it would hold " + std::to_string(bytes) + " bytes (" + what +
                             "), more than the limit of " + std::to_string(limits.maxBytes) +
                             " bytes; see --max-bytes");
}

constexpr const char *kWithDecoder = "its encoded data, its decoder's state, mask and rows";

// Size, depth and filters as the dictionary gives them.  JPX data gives
// its own depth: /BitsPerComponent is not read.
bool check_dictionary(const ImageDict &d, bool jpx, ImagePlan *image)
{
    if (!d.sized)
        return refuse(image, "/Width or /Height is missing or not an integer");
    if (d.width <= 0 || d.height <= 0)
        return refuse(image, "size " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                                 " is not a valid image size");
    if (jpx) {
        if (d.imageMask)
            return refuse(image, "an image mask cannot be JPXDecode data");
    } else {
        if (d.bitsGiven && !d.bitsInteger)
            return refuse(image, "/BitsPerComponent is not an integer");
        if (d.bits == 0)
            return refuse(image, "/BitsPerComponent is missing");
        if (!valid_depth(d.bits) || (d.imageMask && d.bits != 1))
            return refuse(image, "/BitsPerComponent " + std::to_string(d.bits) + " is not a valid depth");
    }
    for (const std::string &name : d.filters)
        if (!filter_supported(name))
            return refuse(image, filter_refusal(name), true);
    if (jpx && d.filters.back() != "/JPXDecode")
        return refuse(image, "JPXDecode data in front of another filter is not supported", true);
    return true;
}

// The colour space of JPX data whose dictionary has none, from the
// data's own: enumerated gray, RGB (sYCC comes out as RGB) and CMYK, and
// an ICC profile as ICCBased by the channels decoded.
bool jpx_own_space(const JpxHeader &header, MappedSpace *space, ImagePlan *image)
{
    int expected = 0;
    switch (header.color) {
    case JpxColor::Gray: expected = 1; break;
    case JpxColor::RGB: case JpxColor::sYCC: expected = 3; break;
    case JpxColor::CMYK: expected = 4; break;
    case JpxColor::ICC:
        *space = icc_space_of(header.components);
        if (!space->ok)
            return refuse(image, "the JPX data's " + space->error + " without a /ColorSpace", true);
        // The data's own profile, for --icc and the PNG's iCCP chunk.
        space->iccProfile = header.iccProfile;
        if (space->iccProfile.empty())
            space->iccProblem = "the JPX data's ICC profile is empty or larger than " +
                                std::to_string(MaxIccProfileBytes >> 20) + " MiB";
        return true;
    case JpxColor::Unknown:
        return refuse(image, "the JPX data names no colour space and the image has no /ColorSpace", true);
    default:
        return refuse(image, "the JPX data's colour space (" +
                                 (header.color == JpxColor::Lab ? std::string("CIELab")
                                                                : "EnumCS " + std::to_string(header.enumeratedSpace)) +
                                 ") is not supported without a /ColorSpace",
                      true);
    }
    if (header.components != expected)
        return refuse(image, "the JPX data names a space of " + std::to_string(expected) + " components and has " +
                                 std::to_string(header.components) + " colour channels");
    *space = device_space(expected);
    return true;
}

// JPX data read far enough to know the image: the colour space (the
// dictionary's wins, the data's channels checked against it), the depth,
// the size (the dictionary's, the rows cropped or padded to it), the
// opacity for /SMaskInData, what its decoder holds.  The encoded data is
// read here.
bool plan_jpx(const FoundImage &found, const Limits &limits, ImageDict *d, JpxHeader *header, ImagePlan *image)
{
    if (d->spaceGiven && !d->space.ok)
        return refuse(image, d->space.error, d->space.unsupported);
    EncodedData &encoded = image->encoded;
    std::string error;
    if (!read_encoded(found.stream, found.isInline, &encoded, &error, limits.maxBytes))
        return refuse(image, "the " + encoded.chain + " data fails to decode; no line could be read");
    encoded.maxPixels = limits.maxPixels;
    const uint64_t held = encoded.input_size();
    if (held > limits.maxBytes)
        return too_much(image, held, limits);
    const bool indexed = d->spaceGiven && d->space.indexed;
    *header = read_jpx_header(encoded, limits.maxBytes - held, limits.maxPixels, indexed);
    if (!header->ok) {
        if (header->overLimit)
            return too_much(image, held + header->held, limits, kWithDecoder);
        return refuse(image, header->error + "; no line could be read");
    }
    // A device space of the data's own kind does not override it.
    const uint32_t family = d->space.info.family;
    const bool agrees = (family == FamilyDeviceGray && header->components == 1 &&
                         (header->color == JpxColor::Gray || header->color == JpxColor::Unknown)) ||
                        (family == FamilyDeviceRGB && header->components == 3 &&
                         (header->color == JpxColor::RGB || header->color == JpxColor::sYCC ||
                          header->color == JpxColor::Unknown));
    image->jpxSpaceGiven = d->spaceGiven && !agrees;
    image->jpxOpacity = header->alpha;
    if (d->spaceGiven) {
        // An Indexed space's default Decode goes by the data's depth.
        d->space = map_color_space(d->spaceObject, found.resources, header->bits);
        if (!d->space.ok)
            return refuse(image, d->space.error, d->space.unsupported);
        if (d->space.components != header->components)
            return refuse(image, "the JPX data has " + std::to_string(header->components) +
                                     " colour channels, its /ColorSpace " + std::to_string(d->space.components));
    } else {
        if (!jpx_own_space(*header, &d->space, image))
            return false;
        d->spaceGiven = true;
    }
    d->bits = header->bits;
    image->facts.colorSpace = d->space.name;
    image->facts.components = d->space.components;
    image->facts.bitsPerComponent = header->bits;
    FilterStep &step = encoded.steps.back();
    step.jpxIndexed = indexed;
    step.jpxWidth = static_cast<uint32_t>(std::min<long long>(d->width, UINT32_MAX));
    step.jpxHeight = static_cast<uint32_t>(std::min<long long>(d->height, UINT32_MAX));
    if (header->width != d->width || header->height != d->height)
        image->warnings.push_back("the JPX data is " + std::to_string(header->width) + " x " +
                                  std::to_string(header->height) + ", the dictionary says " +
                                  std::to_string(d->width) + " x " + std::to_string(d->height) +
                                  "; its rows are cropped or padded with zero samples to the dictionary's size");
    // /SMaskInData 1 or 2: the data's opacity is the soft mask, unless an
    // /SMask is given, which wins.
    long long inData = 0;
    image->jpxSmaskInData = !d->dict.getKey("/SMaskInData").isNull() &&
                            (!integer_key(d->dict, "/SMaskInData", &inData) || inData != 0);
    if (!integer_key(d->dict, "/SMaskInData", &inData) || (inData != 1 && inData != 2) || d->smask.isStream())
        header->alpha = false;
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
// decoderHeld: what a JPX decoder will hold, read from its header.
bool read_data(QPDFObjectHandle stream, bool isInline, const Rows &rows, const Limits &limits, uint64_t decoderHeld,
               ImagePlan *image)
{
    const uint64_t rowsHeld = 3 * rows.rowBytes + uint64_t{rows.width} * (6 + 8 + 1);
    std::string error;
    if (rowsHeld > limits.maxBytes ||
        (!image->encoded.raw && !read_encoded(stream, isInline, &image->encoded, &error, limits.maxBytes))) {
        if (rowsHeld > limits.maxBytes)
            return too_much(image, rowsHeld, limits);
        return refuse(image, "the " + image->encoded.chain + " data fails to decode; no line could be read");
    }
    image->encoded.maxPixels = limits.maxPixels;
    if (!image->encoded.note.empty())
        image->warnings.push_back("the " + image->encoded.chain + " data has " + image->encoded.note);
    image->heldBytes = image->encoded.input_size() + filter_chain_held_bytes(image->encoded.steps) + rowsHeld;
    if (image->heldBytes > limits.maxBytes)
        return too_much(image, image->heldBytes, limits);
    // An image decoder holds its data and its state in what is left.
    image->encoded.maxHeld = limits.maxBytes - image->heldBytes;
    image->heldBytes += decoderHeld;
    if (image->heldBytes > limits.maxBytes)
        return too_much(image, image->heldBytes, limits, kWithDecoder);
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
    image->iccProfile = d.space.iccProfile;
    image->iccProblem = d.space.iccProblem;
    image->heldBytes += image->iccProfile.size();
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

// JPX data's opacity channel as the soft mask (/SMaskInData): decoded
// first, by a decoder of its own, at 8 bits and the image's size, into the
// mask the module reads whole; what that decoder holds counts beside the
// image's own.
void attach_jpx_alpha(const JpxHeader &header, const Limits &limits, ImagePlan *image)
{
    MaskPlan &mask = image->mask;
    const ImageDictInfo &info = image->data.info;
    const uint32_t w = info.width, h = info.height;
    mask.name = "the JPX data's opacity ";
    const uint64_t held = MaskResampler::held_bytes(true, w, h) + w + header.held;
    if (image->heldBytes + held > limits.maxBytes) {
        image->warnings.push_back(mask.name + "exceeds the size limits; written without transparency");
        return;
    }
    image->heldBytes += held;
    mask.samples.width = w;
    mask.samples.height = h;
    mask.samples.bits = 8;
    mask.samples.rowBytes = w;
    mask.encoded = image->encoded;
    mask.encoded.steps.back().jpxAlpha = true;
    set_mask_record(true, image);
}

// Masks come before Decode: a colour key compares the raw samples.
void attach_masks(const ImageDict &d, const JpxHeader &jpx, const Limits &limits, ImagePlan *image)
{
    if (d.imageMask) {
        image->alpha = AlphaKind::Stencil;
        image->facts.mask = "stencil";
    } else if (jpx.alpha) {
        attach_jpx_alpha(jpx, limits, image);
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

// A space of /None paints nothing: every pixel transparent, whatever
// mask the image has; the host's colour key, keyed on every value, does it.
void paint_nothing(ImagePlan *image)
{
    ImageDictInfo &info = image->data.info;
    image->mask = MaskPlan();
    image->maskRowBytes = 0;
    info.maskKind = 0;
    info.maskBitsPerComponent = 0;
    info.maskComponents = 0;
    info.maskWidth = 0;
    info.maskHeight = 0;
    info.keyColor = 0;
    image->alpha = AlphaKind::ColorKey;
    image->colorKey.clear();
    for (int k = 0; k < image->components; ++k) {
        image->colorKey.push_back(0);
        image->colorKey.push_back((1u << image->bits) - 1);
    }
    image->remarks.push_back("colorant /None paints nothing: written transparent");
}

// The record's colour key belongs to the samples as the PDF has them; once
// the host has changed them, only the host's alpha holds.
void drop_record_key(ImageDictInfo *info)
{
    if (info->maskKind == MaskKindColorKey) {
        info->maskKind = 0;
        info->keyColor = 0;
    }
}

// The record of an image the host converted to sRGB or sRGB gray.
ColorSpaceInfo converted_space(int components)
{
    ColorSpaceInfo space{};
    space.family = components == 1 ? FamilyDeviceGray : FamilyDeviceRGB;
    return space;
}

void icc_fallback(ImagePlan *image, const std::string &why)
{
    image->lateWarnings.push_back("--icc: " + why + "; converted as without --icc");
    image->remarks.push_back("ICC fallback: " + why);
}

// With --icc, an Indexed image over ICCBased: its palette through the
// profile at 8 bits, once.
void convert_icc_palette(const ImageDict &d, IccIntent intent, ImagePlan *image)
{
    ImageData &data = image->data;
    std::string why;
    const int n = d.space.baseComponents;
    std::unique_ptr<IccTransform> transform = IccTransform::make(image->iccProfile, n, false, intent, &why);
    if (!transform) {
        icc_fallback(image, why);
        return;
    }
    const auto entries = static_cast<uint32_t>(d.space.hival + 1);
    std::vector<uint8_t> converted(entries * static_cast<std::size_t>(transform->out_components()));
    transform->convert(data.lookup.data(), converted.data(), entries);
    data.lookup = std::move(converted);
    data.baseSpace = converted_space(transform->out_components());
    image->iccConverted = true;
}

// A stage's lines go to the module, which counts a line's bits in 32 bits.
bool line_fits(const SampleStage &stage, ImagePlan *image)
{
    if (stage.out_row_bytes() * 8 < (uint64_t{1} << 32))
        return true;
    return refuse(image, "a line of " + std::to_string(image->data.info.width) +
                             " pixels exceeds the limits once its colours are converted");
}

// The host's steps between Decode and the module: the tint transform of a
// Separation or DeviceN image, then with --icc an ICCBased image's
// conversion; the record then describes what they hand on.
bool attach_color_stages(const ImageDict &d, const Rows &rows, const ColorOptions &color, ImagePlan *image)
{
    ImageDictInfo &info = image->data.info;
    if (!d.space.tintProblem.empty()) {
        image->warnings.push_back(d.space.tintProblem + "; the tint is written as a gray plate (no tint white, "
                                  "full tint black)");
        image->remarks.push_back("tint transform failed: written as a gray plate");
    }
    if (d.space.paintsNothing)
        paint_nothing(image);
    int bits = info.bitsPerComponent;
    if (d.space.tint) {
        const int outBits = bits == 16 ? 16 : 8;
        auto stage = std::make_shared<TintStage>(rows.width, d.space.tint, bits, outBits);
        if (!line_fits(*stage, image))
            return false;
        image->heldBytes += 2 * stage->out_row_bytes() +
                            TintStage::held_bytes(d.space.tint->colorants, d.space.tint->outputs, bits);
        info.components = static_cast<uint16_t>(d.space.tint->outputs);
        info.bitsPerComponent = static_cast<uint16_t>(outBits);
        image->data.lineBytes = static_cast<uint32_t>(stage->out_row_bytes());
        image->stages.push_back(stage);
        drop_record_key(&info);
        bits = outBits;
    }
    const bool iccImage = info.colorSpace.family == FamilyICCBased ||
                          (d.space.indexed && image->data.baseSpace.family == FamilyICCBased);
    if (!color.icc || !iccImage || d.imageMask)
        return true;
    if (image->iccProfile.empty()) {
        icc_fallback(image, image->iccProblem.empty() ? "the image's ICC profile is not at hand" : image->iccProblem);
        return true;
    }
    const IccIntent intent = icc_intent(d.intent);
    image->heldBytes += IccTransform::HeldBytes;
    if (d.space.indexed) {
        convert_icc_palette(d, intent, image);
        return true;
    }
    std::string why;
    std::shared_ptr<const IccTransform> transform =
        IccTransform::make(image->iccProfile, info.components, bits == 16, intent, &why);
    if (!transform) {
        icc_fallback(image, why);
        return true;
    }
    auto stage = std::make_shared<IccStage>(rows.width, bits, transform);
    if (!line_fits(*stage, image))
        return false;
    image->heldBytes += 2 * stage->out_row_bytes();
    info.colorSpace = converted_space(transform->out_components());
    info.components = static_cast<uint16_t>(transform->out_components());
    info.bitsPerComponent = static_cast<uint16_t>(bits == 16 ? 16 : 8);
    image->data.lineBytes = static_cast<uint32_t>(stage->out_row_bytes());
    image->stages.push_back(stage);
    image->iccConverted = true;
    drop_record_key(&info);
    return true;
}

// A soft mask's /Matte, applied to the image's samples after Decode; one
// of the wrong length, on a mask of another size or an Indexed image, is
// ignored.
void plan_matte(const ImageDict &d, ImagePlan *image)
{
    MaskPlan &mask = image->mask;
    if (!mask.present || !mask.soft || !d.smask.isStream())
        return;
    QPDFObjectHandle matte = d.smask.getDict().getKey("/Matte");
    if (matte.isNull())
        return;
    std::string problem;
    std::vector<double> numbers;
    if (!matte.isArray()) {
        problem = "has a /Matte that is not an array";
    } else {
        for (QPDFObjectHandle &item : matte.getArrayAsVector()) {
            double v = 0;
            if (!item.getValueAsNumber(v)) {
                problem = "has a /Matte that is not all numbers";
                break;
            }
            numbers.push_back(v);
        }
    }
    if (problem.empty() && d.space.indexed)
        problem = "has a /Matte, which an Indexed image's indices cannot take";
    if (problem.empty() && (mask.samples.width != image->data.info.width ||
                            mask.samples.height != image->data.info.height))
        problem = "has a /Matte but is " + std::to_string(mask.samples.width) + " x " +
                  std::to_string(mask.samples.height) + ", not the image's size";
    if (problem.empty()) {
        mask.matte = matte_fractions(numbers, d.space.defaultDecode, d.space.components, &problem);
        mask.matteBits = image->data.info.bitsPerComponent;
    }
    if (!problem.empty())
        image->lateWarnings.push_back(mask.name + problem + "; the matte is ignored");
}

void plan(const FoundImage &found, const ImageDict &dict, const Limits &limits, const ColorOptions &color,
          ImagePlan *image)
{
    const bool jpx = is_jpx(dict.filters);
    if (!check_dictionary(dict, jpx, image) || !check_decodable(found.stream, image))
        return;
    ImageDict d = dict;
    JpxHeader header;
    if (jpx && !plan_jpx(found, limits, &d, &header, image))
        return;
    if (!check_space(d, image))
        return;
    image->facts.components = d.space.components;
    image->bits = static_cast<int>(d.bits);
    image->components = d.space.components;
    Rows rows;
    if (!check_limits(d, limits, &rows, image) ||
        !read_data(found.stream, found.isInline, rows, limits, header.held, image))
        return;
    describe_image(d, rows, image);
    attach_masks(d, header, limits, image);
    apply_image_decode(d, rows, image);
    plan_matte(d, image);
    if (!attach_color_stages(d, rows, color, image))
        return;
    image->ok = true;
}

} // namespace

ImagePlan plan_image(const FoundImage &found, const Limits &limits, const ColorOptions &color)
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
        plan(found, dict, limits, color, &image);
    } catch (std::exception &e) {
        image.ok = false;
        image.error = e.what();
    }
    return image;
}
