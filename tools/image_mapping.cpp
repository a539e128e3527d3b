#include "image_mapping.h"

#include <algorithm>
#include <cstring>

#include "color_space.h"
#include "decode_array.h"
#include "mask_resample.h"
#include "samples.h"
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

// Reads a /Mask or /SMask image's samples.  Its own problems are warnings:
// the image is written without that transparency instead.
bool read_mask(QPDFObjectHandle stream, bool soft, const Limits &limits, MaskSamples *mask,
               std::string *problem)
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
    mask->width = static_cast<uint32_t>(width);
    mask->height = static_cast<uint32_t>(height);
    mask->bits = static_cast<int>(bits);
    const bool sized = row_bytes(mask->width, static_cast<uint64_t>(bits), &mask->rowBytes);
    const uint64_t total = mask->rowBytes * mask->height;
    if (!sized || uint64_t{mask->width} * mask->height > limits.maxPixels || total > limits.maxBytes) {
        *problem = "exceeds the size limits";
        return false;
    }
    Decoded decoded = decode_stream(stream, total);
    if (decoded.bytes.size() < total)
        *problem = "holds " + std::to_string(decoded.bytes.size()) + " of " + std::to_string(total) +
                   " bytes; the rest counts as zero samples";
    decoded.bytes.resize(static_cast<std::size_t>(total), 0);
    mask->rows = std::move(decoded.bytes);
    std::string decodeProblem;
    const std::vector<double> decode = read_decode(dict.getKey("/Decode"), {0.0, 1.0}, &decodeProblem);
    mask->decodeMin = decode[0];
    mask->decodeMax = decode[1];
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

