#include "pdf_document.h"

#include <fstream>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>

namespace {

// Forms deeper than this are not entered: a loop or an absurd nesting.
constexpr int MaxFormDepth = 32;
// Draws recorded per file before the search stops: a small file whose forms
// draw each other many times over could otherwise list billions.
constexpr std::size_t MaxDrawsPerFile = 1000000;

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

// Collects what the content of one page or form draws.
class ContentWalker : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentWalker(QPDF &qpdf, int page, QPDFObjectHandle resources, Dedup dedup,
                  std::vector<FoundImage> *found, std::set<QPDFObjGen> *seen,
                  std::vector<QPDFObjGen> *formStack, std::vector<std::string> *notes)
        : qpdf_(qpdf), page_(page), resources_(resources), dedup_(dedup), found_(found), seen_(seen),
          formStack_(formStack), notes_(notes)
    {
    }

    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isOperator()) {
            const std::string op = object.getOperatorValue();
            if (op == "BI") {
                inInlineImage_ = true;
                inlineDict_.clear();
            } else if (op == "EI") {
                inInlineImage_ = false;
            } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
                draw(operands_.back());
            }
            if (op != "ID")
                operands_.clear();
            return;
        }
        if (object.isInlineImage()) {
            addInline(object.getInlineImageValue());
            inInlineImage_ = false;
            return;
        }
        if (inInlineImage_)
            inlineDict_.push_back(object);
        else
            operands_.push_back(object);
    }

    void handleEOF() override {}

private:
    bool full() const { return found_->size() >= MaxDrawsPerFile; }

    void draw(QPDFObjectHandle nameObject)
    {
        const std::string name = nameObject.getName();
        if (full() || !resources_.isDictionary())
            return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (!xobject.isStream())
            return;
        QPDFObjectHandle dict = xobject.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Image") {
            const QPDFObjGen og = xobject.getObjGen();
            if (dedup_ == Dedup::Object && !seen_->insert(og).second)
                return;
            FoundImage image;
            image.page = page_;
            image.objgen = og;
            image.stream = xobject;
            image.resources = resources_;
            found_->push_back(image);
        } else if (subtype.isName() && subtype.getName() == "/Form") {
            enterForm(xobject, nameObject.unparse());
        }
    }

    // spelled: the form's resource name as PDF syntax spells it, for notes.
    void enterForm(QPDFObjectHandle form, const std::string &spelled)
    {
        const QPDFObjGen og = form.getObjGen();
        for (const QPDFObjGen &open : *formStack_) {
            if (open == og) {
                notes_->push_back("page " + std::to_string(page_) + ": form " + og.unparse(' ') +
                                  " R (" + spelled + ") draws itself; not entered again");
                return;
            }
        }
        if (static_cast<int>(formStack_->size()) >= MaxFormDepth) {
            notes_->push_back("page " + std::to_string(page_) + ": forms nested deeper than " +
                              std::to_string(MaxFormDepth) + "; form " + og.unparse(' ') +
                              " R not entered");
            return;
        }
        QPDFObjectHandle resources = form.getDict().getKey("/Resources");
        if (!resources.isDictionary())
            resources = resources_;
        formStack_->push_back(og);
        ContentWalker inner(qpdf_, page_, resources, dedup_, found_, seen_, formStack_, notes_);
        try {
            form.parseAsContents(&inner);
        } catch (std::exception &e) {
            notes_->push_back("page " + std::to_string(page_) + ": form " + og.unparse(' ') +
                              " R: " + e.what());
        }
        formStack_->pop_back();
    }

    void addInline(const std::string &data)
    {
        if (full())
            return;
        FoundImage image;
        image.page = page_;
        image.isInline = true;
        image.stream = qpdf_.newStream(data);
        QPDFObjectHandle dict = expand_inline_dictionary(inlineDict_);
        dict.removeKey("/Length");
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        // The stream holds the bytes as they stand; its /Filter, set here,
        // decodes them like any image stream's.
        for (const std::string &key : dict.getKeys())
            image.stream.getDict().replaceKey(key, dict.getKey(key));
        image.resources = resources_;
        found_->push_back(image);
    }

    QPDF &qpdf_;
    int page_;
    QPDFObjectHandle resources_;
    Dedup dedup_;
    std::vector<FoundImage> *found_;
    std::set<QPDFObjGen> *seen_;
    std::vector<QPDFObjGen> *formStack_;
    std::vector<std::string> *notes_;
    std::vector<QPDFObjectHandle> operands_;
    std::vector<QPDFObjectHandle> inlineDict_;
    bool inInlineImage_ = false;
};

} // namespace

QPDFObjectHandle expand_inline_dictionary(const std::vector<QPDFObjectHandle> &keysAndValues)
{
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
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
        dict.replaceKey(name, value);
    }
    return dict;
}

bool PdfDocument::open(const std::string &path, const std::string &password, std::string *error)
{
    // A PDF says so in its first 1024 bytes; anything else is named for what
    // it is rather than by the parser's complaint about a missing trailer.
    if (std::ifstream file{path, std::ios::binary}) {
        char head[1024];
        file.read(head, sizeof head);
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
    std::vector<FoundImage> found;
    std::set<QPDFObjGen> seen;
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        const int number = static_cast<int>(index) + 1;
        if (!pages.empty() && pages.count(number) == 0)
            continue;
        QPDFPageObjectHelper page(pages_[index]);
        std::vector<QPDFObjGen> formStack;
        try {
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            ContentWalker walker(*qpdf_, number, resources, dedup, &found, &seen, &formStack, notes);
            page.parseContents(&walker);
        } catch (std::exception &e) {
            notes->push_back("page " + std::to_string(number) + ": content stream: " + e.what());
        }
    }
    return found;
}
