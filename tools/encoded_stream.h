// A stream's encoded bytes and its filters as plain data, read on the
// thread that owns the document; decoding happens elsewhere from these.
#ifndef PDFI_TOOLS_ENCODED_STREAM_H
#define PDFI_TOOLS_ENCODED_STREAM_H

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "row_decoder.h"

// Fills data from stream, whose filters are all supported and accepted
// with their parameters (see filter_supported, undecodable_filters);
// inMemory: qpdf holds the stream's data itself (an inline image).  False
// with the reason when the raw data cannot be read.  A JBIG2 filter's
// /JBIG2Globals are read and decoded here, at most maxBytes of them; one
// that cannot be read leaves a remark in data->note.
bool read_encoded(QPDFObjectHandle stream, bool inMemory, EncodedData *data, std::string *error,
                  uint64_t maxBytes = uint64_t{1} << 30);

#endif
