// The CCITTFaxDecode row decoder for the tool: the decoder itself lives on
// the host's side (host/ccitt_fax.h, no library beneath it); this reads its
// parameters from a stream's /DecodeParms.
//
// The image around the data: the filter's rows are /Columns pixels, padded
// to a byte, and as many as it decodes.  PDF readers take its output as a
// byte stream that the image reads in rows of its own /Width, so the caller
// re-chunks the bytes when /Columns differs from /Width (the data is only
// sound when they agree).  /Height rules the image's rows: the caller asks
// for no more than /Height rows (extra rows are dropped), and when the
// decoder ends sooner, with an error or not, the rows it gave are the
// image's first rows and the rest are missing (a partial image).
#ifndef PDFI_TOOLS_CCITT_DECODER_H
#define PDFI_TOOLS_CCITT_DECODER_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>

#include "ccitt_fax.h"

// The parameters of the filter's /DecodeParms dictionary (its own entry
// when the stream has an array of them; null or anything not a dictionary
// means every default).  Each entry of the right type is taken (integers
// for /K, /Columns, /Rows and /DamagedRowsBeforeError, booleans for the
// flags); anything else keeps its default, as PDF readers do.  The limits
// are what the decoder may hold and decode.
CcittParams ccitt_params(QPDFObjectHandle decodeParms, uint64_t maxBytes, uint64_t maxPixels);

#endif
