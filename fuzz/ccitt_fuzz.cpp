// libFuzzer target: the CCITT fax decoder (host/ccitt_fax.h) over any
// bytes.  The case's first bytes are the parameters:
//   K selector, flag byte (1 EncodedByteAlign, 2 BlackIs1, 4 EndOfBlock,
//   8 EndOfLine, 16 small limits), Rows (small number), Columns selector,
//   DamagedRowsBeforeError (small number)
// (FuzzInput: a selector of 240 and up takes the raw value that follows);
// the rest is the encoded data, copied before a guard page, and each row
// is written into a buffer of row_bytes() before another.  Every call must
// return; the promises of the header are checked.
#include <cstring>
#include <vector>

#include "ccitt_fax.h"
#include "fuzz_input.h"
#include "guarded_memory.h"

namespace {

// The limits the harness holds the decoder to keep each case small: a few
// megabytes of rows at most.
constexpr uint64_t kMaxBytes = uint64_t{1} << 26, kMaxPixels = uint64_t{1} << 24;
constexpr uint64_t kSmallMaxBytes = 4000, kSmallMaxPixels = 5000;

CcittParams params_from(FuzzInput &in)
{
    static const int32_t kK[] = {-1, 0, 1, 2, 4, -7};
    // Widths at the byte edges, the corpus's, the default, and past the
    // shared make-up codes' 2560.
    static const int32_t kColumns[] = {1, 2, 7, 8, 9, 16, 81, 134, 230, 1728, 2480, 2561, 5200, 0, -3};
    CcittParams p;
    p.k = in.pick(kK);
    const uint8_t flags = in.byte();
    p.encodedByteAlign = (flags & 1) != 0;
    p.blackIs1 = (flags & 2) != 0;
    p.endOfBlock = (flags & 4) != 0;
    p.endOfLine = (flags & 8) != 0;
    const bool small = (flags & 16) != 0;
    p.rows = static_cast<int32_t>(in.small_u32(40));
    p.columns = in.pick(kColumns);
    p.damagedRowsBeforeError = static_cast<int32_t>(in.small_u32(4));
    p.maxBytes = small ? kSmallMaxBytes : kMaxBytes;
    p.maxPixels = small ? kSmallMaxPixels : kMaxPixels;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const CcittParams params = params_from(in);
    const size_t dataSize = in.left();
    const GuardedBuffer encoded(data + (size - dataSize), dataSize);

    CcittDecoder decoder(encoded.data(), dataSize, params);
    if (!decoder.start()) {
        FUZZ_CHECK(!decoder.error().empty());
        FUZZ_CHECK(!decoder.next_row(nullptr));
        return 0;
    }
    FUZZ_CHECK(params.columns >= 1 && decoder.width() == static_cast<uint64_t>(params.columns));
    FUZZ_CHECK(decoder.row_bytes() == (decoder.width() + 7) / 8);
    FUZZ_CHECK(decoder.held_bytes() <= params.maxBytes);
    FUZZ_CHECK(uint64_t{decoder.width()} * static_cast<uint64_t>(params.rows) <= params.maxPixels);

    const size_t rowBytes = static_cast<size_t>(decoder.row_bytes());
    GuardedBuffer row(rowBytes);
    const unsigned spare = static_cast<unsigned>(rowBytes * 8 - decoder.width());
    const uint8_t white = params.blackIs1 ? 0x00 : 0xFF;
    const uint8_t padding = static_cast<uint8_t>(white & ((1u << spare) - 1));
    uint32_t rows = 0;
    while (decoder.next_row(row.data())) {
        ++rows;
        FUZZ_CHECK(decoder.rows_done() == rows);
        // Past the row's pixels, white.
        FUZZ_CHECK((row.data()[rowBytes - 1] & ((1u << spare) - 1)) == padding);
    }
    FUZZ_CHECK(decoder.rows_done() == rows);
    FUZZ_CHECK(!decoder.next_row(row.data()) && decoder.rows_done() == rows);
    FUZZ_CHECK(rows <= decoder.height());
    FUZZ_CHECK(decoder.rows_replaced() <= rows);
    if (!params.endOfBlock && params.rows > 0)
        FUZZ_CHECK(rows <= params.rows);
    // Every row takes at least a bit of the data, or ends it.
    FUZZ_CHECK(rows <= uint64_t{dataSize} * 8 + 1);
    FUZZ_CHECK(uint64_t{rows} * decoder.width() <= params.maxPixels);
    // A clean end has every row /Rows promised.
    if (decoder.error().empty())
        FUZZ_CHECK(params.rows == 0 || rows >= params.rows);
    (void)decoder.warnings();
    return 0;
}
