// A CCITTFaxDecode image (the data after the filters in front of it)
// decoded row by row: Group 3 one-dimensional (K = 0), Group 3 mixed
// one- and two-dimensional (K > 0), Group 4 (K < 0).  Plain C++ with no
// library beneath it, since it parses untrusted bytes: every loop is
// bounded by the data or the row, reads never leave the data, and the
// arrays are sized from /Columns, checked before anything is allocated.
//
// Rows come out as the filter's output: 1 bit a pixel, most significant
// bit first, each row padded to a byte with white; 0 is black unless
// BlackIs1 (then 1 is black).
//
// Framing, as poppler takes it:
// - End-of-line patterns (EOL, eleven 0 bits and a 1, after any number of
//   0 fill bits) are accepted before any row, required or not.  With K > 0
//   each row starts with its tag bit (1: one-dimensional), after its EOL if
//   it has one.
// - EncodedByteAlign: each row starts on a byte boundary.  With EndOfLine
//   the fill comes before the EOL (the EOL ends on the boundary, or starts
//   on it: both are taken) and the row follows its EOL directly.  Without
//   EndOfLine the position is aligned first and only an EOL starting on
//   the boundary is taken, since fill bits followed by a row starting with
//   a long white run would otherwise pass for one; but when the first row
//   has an EOL, every row is taken to have one, as with EndOfLine (as
//   poppler decodes).
// - Two EOLs in a row (Group 4's EOFB, the start of Group 3's RTC) end the
//   data, whatever EndOfBlock says: no row is empty.  With EncodedByteAlign
//   they may follow the last row before or after its fill.
//
// Height: with Rows given and EndOfBlock false, decoding stops after Rows
// rows.  With EndOfBlock true it goes on to the end-of-block or the end of
// the data, past Rows if the data holds more (as poppler and MuPDF do).
// Either way, data ending before Rows rows is an error after the rows it
// gave, and damage after Rows rows ends the data with a warning.  With Rows
// 0 (unknown) the end of the data or the end-of-block is the end and no
// error; height() is the rows decoded so far.  The image's /Height rules
// the image: rows past it are not asked for, and rows short of it leave a
// partial image (see docs/decoders.md).
//
// Damage (a code that is no code, a run past the row's end, an EOL inside
// a row, uncompressed mode, which poppler and MuPDF do not decode either):
// the rows decoded before it are kept and next_row fails.  With EndOfLine
// and K >= 0, up to DamagedRowsBeforeError damaged rows (over the whole
// image) are tolerated as PDF defines it: the row ends at the next EOL and
// is replaced by the previous row, or by a white row when the previous one
// was replaced too.  Data that ends inside a row is not a damaged row but
// the end: an error.
#ifndef PDFI_HOST_CCITT_FAX_H
#define PDFI_HOST_CCITT_FAX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// /DecodeParms of the filter, as the file gives them (start() checks them).
struct CcittParams {
    int64_t k = 0;
    bool encodedByteAlign = false;
    bool blackIs1 = false;
    bool endOfBlock = true;
    bool endOfLine = false;
    int64_t rows = 0;                   // 0: not known
    int64_t columns = 1728;
    int64_t damagedRowsBeforeError = 0;
    uint64_t maxBytes = uint64_t{1} << 30;   // what the decoder may hold
    uint64_t maxPixels = uint64_t{1} << 32;  // columns x rows (decoded rows, when Rows is not given)
};

class CcittDecoder {
public:
    // data stays the caller's and must outlive the decoder.
    CcittDecoder(const uint8_t *data, size_t size, CcittParams params);

    // Checks the parameters and the sizes against the limits and allocates
    // the row state; false (error() says why) when they do not hold.
    bool start();

    uint32_t width() const { return width_; }
    // Rows, or the rows decoded so far when more (Rows 0, or data that
    // runs past Rows to its end-of-block).
    uint32_t height() const { return rows_ > rowsDone_ ? rows_ : rowsDone_; }
    int components() const { return 1; }
    int bits() const { return 1; }
    uint64_t row_bytes() const { return rowBytes_; }

    // Writes the next row of row_bytes() bytes; false at the end or on a
    // fatal error (error() not empty then; rows_done() rows were good).
    bool next_row(uint8_t *row);
    uint32_t rows_done() const { return rowsDone_; }
    // Rows given in place of damaged ones (DamagedRowsBeforeError).
    uint32_t rows_replaced() const { return rowsReplaced_; }

    const std::string &error() const { return error_; }
    // Each kind once, with a count: "a damaged row replaced, as
    // /DamagedRowsBeforeError allows (2 times)".
    const std::vector<std::string> &warnings() const;
    // The two lines of changing elements.
    uint64_t held_bytes() const { return heldBytes_; }

private:
    enum class Fault { None, DataEnds, NoCode, LineEnd, PastRowEnd, LeftOfA0, Uncompressed };
    enum class Start { Row, DataEnd, BlockEnd };

    bool fail(const std::string &message);
    uint32_t peek(unsigned n) const;
    uint64_t zero_run(uint64_t from) const;
    Start start_row(bool *twoD);
    Fault read_run(bool black, uint32_t a0, uint32_t *run);
    Fault decode_1d();
    Fault decode_2d();
    bool append_change(uint32_t at);
    void render(const std::vector<uint32_t> &changes, size_t count, uint8_t *row) const;
    std::string fault_text(Fault fault) const;

    const uint8_t *data_;
    size_t size_;
    CcittParams params_;
    uint64_t pos_ = 0;         // in bits
    uint64_t end_ = 0;
    uint64_t faultAt_ = 0;     // where the fault was found, in bits
    uint32_t width_ = 0, rows_ = 0;
    uint64_t rowBytes_ = 0;
    // Changing elements of the reference row and of the row being decoded:
    // ascending positions below width_, the first a change to black, then
    // sentinels at width_.
    std::vector<uint32_t> ref_, cur_;
    size_t refCount_ = 0, curCount_ = 0;
    bool started_ = false, ended_ = false;
    bool lastReplaced_ = false;
    bool firstRowEol_ = false;   // the first row had an EOL: every row is taken to have one
    uint32_t rowsDone_ = 0, rowsReplaced_ = 0;
    uint64_t rowsWithoutEol_ = 0;
    uint32_t faultsAfterRows_ = 0;
    uint64_t heldBytes_ = 0;
    std::string error_;
    mutable std::vector<std::string> warnings_;
};

#endif
