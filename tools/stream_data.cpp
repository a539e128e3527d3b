#include "stream_data.h"

#include <qpdf/QPDF.hh>

namespace {

// A filter's name as PDF syntax spells it (#xx escapes), so that what is
// printed is plain text whatever bytes the name holds.
std::string filter_name(QPDFObjectHandle item)
{
    return item.isName() ? item.unparse() : "?";
}

// Whether qpdf decodes data under this one filter and its parameters: asked
// of a stream of no data made for the question.
bool qpdf_decodes(QPDF &owner, QPDFObjectHandle filter, QPDFObjectHandle parms)
{
    QPDFObjectHandle probe = QPDFObjectHandle::newStream(&owner);
    probe.getDict().replaceKey("/Filter", filter);
    if (!parms.isNull())
        probe.getDict().replaceKey("/DecodeParms", parms);
    return probe.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false);
}

// Why qpdf refuses one filter: the parameters it refuses each on its own,
// else all of them.
std::string refused_parameters(QPDF &owner, QPDFObjectHandle filter, QPDFObjectHandle parms)
{
    std::string named;
    if (parms.isDictionary()) {
        for (const std::string &key : parms.getKeys()) {
            QPDFObjectHandle alone = QPDFObjectHandle::newDictionary();
            alone.replaceKey(key, parms.getKey(key));
            if (!qpdf_decodes(owner, filter, alone))
                named += (named.empty() ? "" : ", ") + QPDFObjectHandle::newName(key).unparse() + " " +
                         parms.getKey(key).unparse();
        }
    }
    return named.empty() ? "/DecodeParms " + parms.unparse() : named;
}

// Filters the tool decodes itself, with their own parameters.
bool own_decoder(const std::string &name)
{
    return name == "/DCTDecode" || name == "/DCT" || name == "/JPXDecode" || name == "/JBIG2Decode" ||
           name == "/CCITTFaxDecode" || name == "/CCF";
}

} // namespace

std::string undecodable_filters(QPDFObjectHandle stream)
{
    if (stream.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false))
        return "";
    QPDFObjectHandle dict = stream.getDict();
    const std::string chain = filter_chain(filter_names(dict));
    QPDF *owner = stream.getOwningQPDF();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (owner == nullptr || (!filter.isName() && !filter.isArray()))
        return chain + " data";
    // One set of parameters per filter, or one for all of them.
    std::vector<QPDFObjectHandle> filters = filter.isArray() ? filter.getArrayAsVector()
                                                             : std::vector<QPDFObjectHandle>{filter};
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() != 0 &&
        static_cast<std::size_t>(parms.getArrayNItems()) != filters.size())
        return chain + " with a /DecodeParms array of " + std::to_string(parms.getArrayNItems()) +
               (parms.getArrayNItems() == 1 ? " entry for " : " entries for ") + std::to_string(filters.size()) +
               " filters";
    for (std::size_t i = 0; i < filters.size(); ++i) {
        // Image data (DCT, JPX, JBIG2, CCITT) is decoded by the tool's own
        // decoders, which read the parameters they use: qpdf's refusal of
        // any parameters does not apply.
        const std::string name = filter_name(filters[i]);
        if (own_decoder(name))
            continue;
        QPDFObjectHandle own = parms.isArray() && parms.getArrayNItems() != 0
                                   ? parms.getArrayItem(static_cast<int>(i))
                                   : parms.isArray() ? QPDFObjectHandle::newNull() : parms;
        if (!qpdf_decodes(*owner, filters[i], own))
            return filter_chain({name}) +
                   (own.isNull() ? " data" : " with " + refused_parameters(*owner, filters[i], own));
    }
    // Every filter is decoded with its parameters: what qpdf refused was a
    // DCT filter's parameters.
    return "";
}

std::vector<std::string> filter_names(QPDFObjectHandle dict)
{
    std::vector<std::string> names;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isName())
        names.push_back(filter_name(filter));
    else if (filter.isArray())
        for (auto &item : filter.getArrayAsVector())
            names.push_back(filter_name(item));
    return names;
}

bool filter_supported(const std::string &name)
{
    static const char *const known[] = {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCIIHexDecode",
                                        "/AHx", "/ASCII85Decode", "/A85", "/RunLengthDecode", "/RL",
                                        "/DCTDecode", "/DCT", "/JPXDecode", "/CCITTFaxDecode", "/CCF",
#ifdef PDFI_HAVE_JBIG2
                                        "/JBIG2Decode",
#endif
    };
    for (const char *k : known)
        if (name == k)
            return true;
    return false;
}

std::string filter_refusal(const std::string &name)
{
    if (filter_supported(name))
        return "";
    if (name == "/JBIG2Decode")
        return "JBIG2Decode support was left out of this build";
    return name.substr(name.empty() ? 0 : 1) + " data is not supported";
}

std::string filter_chain(const std::vector<std::string> &names)
{
    if (names.empty())
        return "none";
    std::string chain;
    for (const std::string &name : names)
        chain += (chain.empty() ? "" : "+") + name.substr(name.empty() ? 0 : 1);
    return chain;
}
