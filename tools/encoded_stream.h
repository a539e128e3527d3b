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
// with the reason when the raw data cannot be read.
bool read_encoded(QPDFObjectHandle stream, bool inMemory, EncodedData *data, std::string *error);

#endif
