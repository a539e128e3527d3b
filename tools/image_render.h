// One planned image rendered away from its document: its rows decoded as
// the module asks for them, Decode and a colour key applied row by row,
// its mask decoded into the one buffer the module reads, each output line
// written to its PNG as it comes.
#ifndef PDFI_TOOLS_IMAGE_RENDER_H
#define PDFI_TOOLS_IMAGE_RENDER_H

#include <string>

#include "image_mapping.h"
#include "listing.h"
#include "module_loader.h"

// Renders plan through the module into the PNG file at path; with an empty
// path nothing is written (a listing) and the outcome is the same.  name:
// the output's name for the report, unless the image is refused before
// it is rendered (its data holds no line).
ImageReport render_image(const PdfiModule &module, ImagePlan &plan, const std::string &path,
                         const std::string &name);

#endif
