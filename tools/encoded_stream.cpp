/*
 * Copies what is needed to decode a stream out of its qpdf objects: a list of filter steps with
 * their parameters, and the raw bytes. read_encoded first walks the filter names, using kind_of
 * and integer_parameter to fill the steps, then pipes the undecoded data into a vector. A JBIG2
 * step may also need its globals, so read_globals calls back into read_encoded for that second
 * stream and decodes it at once. When read_encoded returns false, data may be partly filled.
 */
#include "encoded_stream.h"

#include <qpdf/Pipeline.hh>

#include "ccitt_decoder.h"
#include "stream_data.h"

#include <algorithm>
#include <memory>

namespace {

// The raw bytes straight into the vector that keeps them: qpdf's own
// buffer would hold them twice while it hands them over.
class RawBytes : public Pipeline {
public:
    explicit RawBytes(std::vector<uint8_t> *out) : Pipeline("raw stream data", nullptr), out_(out) {}
    // The pipeline may deliver the data in several pieces, so each is appended. The vector belongs
    // to the caller and must outlive this sink.
    void write(unsigned char const *data, size_t length) override { out_->insert(out_->end(), data, data + length); }
    void finish() override {}

private:
    std::vector<uint8_t> *out_;
};

bool kind_of(const std::string &name, FilterStep::Kind *kind)
{
    // Full filter names and the short forms that inline images use lead to the same kind.
    static const struct {
        const char *name;
        FilterStep::Kind kind;
    } known[] = {
        {"/FlateDecode", FilterStep::Kind::Flate},       {"/Fl", FilterStep::Kind::Flate},
        {"/LZWDecode", FilterStep::Kind::Lzw},           {"/LZW", FilterStep::Kind::Lzw},
        {"/ASCIIHexDecode", FilterStep::Kind::AsciiHex}, {"/AHx", FilterStep::Kind::AsciiHex},
        {"/ASCII85Decode", FilterStep::Kind::Ascii85},   {"/A85", FilterStep::Kind::Ascii85},
        {"/RunLengthDecode", FilterStep::Kind::RunLength}, {"/RL", FilterStep::Kind::RunLength},
        {"/DCTDecode", FilterStep::Kind::Dct},           {"/DCT", FilterStep::Kind::Dct},
        {"/JPXDecode", FilterStep::Kind::Jpx},           {"/JBIG2Decode", FilterStep::Kind::Jbig2},
        {"/CCITTFaxDecode", FilterStep::Kind::Ccitt},    {"/CCF", FilterStep::Kind::Ccitt},
    };
    for (const auto &k : known)
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    return false;
}

// An integer parameter, as qpdf reads it (an int, clamped).
void integer_parameter(QPDFObjectHandle parms, const char *key, long long *value)
{
    // A missing or non-integer entry leaves value alone, so what the caller put there beforehand
    // is the default.
    QPDFObjectHandle item = parms.getKey(key);
    if (item.isInteger())
        *value = item.getIntValueAsInt();
}

// A JBIG2 step's /JBIG2Globals stream, decoded by its own filters; a
// stream that cannot be read leaves the page's references to it
// unresolved, with a remark.
void read_globals(QPDFObjectHandle globals, uint64_t maxBytes, FilterStep *step, std::string *note)
{
    if (globals.isNull())
        return;
    std::string why;
    EncodedData data;
    std::string bytes;
    // The tests run in order and stop at the first failure, so the data is read only after its
    // filters have passed as decodable.
    if (!globals.isStream())
        why = "it is not a stream";
    else if (!undecodable_filters(globals).empty())
        why = "its filters cannot be decoded";
    else if (!read_encoded(globals, false, &data, &why, maxBytes) || !decode_whole(data, maxBytes, &bytes, &why))
        why = why.empty() ? "its data cannot be read" : why;
    else if (bytes.size() >= maxBytes)
        why = "it holds more than the limit of " + std::to_string(maxBytes) + " bytes";
    if (!why.empty()) {
        *note = "a /JBIG2Globals stream that cannot be read (" + why + "); the page's references to it stay unresolved";
        return;
    }
    // Shared and constant, so copying the step into the list does not copy the globals.
    step->jbig2Globals = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

} // namespace

bool read_encoded(QPDFObjectHandle stream, bool inMemory, EncodedData *data, std::string *error, uint64_t maxBytes)
{
    QPDFObjectHandle dict = stream.getDict();
    const std::vector<std::string> names = filter_names(dict);
    data->chain = filter_chain(names);
    data->namedFaults = inMemory;
    data->steps.clear();
    data->note.clear();
    // One parameter dictionary per filter, or one for all, as qpdf pairs them.
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    // An empty array is treated as no parameters, so no item is fetched from it below.
    if (parms.isArray() && parms.getArrayNItems() == 0)
        parms = QPDFObjectHandle::newNull();
    for (std::size_t i = 0; i < names.size(); ++i) {
        FilterStep step;
        if (!kind_of(names[i], &step.kind)) {
            *error = names[i].substr(1) + " data is not supported";
            return false;
        }
        QPDFObjectHandle own = parms.isArray() ? parms.getArrayItem(static_cast<int>(i)) : parms;
        if (own.isDictionary()) {
            if (step.kind == FilterStep::Kind::Flate || step.kind == FilterStep::Kind::Lzw) {
                integer_parameter(own, "/Predictor", &step.predictor);
                integer_parameter(own, "/Columns", &step.columns);
                integer_parameter(own, "/Colors", &step.colors);
                integer_parameter(own, "/BitsPerComponent", &step.bitsPerComponent);
                long long early = 1;
                integer_parameter(own, "/EarlyChange", &early);
                // Only LZW can turn this off, and any integer but 1 does so; a missing
                // /EarlyChange counts as 1.
                step.earlyChange = step.kind != FilterStep::Kind::Lzw || early == 1;
            } else if (step.kind == FilterStep::Kind::Dct) {
                // -1 stands for no /ColorTransform, which must stay distinct from an explicit 0.
                long long transform = -1;
                integer_parameter(own, "/ColorTransform", &transform);
                step.colorTransform = static_cast<int>(transform);
            } else if (step.kind == FilterStep::Kind::Jbig2) {
                // A failure here ends up in note, not in error, so the stream is still read
                // without its globals.
                read_globals(own.getKey("/JBIG2Globals"), maxBytes, &step, &data->note);
            } else if (step.kind == FilterStep::Kind::Ccitt) {
                step.ccitt = ccitt_params(own, 0, 0);
            }
        }
        data->steps.push_back(step);
    }
    try {
        auto raw = std::make_shared<std::vector<uint8_t>>();
        // Room for what /Length says, within reason: a /Length that lies
        // costs address space only, given back below.
        long long length = 0;
        if (dict.getKey("/Length").getValueAsInt(length) && length > 0)
            raw->reserve(static_cast<std::size_t>(std::min<long long>(length, 256ll << 20)));
        RawBytes sink(raw.get());
        // No decode level and no encode flags: the bytes arrive with the stream's filters still
        // applied, which is what the steps describe.
        if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, false, false)) {
            *error = "error getting raw stream data";
            return false;
        }
        raw->shrink_to_fit();
        // Handed over only when complete, so a failed read leaves data->raw as it was.
        data->raw = std::move(raw);
    } catch (std::exception &e) {
        *error = e.what();
        return false;
    }
    return true;
}