// A /Mask or /SMask stream, brought to the image's size as mask rows of
// mask kind 17: 1 bit (set: masked out) for a /Mask, 8-bit alpha for an
// /SMask.  A mask that cannot be read leaves the image opaque.
void attach_mask(QPDFObjectHandle stream, bool soft, const Limits &limits, PreparedImage *image)
{
    MaskSamples samples;
    std::string problem;
    const bool read = read_mask(stream, soft, limits, &samples, &problem);
    if (!problem.empty())
        image->warnings.push_back(std::string(soft ? "soft mask " : "mask ") + stream.getObjGen().unparse(' ') +
                                  " R " + problem + (read ? "" : "; written without transparency"));
    if (!read)
        return;
    ImageDictInfo &info = image->data.info;
    const uint32_t w = info.width, h = info.height;
    image->data.mask = soft ? resample_soft_mask(samples, w, h) : resample_explicit_mask(samples, w, h);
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

void prepare(const FoundImage &found, const Limits &limits, PreparedImage *image)
{
    ImageFacts &facts = image->facts;
    QPDFObjectHandle dict = QPDFObjectHandle(found.stream).getDict();
    auto refuse = [&](const std::string &why, bool unsupported = false) {
        image->error = why;
        image->unsupported = unsupported;
    };

    const bool imageMask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    long long width = 0, height = 0, bits = imageMask ? 1 : 0;
    if (!integer_key(dict, "/Width", &width) || !integer_key(dict, "/Height", &height))
        return refuse("/Width or /Height is missing or not an integer");
    if (width <= 0 || height <= 0)
        return refuse("size " + std::to_string(width) + " x " + std::to_string(height) + " is not a valid image size");
    if (!dict.getKey("/BitsPerComponent").isNull() && !integer_key(dict, "/BitsPerComponent", &bits))
        return refuse("/BitsPerComponent is not an integer");
    if (bits == 0)
        return refuse("/BitsPerComponent is missing");
    if (!valid_depth(bits) || (imageMask && bits != 1))
        return refuse("/BitsPerComponent " + std::to_string(bits) + " is not a valid depth");
    for (const std::string &name : filter_names(dict))
        if (!filter_supported(name))
            return refuse(name.substr(1) + " data is not supported", true);

    MappedSpace space;
    if (imageMask) {
        // A stencil: one bit per pixel whatever else the dictionary says.
        space.ok = true;
        space.info.family = FamilyDeviceGray;
        space.components = 1;
        space.name = "-";
        space.defaultDecode = {0.0, 1.0};
    } else {
        if (dict.getKey("/ColorSpace").isNull())
            return refuse("/ColorSpace is missing");
        space = map_color_space(dict.getKey("/ColorSpace"), found.resources, static_cast<int>(bits));
        if (!space.ok)
            return refuse(space.error, space.unsupported);
        if (space.indexed && bits == 16)
            return refuse("/BitsPerComponent 16 is not a valid depth for an Indexed image");
    }
    facts.components = space.components;

    const uint32_t w = static_cast<uint32_t>(std::min<long long>(width, UINT32_MAX));
    const uint32_t h = static_cast<uint32_t>(std::min<long long>(height, UINT32_MAX));
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t pixelBits = static_cast<uint64_t>(bits) * static_cast<uint64_t>(space.components);
    const uint64_t rowBits = pixelBits * w;
    uint64_t rowBytes = 0;
    row_bytes(w, pixelBits, &rowBytes);   // at most 2^32 x 64 bits: never refused
    // The module counts a line's bits in 32 bits; its output lines are at
    // most 48 bits per pixel.
    if (width > UINT32_MAX || height > UINT32_MAX || pixels > limits.maxPixels || rowBits >= (uint64_t{1} << 32) ||
        uint64_t{w} * 48 >= (uint64_t{1} << 32) || rowBytes * h > limits.maxBytes ||
        uint64_t{w} * 6 * h > limits.maxBytes)
        return refuse("size " + std::to_string(width) + " x " + std::to_string(height) +
                      " exceeds the limits (" + std::to_string(limits.maxPixels) + " pixels, " +
                      std::to_string(limits.maxBytes) + " bytes; see --max-pixels, --max-bytes)");
    const uint64_t total = rowBytes * h;

    Decoded decoded = decode_stream(found.stream, total);
    uint64_t available = std::min<uint64_t>(decoded.bytes.size(), total);
    const uint64_t fullLines = available / rowBytes;
    if (available == 0)
        return refuse(decoded.failed ? decoded.error + "; no line could be read"
                                     : "the stream holds no sample data");
    if (available < total) {
        image->partial = true;
        image->partialWhy = (decoded.failed ? decoded.error : std::string("the data ends")) + " after " +
                            std::to_string(fullLines) + " of " + std::to_string(h) + " lines";
    } else if (decoded.failed) {
        image->warnings.push_back(decoded.error + " after the image's last line");
    } else if (!decoded.warning.empty()) {
        image->warnings.push_back("the data decodes with a complaint (" + decoded.warning +
                                  "); the image may be damaged");
    }
    decoded.bytes.resize(static_cast<std::size_t>(total), 0);

    ImageData &data = image->data;
    ImageDictInfo &info = data.info;
    info.colorSpace = space.info;
    info.bitsPerComponent = static_cast<uint16_t>(bits);
    info.components = static_cast<uint16_t>(space.components);
    info.width = w;
    info.height = h;
    if (space.indexed) {
        data.baseSpace = space.base;
        data.lookup = space.lookup;
        if (space.lookupPadded)
            image->warnings.push_back("the Indexed lookup is shorter than hival says; missing entries are black");
    }

    // Masks come first: a colour key compares the raw samples, before Decode.
    QPDFObjectHandle smask = dict.getKey("/SMask");
    QPDFObjectHandle mask = dict.getKey("/Mask");
    if (imageMask) {
        image->alpha = AlphaKind::Stencil;
        facts.mask = "stencil";
    } else if (smask.isStream() || mask.isStream()) {
        attach_mask(smask.isStream() ? smask : mask, smask.isStream(), limits, image);
    } else if (mask.isArray()) {
        std::vector<uint32_t> ranges;
        if (!read_color_key(mask, space.components, static_cast<int>(bits), &ranges)) {
            image->warnings.push_back("colour-key /Mask has " + std::to_string(mask.getArrayNItems()) +
                                      " numbers, " + std::to_string(2 * space.components) +
                                      " expected; key ignored");
        } else {
            image->keyAlpha = color_key_alpha(decoded.bytes.data(), rowBytes, w, h, space.components,
                                              static_cast<int>(bits), ranges);
            image->alpha = AlphaKind::ColorKey;
            facts.mask = "color-key";
            // The module hears of the key where it fits its record; the
            // alpha is the host's in every case.
            if (space.components <= 3 && bits <= 8) {
                info.maskKind = MaskKindColorKey;
                uint32_t key = 0;
                for (int k = 0; k < space.components; ++k)
                    key |= ranges[2 * static_cast<std::size_t>(k)] << (16 - 8 * k);
                info.keyColor = key;
            }
        }
    }

    std::string decodeProblem;
    const std::vector<double> decode = read_decode(dict.getKey("/Decode"), space.defaultDecode, &decodeProblem);
    if (!decodeProblem.empty())
        image->warnings.push_back(decodeProblem);
    if (imageMask) {
        // The stencil's Decode is exact in the module: it only inverts.
        info.imageMask = 1;
        info.hasDecode = 1;
        info.decode[0] = decode[0];
        info.decode[1] = decode[1];
    } else if (!decode_is_default(decode, space.defaultDecode)) {
        // Below 8 bits a decoded value seldom falls on one of the depth's
        // levels: such images go to the module at 8 bits.  Indices stay
        // indices.
        const int outBits = bits < 8 && !space.indexed ? 8 : static_cast<int>(bits);
        std::vector<uint8_t> out = apply_decode(decoded.bytes.data(), h, rowBytes, w, space.components,
                                                static_cast<int>(bits), outBits, decode, space.defaultDecode);
        const uint64_t outRowBytes = out.size() / h;
        available = available / rowBytes * outRowBytes + available % rowBytes * outRowBytes / rowBytes;
        rowBytes = outRowBytes;
        info.bitsPerComponent = static_cast<uint16_t>(outBits);
        decoded.bytes = std::move(out);
    }

    data.samples = std::move(decoded.bytes);
    data.availableBytes = available;
    data.lineBytes = static_cast<uint32_t>(rowBytes);
    data.link_indexed();
    image->ok = true;
}

} // namespace

