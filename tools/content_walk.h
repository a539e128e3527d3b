// Walking what pages draw: content streams with the graphics state that
// matters for images (the transformation matrix, the font), the forms,
// tiling patterns, soft-mask groups and Type 3 glyphs they reach, and
// annotation appearances; every image met becomes a placement of a found
// image, deduplicated and numbered by place.
#ifndef PDFI_TOOLS_CONTENT_WALK_H
#define PDFI_TOOLS_CONTENT_WALK_H

#include <string>
#include <vector>

#include "pdf_document.h"

struct PageToWalk {
    int number = 0;                 // 1-based
    QPDFObjectHandle page;
};

// The crop box (the media box without one), /Rotate and /UserUnit of page.
PageGeometry page_geometry(QPDFObjectHandle page);

// Every image the pages draw from the places options asks for, numbered:
// the pages' content in drawing order first, then each later Place in
// turn, each in the order of its first placement.  Problems that do not
// stop the search go to notes.
std::vector<FoundImage> walk_pages(QPDF &qpdf, const std::vector<PageToWalk> &pages, const FindOptions &options,
                                   std::vector<std::string> *notes);

#endif
