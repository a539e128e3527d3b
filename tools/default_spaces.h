// Default colour spaces: /DefaultGray, /DefaultRGB and /DefaultCMYK in the
// resources in force where an image is drawn stand for the device space
// of the same name, as a PDF reader paints it.
#ifndef PDFI_TOOLS_DEFAULT_SPACES_H
#define PDFI_TOOLS_DEFAULT_SPACES_H

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

// The space an image's /ColorSpace (space) is painted in under resources:
// the Default space for a device space when the resources name one with
// as many components, else space itself.  remark says which replaced
// which, or why a Default space was passed over; empty when none applies.
QPDFObjectHandle apply_default_space(QPDFObjectHandle space, QPDFObjectHandle resources, std::string *remark);

// The name of the Default space that would replace space under resources
// ("/DefaultRGB"), or empty: for comparing placements.
std::string default_space_key(QPDFObjectHandle space, QPDFObjectHandle resources);

#endif
