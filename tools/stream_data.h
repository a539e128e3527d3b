// A stream's data decoded through its filters, with what can be saved of
// data that ends early or fails partway: the bytes decoded before the
// fault are kept, so a damaged image shows the lines it still has.
#ifndef PDFI_TOOLS_STREAM_DATA_H
#define PDFI_TOOLS_STREAM_DATA_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

// The /Filter names as PDF syntax spells them ("/FlateDecode", "/Fl#ffate").
std::vector<std::string> filter_names(QPDFObjectHandle dict);

// The filters qpdf decodes; everything else is reported, not guessed at.
bool filter_supported(const std::string &name);

// "FlateDecode", "ASCII85Decode+FlateDecode", or "none".
std::string filter_chain(const std::vector<std::string> &names);

// Empty when qpdf applies every filter of the stream; otherwise what it
// will not decode, named by filter and parameters ("DCTDecode with
// /ColorTransform 1"): qpdf passes such data on still encoded, and encoded
// bytes are never to be taken for samples.
std::string undecodable_filters(QPDFObjectHandle stream);

struct Decoded {
    std::vector<uint8_t> bytes;   // at most the bytes asked for
    bool failed = false;          // the filters reported an error
    std::string error;
    std::string warning;          // the data decoded whole, with a complaint (a bad checksum)
    std::string salvageError;     // the raw data, wanted to save what it holds, could not be read
};

// Decodes at most want bytes of the stream's data; none when qpdf does not
// apply every filter (see undecodable_filters).
Decoded decode_stream(QPDFObjectHandle stream, uint64_t want);

// Inflates zlib data as far as it goes, then undoes a PNG predictor
// (/Predictor 10 to 15) on the whole rows it got.  For the salvage of a
// Flate stream qpdf gave up on; exposed for tests.
std::vector<uint8_t> inflate_salvage(const std::string &deflated, uint64_t want, int predictor, int colors,
                                     int bitsPerComponent, int columns, bool *complete);

#endif
