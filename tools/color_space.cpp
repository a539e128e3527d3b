/*
 * Turns a PDF colour space object into a MappedSpace record, recursing where one space is built on
 * another. map_space tells names from arrays and picks a builder by family; Indexed, Separation,
 * DeviceN and the ICC fallback call back into map_space for their base or alternate, one level
 * deeper. A failure travels as a record with ok false and a text, which an Indexed or tint space
 * puts behind its own name. map_color_space turns exceptions into such records too, and nothing is
 * kept between calls.
 */
#include "color_space.h"

#include <qpdf/QPDFExc.hh>

#include "encoded_stream.h"
#include "pdf_function.h"
#include "stream_data.h"

#include <algorithm>
#include <cmath>

namespace {

// Names that lead to names: a loop in the resources ends here.
constexpr int MaxNameDepth = 8;

// ok keeps its default of false, which is what marks the record as failed. Indexed and tint spaces
// hand on the flag of the space they wrap, so an Indexed space over Pattern still counts as
// unsupported and not as broken.
MappedSpace failure(std::string why, bool unsupported = false)
{
    MappedSpace space;
    space.error = std::move(why);
    space.unsupported = unsupported;
    return space;
}

// Also the starting point of the CIE and ICC spaces, which then replace the name, the Decode or
// the union member that their family uses. Three components give the Decode 0 1 0 1 0 1.
MappedSpace device(uint32_t family, const char *name, int components)
{
    MappedSpace space;
    space.ok = true;
    space.name = name;
    space.info.family = family;
    space.components = components;
    for (int i = 0; i < components; ++i) {
        space.defaultDecode.push_back(0.0);
        space.defaultDecode.push_back(1.0);
    }
    return space;
}

// Fills out with n numbers of the array at key, or the defaults; false when
// the key holds something that is not such an array.
bool numbers(QPDFObjectHandle dict, const char *key, std::size_t n, const double *defaults, double *out)
{
    // Something that is no dictionary counts as one without the key, so a bare [/CalRGB] gets the
    // defaults.
    QPDFObjectHandle array = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    if (array.isNull()) {
        std::copy(defaults, defaults + n, out);
        return true;
    }
    // A wrong length is an error for the caller to judge and does not bring in the defaults: a
    // /Matrix of 8 numbers fails its CalRGB space.
    if (!array.isArray() || static_cast<std::size_t>(array.getArrayNItems()) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Entries are written as they are read, so a bad third one leaves the first two changed.
        // Callers use out after a true result alone.
        double value = 0;
        if (!array.getArrayItem(static_cast<int>(i)).getValueAsNumber(value) || !std::isfinite(value))
            return false;
        out[i] = value;
    }
    return true;
}

// The PDF format requires a white point; a file without one gets D65.
const double DefaultWhite[3] = {0.9505, 1.0, 1.089};
const double Zeros[3] = {0, 0, 0};

// A family that is neither CalRGB nor CalGray is built as Lab, so the caller must pass one of the
// three names that map_space checks for.
MappedSpace cie_space(const std::string &family, QPDFObjectHandle dict)
{
    CalibrationInfo cal{};
    const std::string bad = family + " dictionary has a malformed ";
    if (!numbers(dict, "/WhitePoint", 3, DefaultWhite, cal.whitePoint))
        return failure(bad + "/WhitePoint");
    if (!numbers(dict, "/BlackPoint", 3, Zeros, cal.blackPoint))
        return failure(bad + "/BlackPoint");
    MappedSpace space;
    if (family == "/CalRGB") {
        const double gamma[3] = {1, 1, 1};
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (!numbers(dict, "/Gamma", 3, gamma, cal.gamma))
            return failure(bad + "/Gamma");
        if (!numbers(dict, "/Matrix", 9, identity, cal.matrix))
            return failure(bad + "/Matrix");
        space = device(FamilyCalRGB, "CalRGB", 3);
    } else if (family == "/CalGray") {
        // CalGray has a single number as /Gamma where CalRGB has an array, so numbers() does not
        // fit. The 1.0 set beforehand stands when the key is missing.
        QPDFObjectHandle gamma = dict.isDictionary() ? dict.getKey("/Gamma") : QPDFObjectHandle::newNull();
        cal.gamma[0] = 1.0;
        if (!gamma.isNull() && (!gamma.getValueAsNumber(cal.gamma[0]) || !std::isfinite(cal.gamma[0])))
            return failure(bad + "/Gamma");
        space = device(FamilyCalGray, "CalGray", 1);
    } else {
        const double range[4] = {-100, 100, -100, 100};
        double r[4];
        if (!numbers(dict, "/Range", 4, range, r))
            return failure(bad + "/Range");
        // The a* and b* limits go to two places that must agree: the calibration record and the
        // default Decode. Without a /Range the Decode is 0 100 -100 100 -100 100.
        PdfiSetLabRange(&cal, r[0], r[1], r[2], r[3]);
        space = device(FamilyLab, "Lab", 3);
        space.defaultDecode = {0, 100, r[0], r[1], r[2], r[3]};
    }
    // Must come after the branches, since each assigns a whole new record from device(), which
    // would wipe the calibration.
    space.info.u.calibration = cal;
    return space;
}

// Declared ahead because map_space and the builders call each other, and read_profile needs
// lookup_bytes.
MappedSpace map_space(QPDFObjectHandle object, QPDFObjectHandle resources, int bpc, int depth);
bool lookup_bytes(QPDFObjectHandle lookup, uint64_t keep, std::string *bytes, std::string *why);
MappedSpace tint_space(QPDFObjectHandle array, QPDFObjectHandle resources, int depth, bool deviceN);

// The profile's bytes; one longer than the cap is left unread.
void read_profile(QPDFObjectHandle stream, MappedSpace *space)
{
    std::string why;
    // One byte more than the cap is asked for, to tell a profile that just fits from one that is
    // too long: 33554432 bytes are kept, 33554433 are refused.
    if (!lookup_bytes(stream, MaxIccProfileBytes + 1, &space->iccProfile, &why)) {
        space->iccProfile.clear();
        space->iccProblem = "the ICC profile cannot be read (" + why + ")";
    } else if (space->iccProfile.size() > MaxIccProfileBytes) {
        space->iccProfile.clear();
        space->iccProblem = "the ICC profile is larger than " + std::to_string(MaxIccProfileBytes >> 20) + " MiB";
    } else if (space->iccProfile.empty()) {
        space->iccProblem = "the ICC profile stream is empty";
    }
}

// Goes by /N for the component count and does not look into the profile. A profile that cannot be
// read does not fail the space: it stays ok, with the reason in iccProblem.
MappedSpace icc_space(QPDFObjectHandle stream, QPDFObjectHandle resources, int bpc, int depth)
{
    if (!stream.isStream())
        return failure("ICCBased space without a profile stream");
    QPDFObjectHandle dict = stream.getDict();
    long long n = 0;
    const bool haveN = dict.getKey("/N").getValueAsInt(n);
    if (haveN && (n == 1 || n == 3 || n == 4)) {
        MappedSpace space = device(FamilyICCBased, "", static_cast<int>(n));
        space.name = "ICCBased(" + std::to_string(n) + ")";
        space.info.u.iccComponents = static_cast<int16_t>(n);
        // Holds a low and a high value per component, so 2, 6 or 8 numbers by /N. A malformed
        // /Range is passed over here and the 0 to 1 default stays, unlike in the CIE spaces.
        std::vector<double> range(space.defaultDecode);
        if (numbers(dict, "/Range", range.size(), space.defaultDecode.data(), range.data()))
            space.defaultDecode = range;
        read_profile(stream, &space);
        return space;
    }
    // The profile's space is unusable: its alternate stands in.
    QPDFObjectHandle alternate = dict.getKey("/Alternate");
    if (!alternate.isNull()) {
        // The alternate's own record comes back, with its component count and not /N. An /N of 2
        // with /Alternate /DeviceRGB gives three components and the name ICCBased/DeviceRGB.
        MappedSpace space = map_space(alternate, resources, bpc, depth + 1);
        if (space.ok)
            space.name = "ICCBased/" + space.name;
        return space;
    }
    return failure(haveN ? "ICCBased space with /N " + std::to_string(n) + " and no /Alternate"
                         : "ICCBased space without /N and no /Alternate");
}

// The palette's bytes from a string or a stream, at most keep of them;
// false with why not.
bool lookup_bytes(QPDFObjectHandle lookup, uint64_t keep, std::string *bytes, std::string *why)
{
    if (lookup.isString()) {
        *bytes = lookup.getStringValue();
        return true;
    }
    if (!lookup.isStream()) {
        *why = "neither a string nor a stream";
        return false;
    }
    // QPDFExc is caught ahead of std::exception, its base, to report the bare message without the
    // file name and position that what() carries.
    try {
        EncodedData data;
        // Filters are checked before the encoded bytes are fetched. Both failures give the same
        // text, which replaces whatever read_encoded left in why.
        if (!undecodable_filters(lookup).empty() || !read_encoded(lookup, false, &data, why)) {
            *why = "getStreamData called on unfilterable stream";
            return false;
        }
        return decode_whole(data, keep, bytes, why);
    } catch (QPDFExc &e) {
        *why = e.getMessageDetail();
        return false;
    } catch (std::exception &e) {
        *why = e.what();
        return false;
    }
}

// The base is mapped first, because its component count sets how many lookup bytes belong to a
// palette entry.
MappedSpace indexed_space(QPDFObjectHandle array, QPDFObjectHandle resources, int bpc, int depth)
{
    if (array.getArrayNItems() != 4)
        return failure("Indexed space needs 4 entries, has " + std::to_string(array.getArrayNItems()));
    // Palette entries are bytes, so the base is mapped at 8 bits; the image's own depth matters
    // for the indexes.
    MappedSpace base = map_space(array.getArrayItem(1), resources, 8, depth + 1);
    if (!base.ok)
        return failure("Indexed space over " + base.error, base.unsupported);
    if (base.indexed)
        return failure("Indexed space whose base is itself Indexed");
    long long hival = 0;
    // hival is the highest index and not a count, so 0 is valid and means a palette of one entry.
    if (!array.getArrayItem(2).getValueAsInt(hival) || hival < 0)
        return failure("Indexed space with a malformed hival");
    // A palette has at most 256 entries whatever hival says.
    hival = std::min<long long>(hival, 255);
    std::string bytes, why;
    // hival 255 over DeviceCMYK makes 256 x 4 = 1024 bytes.
    const uint64_t keep = static_cast<uint64_t>(hival + 1) * static_cast<uint64_t>(base.components);
    if (!lookup_bytes(array.getArrayItem(3), keep, &bytes, &why))
        return failure("Indexed space without a readable lookup (" + why + ")");

    MappedSpace space;
    space.ok = true;
    space.indexed = true;
    space.hival = static_cast<int>(hival);
    space.base = base.info;
    space.baseComponents = base.components;
    space.components = 1;
    space.info.family = FamilyIndexed;
    space.name = "Indexed(" + base.name + "," + std::to_string(hival) + ")";
    const std::size_t want = static_cast<std::size_t>(hival + 1) * static_cast<std::size_t>(base.components);
    // A short lookup is accepted. With hival 3 over DeviceRGB 12 bytes are wanted; if the file has
    // 10, the last 2 stay zero and lookupPadded is set. Bytes past the wanted size are dropped by
    // the copy below.
    space.lookupPadded = bytes.size() < want;
    space.lookup.assign(want, 0);
    space.iccProfile = base.iccProfile;
    space.iccProblem = base.iccProblem;
    std::copy_n(bytes.begin(), std::min(want, bytes.size()), space.lookup.begin());
    if (base.tint) {
        // The palette's colours through the tint transform, once each.
        std::size_t failed = 0;
        // The result has the transform's output count per entry and no longer base.components, so
        // baseComponents changes with it. space.tint stays null: the samples are indexes and must
        // not go through the transform themselves.
        space.lookup = tint_palette(*base.tint, space.lookup, static_cast<std::size_t>(hival + 1), &failed);
        space.baseComponents = base.tint->outputs;
        // A fault of the transform as a whole takes precedence over the count of failed entries.
        space.tintProblem = base.tintProblem;
        if (failed != 0 && space.tintProblem.empty())
            space.tintProblem = "the tint transform fails on " + std::to_string(failed) + " of the palette's " +
                                std::to_string(hival + 1) + " entries (written as zeros of the alternate space)";
        space.paintsNothing = base.paintsNothing;
    }
    // The cap on hival keeps this at 256 or less, well inside 16 bits.
    space.info.u.indexed.paletteCount = static_cast<uint16_t>(hival + 1);
    // An index is its own sample value: 4 bits give 0 15 and 8 bits give 0 255. The clamp keeps
    // the shift defined when the depth is zero, negative or huge.
    space.defaultDecode = {0.0, static_cast<double>((1 << std::clamp(bpc, 1, 16)) - 1)};
    return space;
}

MappedSpace by_name(QPDFObjectHandle nameObject, QPDFObjectHandle resources, int bpc, int depth)
{
    // Device names, with their short forms, are settled before the resources are looked at, so an
    // entry there under the same name has no effect.
    const std::string name = nameObject.getName();
    if (name == "/DeviceGray" || name == "/G")
        return device(FamilyDeviceGray, "DeviceGray", 1);
    if (name == "/DeviceRGB" || name == "/RGB")
        return device(FamilyDeviceRGB, "DeviceRGB", 3);
    if (name == "/DeviceCMYK" || name == "/CMYK")
        return device(FamilyDeviceCMYK, "DeviceCMYK", 4);
    if (name == "/Pattern")
        return failure("Pattern colour space is not supported for images", true);
    QPDFObjectHandle spaces = resources.isDictionary() ? resources.getKey("/ColorSpace")
                                                       : QPDFObjectHandle::newNull();
    // The definition may be another name, so the depth goes up here; this is what ends a pair of
    // names that refer to each other.
    if (spaces.isDictionary() && spaces.hasKey(name))
        return map_space(spaces.getKey(name), resources, bpc, depth + 1);
    return failure("colour space " + nameObject.unparse() + " is not defined in the resources");
}

// [/Separation name alternate tintTransform] or [/DeviceN names alternate
// tintTransform attributes]: the alternate's record, the samples turned
// into it by the host.  /All is a colorant like any other; a space of
// /None only paints nothing.
MappedSpace tint_space(QPDFObjectHandle array, QPDFObjectHandle resources, int depth, bool deviceN)
{
    const std::string family = deviceN ? "DeviceN" : "Separation";
    const int items = array.getArrayNItems();
    // The fifth entry of a DeviceN space, its attributes, is allowed for in the count but not
    // read.
    if (items < 4 || items > (deviceN ? 5 : 4))
        return failure(family + " space needs " + (deviceN ? "4 or 5" : "4") + " entries, has " +
                       std::to_string(items));
    QPDFObjectHandle names = array.getArrayItem(1);
    std::vector<std::string> colorants;
    // A DeviceN entry that is not a name is stored as an empty string for the check below to find.
    // Real names keep their leading slash, so they cannot be empty.
    if (deviceN && names.isArray()) {
        for (QPDFObjectHandle &name : names.getArrayAsVector())
            colorants.push_back(name.isName() ? name.getName() : "");
    } else if (!deviceN && names.isName()) {
        colorants.push_back(names.getName());
    }
    if (colorants.empty() || std::find(colorants.begin(), colorants.end(), "") != colorants.end())
        return failure(family + " space with malformed colorant names");
    if (colorants.size() > static_cast<std::size_t>(MaxFunctionValues))
        return failure(family + " space of " + std::to_string(colorants.size()) + " colorants, more than " +
                       std::to_string(MaxFunctionValues), true);
    MappedSpace alternate = map_space(array.getArrayItem(2), resources, 8, depth + 1);
    if (!alternate.ok)
        return failure(family + " space over " + alternate.error, alternate.unsupported);
    // The transform's results must be plain components of the alternate, so neither palette
    // indexes nor a second tint may stand there.
    if (alternate.indexed || alternate.tint)
        return failure(family + " space whose alternate is " + (alternate.indexed ? "Indexed" : alternate.name));
    std::string why;
    // A failure here or in make_tint_transform does not end the mapping; the reason left in why is
    // acted on at the end.
    Function function = read_function(array.getArrayItem(3), &why);
    const int n = static_cast<int>(colorants.size());
    // Copied whole for the alternate's info and ICC profile. What describes the samples is then
    // replaced: two colorants over DeviceCMYK have components 2 and the Decode 0 1 0 1, while info
    // still speaks of CMYK.
    MappedSpace space = alternate;
    space.tint = make_tint_transform(std::move(function), n, alternate.components, alternate.defaultDecode, &why);
    space.components = n;
    space.defaultDecode.clear();
    for (int k = 0; k < n; ++k) {
        space.defaultDecode.push_back(0.0);
        space.defaultDecode.push_back(1.0);
    }
    space.name = deviceN ? "DeviceN(" + std::to_string(n) + "," + alternate.name + ")"
                         : "Separation(" + colorants[0].substr(1) + "," + alternate.name + ")";
    space.paintsNothing = std::all_of(colorants.begin(), colorants.end(),
                                      [](const std::string &name) { return name == "/None"; });
    // The space stays ok and becomes a gray plate. info is reset as a whole because the
    // alternate's calibration or component count has no meaning for gray, and its ICC profile must
    // go for the same reason. components stays at the colorant count, since the samples in the
    // file have not changed.
    if (!why.empty()) {
        space.tintProblem = "the tint transform " + why;
        space.info = ColorSpaceInfo{};
        space.info.family = FamilyDeviceGray;
        space.iccProfile.clear();
        space.iccProblem.clear();
    }
    return space;
}

MappedSpace map_space(QPDFObjectHandle object, QPDFObjectHandle resources, int bpc, int depth)
{
    // The depth rises for bases and alternates as well as for names. Levels 0 to 8 are mapped and
    // the next step inward fails.
    if (depth > MaxNameDepth)
        return failure("colour space names refer to each other in a loop");
    if (object.isName())
        return by_name(object, resources, bpc, depth);
    if (!object.isArray() || object.getArrayNItems() < 1 || !object.getArrayItem(0).isName())
        return failure("malformed /ColorSpace");
    const std::string family = object.getArrayItem(0).getName();
    // Null for an array of one entry. cie_space then falls back on its defaults, and icc_space
    // reports a missing profile stream.
    QPDFObjectHandle operand = object.getArrayNItems() > 1 ? object.getArrayItem(1) : QPDFObjectHandle::newNull();
    if (family == "/CalRGB" || family == "/CalGray" || family == "/Lab")
        return cie_space(family, operand);
    if (family == "/ICCBased")
        return icc_space(operand, resources, bpc, depth);
    if (family == "/Indexed" || family == "/I")
        return indexed_space(object, resources, bpc, depth);
    if (family == "/Separation" || family == "/DeviceN")
        return tint_space(object, resources, depth, family == "/DeviceN");
    if (family == "/Pattern")
        return failure("Pattern colour space is not supported", true);
    // [/DeviceRGB] means the same as the bare name. The test stands after the families, so that
    // [/CalRGB] reaches cie_space and is not looked up in the resources.
    if (object.getArrayNItems() == 1)
        return by_name(object.getArrayItem(0), resources, bpc, depth);
    return failure("unknown colour space " + object.getArrayItem(0).unparse());
}

} // namespace