ImageFacts image_facts(const FoundImage &found)
{
    ImageFacts facts;
    facts.page = found.page;
    facts.isInline = found.isInline;
    facts.object = found.isInline ? "inline" : found.objgen.unparse(' ');
    try {
        QPDFObjectHandle dict = QPDFObjectHandle(found.stream).getDict();
        const bool imageMask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
        facts.type = imageMask ? "stencil" : "image";
        integer_key(dict, "/Width", &facts.width);
        integer_key(dict, "/Height", &facts.height);
        long long bits = imageMask ? 1 : 0;
        integer_key(dict, "/BitsPerComponent", &bits);
        facts.bitsPerComponent = static_cast<int>(bits);
        facts.filter = filter_chain(filter_names(dict));
        if (!dict.getKey("/Decode").isNull())
            facts.decode = dict.getKey("/Decode").unparse();
        facts.colorSpace = "-";
        if (!imageMask) {
            MappedSpace space = map_color_space(dict.getKey("/ColorSpace"), found.resources, static_cast<int>(bits));
            facts.colorSpace = space.ok ? space.name : dict.getKey("/ColorSpace").isNull() ? "?" : "unsupported";
            facts.components = space.components;
        }
        if (imageMask)
            facts.mask = "stencil";
        else if (dict.getKey("/SMask").isStream())
            facts.mask = "soft";
        else if (dict.getKey("/Mask").isStream())
            facts.mask = "explicit";
        else if (dict.getKey("/Mask").isArray())
            facts.mask = "color-key";
    } catch (std::exception &) {
    }
    return facts;
}

PreparedImage prepare_image(const FoundImage &found, const Limits &limits)
{
    PreparedImage image;
    image.facts = image_facts(found);
    try {
        prepare(found, limits, &image);
    } catch (std::exception &e) {
        image.ok = false;
        image.error = e.what();
    }
    return image;
}
