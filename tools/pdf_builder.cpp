/*
 * Builds a PDF in memory with qpdf and turns it into bytes or a file. object, stream and image add
 * indirect objects to the one document in qpdf_; page draws images on a new page by way of
 * page_with_content, and bytes writes out what has been gathered so far. Handles passed to page
 * should come from the same builder, since they are written into its resources as references.
 */
#include "pdf_builder.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>

#include "hex.h"

namespace {

std::string deflate(const std::vector<uint8_t> &data)
{
    // The buffer is declared first because flate writes into it. finish pushes out the last
    // compressed bytes and has to come before the buffer is fetched.
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(data.data(), data.size());
    flate.finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char *>(result->getBuffer()), result->getSize());
}

} // namespace

std::string hex_string(const std::vector<uint8_t> &bytes)
{
    return "<" + hex_of(std::string(bytes.begin(), bytes.end())) + ">";
}

PdfBuilder::PdfBuilder()
{
    qpdf_.emptyPDF();
}

QPDFObjectHandle PdfBuilder::object(const std::string &syntax)
{
    return qpdf_.makeIndirectObject(QPDFObjectHandle::parse(&qpdf_, syntax));
}

// dict may name filters that data is already encoded with; flate adds one more layer of
// compression around them.
QPDFObjectHandle PdfBuilder::stream(const std::string &dict, const std::vector<uint8_t> &data, bool flate)
{
    QPDFObjectHandle s = qpdf_.newStream();
    QPDFObjectHandle d = QPDFObjectHandle::parse(&qpdf_, dict);
    QPDFObjectHandle filter = d.getKey("/Filter");
    QPDFObjectHandle parms = d.getKey("/DecodeParms");
    if (flate) {
        // Readers undo filters from first to last, so the outer layer goes in front: /DCTDecode
        // becomes [/FlateDecode /DCTDecode]. With no filter in dict, the chain of one is reduced
        // to a plain name.
        QPDFObjectHandle chain = QPDFObjectHandle::newArray();
        chain.appendItem(QPDFObjectHandle::newName("/FlateDecode"));
        if (filter.isName())
            chain.appendItem(filter);
        else if (filter.isArray())
            for (auto &f : filter.getArrayAsVector())
                chain.appendItem(f);
        filter = chain.getArrayNItems() == 1 ? chain.getArrayItem(0) : chain;
        if (!parms.isNull()) {
            QPDFObjectHandle parmChain = QPDFObjectHandle::newArray();
            // The null stands for the added FlateDecode, so that a single filter's parameters stay
            // in line with it.
            parmChain.appendItem(QPDFObjectHandle::newNull());
            parmChain.appendItem(parms);
            parms = parmChain;
        }
        s.replaceStreamData(deflate(data), filter, parms);
    } else {
        s.replaceStreamData(std::string(data.begin(), data.end()), filter, parms);
    }
    // replaceStreamData has already set these three keys to fit the stored data; copying them from
    // dict would undo that.
    for (const std::string &key : d.getKeys())
        if (key != "/Filter" && key != "/DecodeParms" && key != "/Length")
            s.getDict().replaceKey(key, d.getKey(key));
    return s;
}

QPDFObjectHandle PdfBuilder::image(const std::string &dict, const std::vector<uint8_t> &samples, bool flate)
{
    QPDFObjectHandle s = stream(dict, samples, flate);
    // Set after stream has copied dict, so these values win over any given there.
    s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    return s;
}

void PdfBuilder::page(const std::vector<QPDFObjectHandle> &images, const std::string &extraContent,
                      const std::string &extraResources)
{
    std::string content;
    std::string xobjects;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string name = "/Im" + std::to_string(i);
        // Each image is scaled to 64 x 64 points in a 72-point step: the first starts at x = 4,
        // the second at 76. Eight fit across the 612-point page; a ninth would start at 580 and
        // run over the edge.
        content += "q 64 0 0 64 " + std::to_string(72 * i + 4) + " 4 cm " + name + " Do Q\n";
        xobjects += name + " " + QPDFObjectHandle(images[i]).unparse() + " ";
    }
    // extraContent is drawn after the images. extraResources lands inside the resource dictionary,
    // so it is given as bare keys and values without its own brackets.
    page_with_content(content + extraContent, "<< /XObject << " + xobjects + ">> " + extraResources + " >>");
}

void PdfBuilder::page_with_content(const std::string &content, const std::string &resources)
{
    QPDFObjectHandle contents = qpdf_.newStream(content);
    QPDFObjectHandle page = QPDFObjectHandle::parse(
        &qpdf_, "<< /Type /Page /MediaBox [0 0 612 144] >>");
    page.replaceKey("/Contents", contents);
    page.replaceKey("/Resources", QPDFObjectHandle::parse(&qpdf_, resources));
    // The false adds the page at the end, so pages keep the order of the calls.
    QPDFPageDocumentHelper(qpdf_).addPage(QPDFPageObjectHelper(qpdf_.makeIndirectObject(page)), false);
}

// One non-empty password is enough to encrypt the output.
std::string PdfBuilder::bytes(const std::string &userPassword, const std::string &ownerPassword)
{
    QPDFWriter writer(qpdf_);
    writer.setOutputMemory();
    if (!userPassword.empty() || !ownerPassword.empty())
        writer.setR6EncryptionParameters(userPassword.c_str(), ownerPassword.c_str(), true, true, true, true, true,
                                         true, qpdf_r3p_full, true);
    // Together with the decode level below, this leaves stream data and filters as stream() stored
    // them, rather than having the writer recompress them.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    // The same input gives the same bytes (encryption brings its own ID).
    if (userPassword.empty() && ownerPassword.empty())
        writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

bool PdfBuilder::write(const std::string &path)
{
    const std::string data = bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A path that cannot be opened leaves out failed, so the write does nothing and the result is
    // false.
    return static_cast<bool>(out);
}