// Depth starts at 0 for each image's space. A thrown std::exception becomes a failed record, so
// callers have just ok to test.
MappedSpace map_color_space(QPDFObjectHandle space, QPDFObjectHandle resources, int bitsPerComponent)
{
    try {
        return map_space(space, resources, bitsPerComponent, 0);
    } catch (std::exception &e) {
        return failure(std::string("colour space: ") + e.what());
    }
}

MappedSpace device_space(int components)
{
    switch (components) {
    case 1: return device(FamilyDeviceGray, "DeviceGray", 1);
    case 3: return device(FamilyDeviceRGB, "DeviceRGB", 3);
    case 4: return device(FamilyDeviceCMYK, "DeviceCMYK", 4);
    default: return failure("no device colour space has " + std::to_string(components) + " components", true);
    }
}

// Gives the same record as icc_space does for a valid /N, but with iccProfile empty and the Decode
// at 0 to 1.
MappedSpace icc_space_of(int components)
{
    if (components != 1 && components != 3 && components != 4)
        return failure("an ICC profile of " + std::to_string(components) + " components is not supported", true);
    MappedSpace space = device(FamilyICCBased, "", components);
    space.name = "ICCBased(" + std::to_string(components) + ")";
    space.info.u.iccComponents = static_cast<int16_t>(components);
    return space;
}

bool stream_or_string_bytes(QPDFObjectHandle object, uint64_t keep, std::string *bytes, std::string *why)
{
    return lookup_bytes(object, keep, bytes, why);
}
