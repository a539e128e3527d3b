// A small PDF generator of our own, written with qpdf: image XObjects from
// raw samples (optionally Flate-compressed), pages that draw them, inline
// images and forms.  The tests and the bundled example are made with it.
#ifndef PDFI_TOOLS_PDF_BUILDER_H
#define PDFI_TOOLS_PDF_BUILDER_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

class PdfBuilder {
public:
    PdfBuilder();

    QPDF &qpdf() { return qpdf_; }

    // An indirect object from PDF syntax ("<< /N 3 >>", "[/Indexed /DeviceRGB 1 <00ff00ffffff>]");
    // earlier objects are named by their unparse() ("5 0 R").
    QPDFObjectHandle object(const std::string &syntax);

    // A stream with the given dictionary (PDF syntax) and data; flate
    // compresses the data and adds /FlateDecode in front of any /Filter.
    QPDFObjectHandle stream(const std::string &dict, const std::vector<uint8_t> &data, bool flate);

    // An image XObject: dict holds /Width, /Height, /ColorSpace, ... (the
    // /Type and /Subtype are added).
    QPDFObjectHandle image(const std::string &dict, const std::vector<uint8_t> &samples, bool flate = true);

    // A page drawing each image once, side by side; extraContent is added
    // to the content stream and extraResources to the resources dictionary.
    void page(const std::vector<QPDFObjectHandle> &images, const std::string &extraContent = "",
              const std::string &extraResources = "");

    // A page with this content stream and resources dictionary (PDF syntax).
    void page_with_content(const std::string &content, const std::string &resources);

    // The file's bytes; with a user password, encrypted (AES-256).
    std::string bytes(const std::string &userPassword = "", const std::string &ownerPassword = "");
    bool write(const std::string &path);

private:
    QPDF qpdf_;
};

// Bytes of a string of PDF syntax in hex, for inline data and lookups.
std::string hex_string(const std::vector<uint8_t> &bytes);

#endif
