#include "stream_data.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "samples.h"

namespace {

// Collects decoded stream data, keeping no more than it was asked for: a
// small stream that inflates without end stops costing memory at the cap.
class CappedSink : public Pipeline {
public:
    CappedSink(std::vector<uint8_t> *out, uint64_t cap) : Pipeline("image data", nullptr), out_(out), cap_(cap) {}
    void write(unsigned char const *data, size_t length) override
    {
        const uint64_t room = cap_ > out_->size() ? cap_ - out_->size() : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(room, length));
        out_->insert(out_->end(), data, data + n);
        if (n < length)
            overflowed = true;
    }
    void finish() override {}
    bool overflowed = false;

private:
    std::vector<uint8_t> *out_;
    uint64_t cap_;
};

// A parameter of the stream's /DecodeParms (the first, for one filter).
long long parameter(QPDFObjectHandle dict, const char *key, long long fallback)
{
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() == 1)
        parms = parms.getArrayItem(0);
    long long value = fallback;
    if (parms.isDictionary() && parms.getKey(key).getValueAsInt(value))
        return value;
    return fallback;
}

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes PNG row filters in place over whole rows (each a tag byte then
// rowBytes bytes); returns the unfiltered rows.
std::vector<uint8_t> unpredict(const std::vector<uint8_t> &data, uint64_t rowBytes, uint64_t bpp)
{
    std::vector<uint8_t> out;
    if (data.size() < rowBytes + 1)
        return out;   // not one whole row: nothing to allocate for
    std::vector<uint8_t> previous(static_cast<std::size_t>(rowBytes), 0), row(static_cast<std::size_t>(rowBytes));
    for (uint64_t at = 0; at + 1 + rowBytes <= data.size(); at += 1 + rowBytes) {
        const uint8_t tag = data[at];
        for (uint64_t i = 0; i < rowBytes; ++i) {
            const int x = data[at + 1 + i];
            const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            int value = x;
            switch (tag) {
            case 1: value = x + a; break;
            case 2: value = x + b; break;
            case 3: value = x + (a + b) / 2; break;
            case 4: value = x + paeth(a, b, c); break;
            default: break;
            }
            row[i] = static_cast<uint8_t>(value);
        }
        out.insert(out.end(), row.begin(), row.end());
        previous.swap(row);
    }
    return out;
}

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
        QPDFObjectHandle own = parms.isArray() && parms.getArrayNItems() != 0
                                   ? parms.getArrayItem(static_cast<int>(i))
                                   : parms.isArray() ? QPDFObjectHandle::newNull() : parms;
        if (!qpdf_decodes(*owner, filters[i], own))
            return filter_chain({filter_name(filters[i])}) +
                   (own.isNull() ? " data" : " with " + refused_parameters(*owner, filters[i], own));
    }
    return chain + " data";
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
                                        "/DCTDecode", "/DCT"};
    for (const char *k : known)
        if (name == k)
            return true;
    return false;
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

std::vector<uint8_t> inflate_salvage(const std::string &deflated, uint64_t want, int predictor, int colors,
                                     int bitsPerComponent, int columns, bool *complete)
{
    std::vector<uint8_t> out;
    *complete = false;
    // The rows' size comes from the stream's parameters: without a sane
    // one, predicted data cannot be undone.
    const bool predicted = predictor >= 10;
    uint64_t rowBytes = 0, pixelBytes = 0;
    if (predicted) {
        if (colors <= 0 || bitsPerComponent <= 0 || columns <= 0)
            return out;
        const uint64_t pixelBits = uint64_t(colors) * uint64_t(bitsPerComponent);
        if (!row_bytes(uint64_t(columns), pixelBits, &rowBytes) || !row_bytes(1, pixelBits, &pixelBytes))
            return out;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflated.size(), UINT32_MAX));
    const uint64_t cap = predicted ? want / std::max<uint64_t>(rowBytes, 1) * (rowBytes + 1) + rowBytes + 1 : want;
    uint8_t chunk[16384];
    int status = Z_OK;
    while (status == Z_OK && out.size() < cap) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    *complete = status == Z_STREAM_END;
    inflateEnd(&z);
    if (predicted)
        out = unpredict(out, rowBytes, pixelBytes);
    if (out.size() > want)
        out.resize(static_cast<std::size_t>(want));
    return out;
}

Decoded decode_stream(QPDFObjectHandle stream, uint64_t want)
{
    Decoded decoded;
    CappedSink sink(&decoded.bytes, want);
    bool attempted = false;
    QPDFObjectHandle dict = stream.getDict();
    const std::vector<std::string> filters = filter_names(dict);
    // Data qpdf would pass on still encoded is not read at all.
    if (!stream.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false)) {
        decoded.failed = true;
        decoded.error = undecodable_filters(stream) + " cannot be decoded here";
        return decoded;
    }
    QPDF *owner = stream.getOwningQPDF();
    if (owner != nullptr)
        owner->getWarnings();   // only this stream's complaints from here on
    try {
        const bool ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_all, true, false);
        if (!ok || (!filters.empty() && !attempted)) {
            decoded.failed = true;
            decoded.error = "the " + filter_chain(filters) + " data fails to decode";
        }
    } catch (std::exception &e) {
        decoded.failed = true;
        decoded.error = e.what();
    }
    if (owner != nullptr) {
        const std::vector<QPDFExc> complaints = owner->getWarnings();
        if (!complaints.empty() && !decoded.failed)
            decoded.warning = complaints.back().getMessageDetail();
    }
    // qpdf drops what its Flate decoder held when the data fails; for a
    // plain Flate stream the tool inflates the raw bytes itself as far as
    // they go.
    const long long predictor = parameter(dict, "/Predictor", 1);
    if (decoded.bytes.size() < want && filters.size() == 1 &&
        (filters[0] == "/FlateDecode" || filters[0] == "/Fl") && (predictor == 1 || predictor >= 10)) {
        try {
            auto raw = stream.getRawStreamData();
            bool complete = false;
            std::vector<uint8_t> saved = inflate_salvage(
                std::string(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize()), want,
                static_cast<int>(predictor), static_cast<int>(parameter(dict, "/Colors", 1)),
                static_cast<int>(parameter(dict, "/BitsPerComponent", 8)),
                static_cast<int>(parameter(dict, "/Columns", 1)), &complete);
            if (saved.size() > decoded.bytes.size()) {
                decoded.bytes = std::move(saved);
                if (!complete && !decoded.failed) {
                    decoded.failed = true;
                    decoded.error = "the FlateDecode data fails to decode";
                }
            }
        } catch (std::exception &e) {
            decoded.salvageError = e.what();
        }
    }
    return decoded;
}
