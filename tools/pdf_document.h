// Reading a PDF file: opening it (repairing what qpdf can repair), and
// finding every raster image its pages draw, in content-stream order:
// image XObjects, images inside form XObjects, inline images; then those
// of the other places an image can be drawn from (tiling patterns, soft-mask
// groups, annotation appearances, Type 3 glyphs) and, when asked, image
// objects that are never drawn or exist only in earlier revisions.
#ifndef PDFI_TOOLS_PDF_DOCUMENT_H
#define PDFI_TOOLS_PDF_DOCUMENT_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "placement.h"

// Where an image is drawn from, in the order images are numbered: every
// image of the pages' content first, as the tool has always numbered them,
// then each later place, so that asking for more places never renumbers
// what was found without them.
enum class Place {
    Content,          // a page's content and the forms it draws
    Pattern,          // a tiling pattern's cell, once per use of the pattern
    SoftMask,         // the group of a soft mask (an ExtGState's /SMask /G)
    Annotation,       // an annotation's normal appearance in its current state
    AnnotationOther,  // its other appearances (--include annotations-all)
    Glyph,            // a Type 3 glyph's procedure (--include glyphs)
    NotDrawn,         // an image object nothing draws (--all-objects)
    Revision          // an image only an earlier revision holds (--all-objects)
};

// page, pattern, soft-mask, annotation, annotation-state, glyph, not-drawn, revision.
const char *place_name(Place place);

struct FoundImage {
    int page = 0;                  // 1-based; 0 for images no page draws
    bool isInline = false;
    QPDFObjGen objgen;             // 0 0 for inline images
    QPDFObjectHandle stream;       // the image (inline images: a stream made from them)
    QPDFObjectHandle resources;    // resources in force where it is drawn (its first placement)
    Place place = Place::Content;  // of its first placement, in numbering order
    int revision = 0;              // Revision: the revision holding it, from 1 (the original file)
    // Inline images: the stream whose decoded data holds them, and the
    // offset of their BI in that data.
    QPDFObjGen container;
    long long offset = -1;
    // Every placement, in drawing order (one per draw under --dedup=draw),
    // and the resources in force at each.
    std::vector<PlacementFacts> placements;
    std::vector<QPDFObjectHandle> placementResources;
};

enum class Dedup { Object, Draw };

// What the search looks for beyond the pages' content.
struct FindOptions {
    Dedup dedup = Dedup::Object;
    bool annotationsAll = false;   // every appearance of every annotation, not only the one shown
    bool glyphs = false;           // Type 3 glyph procedures
    bool allObjects = false;       // image objects never drawn, and those of earlier revisions
};

class PdfDocument {
public:
    // Opens path; false with a message when it is not a PDF qpdf can read.
    bool open(const std::string &path, const std::string &password, std::string *error);

    int page_count() const { return static_cast<int>(pages_.size()); }

    // Images of the pages in the selection (every page when it is empty),
    // in page and drawing order.  Problems that do not stop the search
    // (a broken content stream, a form that draws itself) go to notes.
    std::vector<FoundImage> find_images(const std::set<int> &pages, Dedup dedup,
                                        std::vector<std::string> *notes);
    // The same with every place options asks for, numbered by Place.
    std::vector<FoundImage> find_images(const std::set<int> &pages, const FindOptions &options,
                                        std::vector<std::string> *notes);

    QPDF &qpdf() { return *qpdf_; }

private:
    std::unique_ptr<QPDF> qpdf_;
    std::vector<QPDFObjectHandle> pages_;
    std::string path_, password_;
    // Earlier revisions opened for --all-objects: their images' handles
    // must live until the images are planned.
    std::vector<std::shared_ptr<struct Revision>> revisions_;
};

// Long names for the abbreviations inline images may use, for keys and
// for the name values of /ColorSpace and /Filter.
QPDFObjectHandle expand_inline_dictionary(const std::vector<QPDFObjectHandle> &keysAndValues);

#endif
