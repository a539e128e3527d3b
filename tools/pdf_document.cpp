/*
 * Opens a PDF through qpdf and collects the images its pages draw. open() has to succeed before
 * find_images() is called, because it creates the qpdf_ object and fills the page list that the
 * search reads. find_images() numbers the pages, hands the selected ones to walk_pages(), and on
 * request appends image objects that no page draws and those from earlier revisions. Separately,
 * expand_inline_dictionary() turns the short names of inline images into the long ones, so that
 * later code can read both sorts of image alike.
 */
#include "pdf_document.h"

#include <filesystem>
#include <fstream>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>

#include "content_walk.h"
#include "revisions.h"

namespace {

const std::map<std::string, std::string> &inline_keys()
{
    static const std::map<std::string, std::string> keys = {
        {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"},
        {"/DP", "/DecodeParms"},       {"/F", "/Filter"},      {"/H", "/Height"},
        {"/IM", "/ImageMask"},         {"/I", "/Interpolate"}, {"/W", "/Width"},
        {"/L", "/Length"}};
    return keys;
}

const std::map<std::string, std::string> &inline_values()
{
    static const std::map<std::string, std::string> values = {
        {"/G", "/DeviceGray"},  {"/RGB", "/DeviceRGB"},     {"/CMYK", "/DeviceCMYK"},
        {"/I", "/Indexed"},     {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},
        {"/LZW", "/LZWDecode"}, {"/Fl", "/FlateDecode"},    {"/RL", "/RunLengthDecode"},
        {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
    return values;
}

// Names without an entry in the table come back unchanged, so long names and resource names pass
// through. Arrays are rebuilt item by item: [/I /RGB 1 <...>] becomes [/Indexed /DeviceRGB 1
// <...>], with the number and the string kept as they are.
QPDFObjectHandle expand_value(QPDFObjectHandle value)
{
    if (value.isName()) {
        auto it = inline_values().find(value.getName());
        return it != inline_values().end() ? QPDFObjectHandle::newName(it->second) : value;
    }
    if (value.isArray()) {
        // Filter arrays and the family name of [/I base hival lookup].
        QPDFObjectHandle copy = QPDFObjectHandle::newArray();
        for (auto &item : value.getArrayAsVector())
            copy.appendItem(expand_value(item));
        return copy;
    }
    return value;
}

} // namespace

QPDFObjectHandle expand_inline_dictionary(const std::vector<QPDFObjectHandle> &keysAndValues)
{
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    // The bound i + 1 drops a last key that has no value. A pair whose key is not a name is
    // skipped as a pair, so the pairs after it stay aligned.
    for (std::size_t i = 0; i + 1 < keysAndValues.size(); i += 2) {
        QPDFObjectHandle key = keysAndValues[i];
        if (!key.isName())
            continue;
        auto it = inline_keys().find(key.getName());
        const std::string name = it != inline_keys().end() ? it->second : key.getName();
        QPDFObjectHandle value = keysAndValues[i + 1];
        // Only names that stand for filters or colour spaces are expanded;
        // /I as a key means Interpolate, as a value Indexed.
        if (name == "/ColorSpace" || name == "/Filter")
            value = expand_value(value);
        // When a key occurs twice, in its short or its long form, the later value replaces the
        // earlier one.
        dict.replaceKey(name, value);
    }
    return dict;
}

bool PdfDocument::open(const std::string &path, const std::string &password, std::string *error)
{
    // A PDF says so in its first 1024 bytes; anything else is named for what
    // it is rather than by the parser's complaint about a missing trailer.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = "a folder, not a PDF file";
        return false;
    }
    // A file that cannot be opened here skips these checks and goes on to processFile(), whose
    // exception supplies the message.
    if (std::ifstream file{path, std::ios::binary}) {
        char head[1024];
        file.read(head, sizeof head);
        // gcount() is needed because a file shorter than the buffer fills only part of it; the
        // rest of head is uninitialized.
        const std::string start(head, static_cast<std::size_t>(file.gcount()));
        if (start.empty()) {
            *error = "an empty file, not a PDF";
            return false;
        }
        if (start.find("%PDF-") == std::string::npos) {
            *error = "not a PDF file (no %PDF- header)";
            return false;
        }
    }
    path_ = path;
    password_ = password;
    qpdf_ = std::make_unique<QPDF>();
    qpdf_->setSuppressWarnings(true);
    qpdf_->setAttemptRecovery(true);
    try {
        qpdf_->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        QPDFPageDocumentHelper helper(*qpdf_);
        pages_.clear();
        for (auto &page : helper.getAllPages())
            pages_.push_back(page.getObjectHandle());
    } catch (QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            *error = password.empty() ? "encrypted, and the password is not empty (use --password)"
                                      : "the password is wrong";
        else
            *error = e.getMessageDetail().empty() ? e.what() : e.getMessageDetail();
        return false;
    } catch (std::exception &e) {
        *error = e.what();
        return false;
    }
    return true;
}

std::vector<FoundImage> PdfDocument::find_images(const std::set<int> &pages, Dedup dedup,
                                                 std::vector<std::string> *notes)
{
    FindOptions options;
    options.dedup = dedup;
    return find_images(pages, options, notes);
}

std::vector<FoundImage> PdfDocument::find_images(const std::set<int> &pages, const FindOptions &options,
                                                 std::vector<std::string> *notes)
{
    std::vector<PageToWalk> selected, all;
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        const int number = static_cast<int>(index) + 1;
        all.push_back({number, pages_[index]});
        if (pages.empty() || pages.count(number) != 0)
            selected.push_back(all.back());
    }
    std::vector<QPDFObjectHandle> objects;
    // A failure to list the objects becomes a note, and the images drawn on the pages are still
    // returned.
    if (options.allObjects) {
        try {
            objects = image_objects(*qpdf_);
        } catch (std::exception &e) {
            notes->push_back(std::string("objects: ") + e.what());
        }
    }
    std::vector<FoundImage> found = walk_pages(*qpdf_, selected, options, notes);
    if (!options.allObjects)
        return found;
    // What no page draws from any place, whatever was asked for.
    std::set<QPDFObjGen> drawn;
    // This second walk covers all pages and all places, so an image drawn only on an unselected
    // page, or only in a glyph, is not reported as undrawn. Its notes are discarded, since the
    // first walk has already reported those for the selection.
    FindOptions everything = options;
    everything.annotationsAll = everything.glyphs = true;
    std::vector<std::string> ignored;
    // Inline images have no object number of their own (0 0), so they cannot be matched against
    // the object list.
    for (const FoundImage &image : walk_pages(*qpdf_, all, everything, &ignored))
        if (!image.isInline)
            drawn.insert(image.objgen);
    try {
        for (FoundImage &image : undrawn_images(objects, drawn))
            found.push_back(std::move(image));
    } catch (std::exception &e) {
        notes->push_back(std::string("objects: ") + e.what());
    }
    for (FoundImage &image : revision_images(objects, path_, password_, &revisions_, notes))
        found.push_back(std::move(image));
    return found;
}
