// Reading a PDF file: opening it (repairing what qpdf can repair), and
// finding every raster image its pages draw, in content-stream order:
// image XObjects, images inside form XObjects, inline images.
#ifndef PDFI_TOOLS_PDF_DOCUMENT_H
#define PDFI_TOOLS_PDF_DOCUMENT_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <set>
#include <string>
#include <vector>

struct FoundImage {
    int page = 0;                  // 1-based
    bool isInline = false;
    QPDFObjGen objgen;             // 0 0 for inline images
    QPDFObjectHandle stream;       // the image (inline images: a stream made from them)
    QPDFObjectHandle resources;    // resources in force where it is drawn
};

enum class Dedup { Object, Draw };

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

    QPDF &qpdf() { return *qpdf_; }

private:
    std::unique_ptr<QPDF> qpdf_;
    std::vector<QPDFObjectHandle> pages_;
};

// Long names for the abbreviations inline images may use, for keys and
// for the name values of /ColorSpace and /Filter.
QPDFObjectHandle expand_inline_dictionary(const std::vector<QPDFObjectHandle> &keysAndValues);

#endif
