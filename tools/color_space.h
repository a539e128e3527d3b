// Mapping a PDF colour space onto the module's colour-space record:
// device, CIE-based, ICC-based and Indexed spaces, by name through the
// resources, with /Alternate where an ICC profile's space is unusable.
#ifndef PDFI_TOOLS_COLOR_SPACE_H
#define PDFI_TOOLS_COLOR_SPACE_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdfi.h"
#include "tint_transform.h"

struct MappedSpace {
    bool ok = false;
    bool unsupported = false;     // a valid space the tool cannot render (vs. a broken one)
    std::string error;            // why not, when !ok
    std::string name;             // for listings: DeviceRGB, Indexed(DeviceCMYK,255), ICCBased(3)
    ColorSpaceInfo info{};        // the image's record
    int components = 0;           // colour components of one sample in the PDF
    // The Decode array that leaves samples as they are: [0 1] per component,
    // Lab's L* and a*, b* ranges, an ICC profile's /Range, [0 2^bpc-1] for Indexed.
    std::vector<double> defaultDecode;
    // Indexed only.
    bool indexed = false;
    int hival = 0;
    ColorSpaceInfo base{};
    int baseComponents = 0;
    std::vector<uint8_t> lookup;  // (hival + 1) x baseComponents bytes
    bool lookupPadded = false;    // the PDF's lookup was shorter and got zeros
    // ICCBased (an Indexed space: its base): the profile stream's decoded
    // bytes, or why they could not be read; both empty for other spaces.
    std::string iccProfile;
    std::string iccProblem;
    // Separation and DeviceN (an Indexed space over one: its palette is
    // converted already): info and the ICC profile are the alternate's,
    // or DeviceGray's for a gray plate; tint turns the samples into them.
    std::shared_ptr<const TintTransform> tint;
    std::string tintProblem;      // why the tint is shown as a gray plate
    bool paintsNothing = false;   // every colorant is /None
};

// Profiles past this many bytes are not read (the largest real ones hold
// a few MB of lookup tables).
constexpr uint64_t MaxIccProfileBytes = uint64_t{32} << 20;

// space: the image's /ColorSpace; resources: where names are looked up;
// bitsPerComponent: for the Indexed default Decode.
MappedSpace map_color_space(QPDFObjectHandle space, QPDFObjectHandle resources, int bitsPerComponent);

// The spaces image data may name for itself (a JPX image without a
// /ColorSpace): DeviceGray, DeviceRGB or DeviceCMYK by their count of 1,
// 3 or 4 components; an ICC profile as ICCBased with that /N.
MappedSpace device_space(int components);
MappedSpace icc_space_of(int components);

// The bytes of a string, or of a stream decoded, at most keep of them;
// false with why not.
bool stream_or_string_bytes(QPDFObjectHandle object, uint64_t keep, std::string *bytes, std::string *why);

#endif
