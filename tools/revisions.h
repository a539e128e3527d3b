// The images --all-objects adds beyond those drawn: image objects of the
// file that nothing draws, and images that only earlier revisions of an
// incrementally updated file hold.
#ifndef PDFI_TOOLS_REVISIONS_H
#define PDFI_TOOLS_REVISIONS_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf_document.h"

// An earlier revision, open: the file's bytes up to one of its %%EOF marks.
struct Revision {
    int number = 0;                 // from 1, the original file
    std::string bytes;
    std::unique_ptr<QPDF> qpdf;
};

// The image objects of qpdf, by object number: taken before the pages are
// walked, which adds a stream for each inline image.
std::vector<QPDFObjectHandle> image_objects(QPDF &qpdf);

// The images of objects that drawn does not hold and no image uses as its
// /Mask or /SMask; page 0, place NotDrawn.
std::vector<FoundImage> undrawn_images(const std::vector<QPDFObjectHandle> &objects, const std::set<QPDFObjGen> &drawn);

// Images of the earlier revisions of the file at path (data and dictionary)
// that the current revision (its image objects) no longer holds, each once, at the first
// revision holding it; place Revision.  The revisions they come from go to
// keep, which must outlive the images.
std::vector<FoundImage> revision_images(const std::vector<QPDFObjectHandle> &objects, const std::string &path, const std::string &password,
                                        std::vector<std::shared_ptr<Revision>> *keep,
                                        std::vector<std::string> *notes);

#endif
