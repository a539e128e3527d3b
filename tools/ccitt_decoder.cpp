/*
 * Fills the decoder's parameter struct from a PDF dictionary, looking up each entry by type and
 * handing the default already in the struct back as the fallback.
 */
#include "ccitt_decoder.h"

namespace {

int64_t integer(QPDFObjectHandle parms, const char *key, int64_t fallback)
{
    long long value = 0;
    return parms.getKey(key).getValueAsInt(value) ? static_cast<int64_t>(value) : fallback;
}

bool flag(QPDFObjectHandle parms, const char *key, bool fallback)
{
    // The result is returned only after the type check succeeds, so a stored false still overrides
    // a default of true.
    bool value = false;
    return parms.getKey(key).getValueAsBool(value) ? value : fallback;
}

} // namespace

CcittParams ccitt_params(QPDFObjectHandle decodeParms, uint64_t maxBytes, uint64_t maxPixels)
{
    CcittParams p;
    p.maxBytes = maxBytes;
    p.maxPixels = maxPixels;
    // The limits are set before this return, so they hold even without a dictionary.
    if (!decodeParms.isDictionary())
        return p;
    p.k = integer(decodeParms, "/K", p.k);
    p.encodedByteAlign = flag(decodeParms, "/EncodedByteAlign", p.encodedByteAlign);
    p.blackIs1 = flag(decodeParms, "/BlackIs1", p.blackIs1);
    p.endOfBlock = flag(decodeParms, "/EndOfBlock", p.endOfBlock);
    p.endOfLine = flag(decodeParms, "/EndOfLine", p.endOfLine);
    p.rows = integer(decodeParms, "/Rows", p.rows);
    p.columns = integer(decodeParms, "/Columns", p.columns);
    p.damagedRowsBeforeError = integer(decodeParms, "/DamagedRowsBeforeError", p.damagedRowsBeforeError);
    return p;
}
