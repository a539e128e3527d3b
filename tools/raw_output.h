// --raw: an image written as its own data (the general filters in front
// removed) where that file shows exactly what the decoded image shows:
// JPEG as .jpg, JPEG 2000 as .jp2 (with the JP2 signature) or .j2k, JBIG2
// as a standalone .jb2 file, CCITT fax data in a .tif.  Every other image,
// and one whose data does not decode cleanly, is rendered to PNG as
// without --raw, and its report says why.
#ifndef PDFI_TOOLS_RAW_OUTPUT_H
#define PDFI_TOOLS_RAW_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ccitt_fax.h"
#include "image_mapping.h"
#include "listing.h"
#include "module_loader.h"

// Whether the plan's data may be written as it stands, and as what.
struct RawChoice {
    bool raw = false;
    std::string extension;      // ".jpg", ".jp2", ".j2k", ".jb2", ".tif"
    std::string why;            // when !raw: why it is decoded instead
};
RawChoice choose_raw(const ImagePlan &plan);

// The JPEG header facts the choice needs.
struct JpegFacts {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int components = 0, precision = 0;
    bool transformed = false;   // what a viewer does with 3 components: YCbCr to RGB
    bool adobe = false;         // an Adobe marker decides the transform
};
JpegFacts read_jpeg_facts(const uint8_t *data, std::size_t size);

// The standalone JBIG2 file of an embedded stream and its globals: file
// header (sequential, one page), the globals' segments, the page's, an
// end of page and an end of file where missing.  False with why when the
// segments cannot be walked (a segment of unknown length among them).
bool jbig2_standalone(const std::vector<uint8_t> &globals, const std::vector<uint8_t> &page,
                      std::vector<uint8_t> *file, std::string *why);

// The TIFF parameters of CCITT data; false with why where TIFF cannot
// express it.
bool ccitt_tiff_expressible(const CcittParams &params, std::string *why);

// Renders one image for the run: as its raw file (name's stem with the
// raw extension) when choose_raw and the checks allow, else as the PNG at
// path through render_image, with a remark saying why.  An empty path
// writes nothing, the outcome the same.
ImageReport render_raw_or_png(const PdfiModule &module, ImagePlan &plan, const std::string &path,
                              const std::string &name);

#endif
