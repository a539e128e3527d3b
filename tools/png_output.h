// What the module delivered, as a PNG: by the header's flags RGB, gray or
// palette at the delivered depth, with the image's alpha where it has one;
// stencils black where painted and transparent elsewhere.
#ifndef PDFI_TOOLS_PNG_OUTPUT_H
#define PDFI_TOOLS_PNG_OUTPUT_H

#include <string>

#include "bitmap_assembler.h"
#include "image_mapping.h"
#include "png_file.h"

bool compose_png(const AssembledBitmap &bitmap, const PreparedImage &image, PngImage *png,
                 std::string *error);

#endif
