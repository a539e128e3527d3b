// A stream's filters by name, and whether they can be decoded with their
// parameters.
#ifndef PDFI_TOOLS_STREAM_DATA_H
#define PDFI_TOOLS_STREAM_DATA_H

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

// The /Filter names as PDF syntax spells them ("/FlateDecode", "/Fl#ffate").
std::vector<std::string> filter_names(QPDFObjectHandle dict);

// The filters the tool decodes; everything else is reported, not guessed at.
bool filter_supported(const std::string &name);

// Why a filter the tool does not decode is refused ("LZWDecode data is not
// supported", or that the build leaves JBIG2 out); empty for the others.
std::string filter_refusal(const std::string &name);

// "FlateDecode", "ASCII85Decode+FlateDecode", or "none".
std::string filter_chain(const std::vector<std::string> &names);

// Empty when every filter of the stream can be decoded with its
// parameters (as qpdf accepts them; DCT, JPX, JBIG2 and CCITT with any); otherwise what cannot,
// named by filter and parameters ("FlateDecode with /Predictor 3"):
// encoded bytes are never to be taken for samples.
std::string undecodable_filters(QPDFObjectHandle stream);

#endif
