/*
 * Finds whether a device colour space is to be replaced by the Default space of the resources
 * around it. device_of resolves the image's space to a table entry, named_space fetches that
 * entry's Default space, and apply_default_space accepts it only after map_color_space has checked
 * it. default_space_key follows the same lookup but returns text, so two sets of resources can be
 * compared without mapping anything.
 */
#include "default_spaces.h"

#include "color_space.h"

namespace {

struct DeviceSpace {
    const char *device;
    const char *defaultName;
    int components;
};

const DeviceSpace DeviceSpaces[] = {
    {"/DeviceGray", "/DefaultGray", 1}, {"/DeviceRGB", "/DefaultRGB", 3}, {"/DeviceCMYK", "/DefaultCMYK", 4}};

QPDFObjectHandle named_space(QPDFObjectHandle resources, const std::string &name)
{
    if (!resources.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
    return spaces.isDictionary() ? spaces.getKey(name) : QPDFObjectHandle::newNull();
}

// The device space space stands for, directly or through a resource name
// (an inline image's /CS /CS0), or null.
const DeviceSpace *device_of(QPDFObjectHandle space, QPDFObjectHandle resources)
{
    // Two steps allow one resource name in between: /CS0 is looked up first, and the /DeviceRGB it
    // gives matches in the second. The bound also ends the search when names point to each other.
    for (int step = 0; step < 2 && space.isName(); ++step) {
        for (const DeviceSpace &d : DeviceSpaces)
            if (space.getName() == d.device)
                return &d;
        space = named_space(resources, space.getName());
    }
    return nullptr;
}

bool is_device(QPDFObjectHandle space)
{
    for (const DeviceSpace &d : DeviceSpaces)
        if (space.isName() && space.getName() == d.device)
            return true;
    return false;
}

} // namespace

std::string default_space_key(QPDFObjectHandle space, QPDFObjectHandle resources)
{
    const DeviceSpace *device = device_of(space, resources);
    if (device == nullptr)
        return "";
    QPDFObjectHandle replacement = named_space(resources, device->defaultName);
    if (replacement.isNull() || is_device(replacement))
        return "";
    // An indirect space is told by its object, as in /DefaultRGB 12 0 R, so resources sharing that
    // object give equal keys; a direct one is told by its contents.
    return std::string(device->defaultName) + " " +
           (replacement.isIndirect() ? replacement.getObjGen().unparse(' ') + " R" : replacement.unparse());
}

QPDFObjectHandle apply_default_space(QPDFObjectHandle space, QPDFObjectHandle resources, std::string *remark)
{
    remark->clear();
    const DeviceSpace *device = device_of(space, resources);
    if (device == nullptr)
        return space;
    QPDFObjectHandle replacement = named_space(resources, device->defaultName);
    if (replacement.isNull())
        return space;
    const std::string deviceName = std::string(device->device).substr(1);
    // A Default space that is itself a device space changes nothing (and
    // must not be looked up again).
    if (is_device(replacement))
        return space;
    const MappedSpace mapped = map_color_space(replacement, resources, 8);
    const std::string what = std::string(device->defaultName) +
                             (replacement.isIndirect() ? " (" + replacement.getObjGen().unparse(' ') + " R)" : "");
    // The samples are laid out for the device space, so a Default space for DeviceRGB must also
    // take three components; an indexed one would read them as palette positions.
    if (!mapped.ok || mapped.components != device->components || mapped.indexed) {
        *remark = what + " passed over (" +
                  (mapped.ok ? std::to_string(mapped.components) + " components, not " +
                                   std::to_string(device->components)
                             : mapped.error) +
                  "); " + deviceName + " kept";
        return space;
    }
    *remark = "colour space " + mapped.name + " from " + what + " in place of " + deviceName;
    return replacement;
}
