// The general filters of a PDF stream, decoded incrementally: a chain of
// pull stages over the stream's raw bytes, each asked for a few bytes at a
// time, so that no stage holds more than its own small state whatever the
// data expands to.  They decode as qpdf's own filters do, byte for byte,
// with qpdf's messages: the same samples, the same complaints, the same
// prefix when the data fails (qpdf's Flate decoder drops what it held at a
// fault; these keep it, as the tool's salvage of Flate data always did).
#ifndef PDFI_TOOLS_FILTER_DECODERS_H
#define PDFI_TOOLS_FILTER_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ccitt_fax.h"

// One filter of a chain, as plain data: what the dictionary's /Filter and
// /DecodeParms said, read on the thread that owns the document.
struct FilterStep {
    enum class Kind { Flate, Lzw, AsciiHex, Ascii85, RunLength, Dct, Jpx, Jbig2, Ccitt };
    Kind kind = Kind::Flate;
    // Flate and LZW: PDF's defaults, /Columns as qpdf reads it (0: none).
    long long predictor = 1;
    long long colors = 1;
    long long bitsPerComponent = 8;
    long long columns = 0;
    bool earlyChange = true;        // LZW
    int colorTransform = -1;        // DCT: /ColorTransform, -1 without
    // JPX: the samples are palette indices (an /Indexed image); the rows
    // are the opacity channel's at 8 bits instead of the colours; the rows
    // cropped or padded to this size (0: the data's own).
    bool jpxIndexed = false;
    bool jpxAlpha = false;
    uint32_t jpxWidth = 0, jpxHeight = 0;
    // JBIG2: the /JBIG2Globals stream's bytes, decoded by its own filters.
    std::shared_ptr<const std::vector<uint8_t>> jbig2Globals;
    // CCITT: its /DecodeParms (the limits are the chain's).
    CcittParams ccitt;
};

// True for the filters whose data is an image (DCT, JPX, JBIG2, CCITT): their
// stages take the bytes before them whole and hand out their decoder's rows.
bool is_image_filter(FilterStep::Kind kind);

// What decoding found besides the bytes.  The first fault ends the data.
struct DecodeStatus {
    bool failed = false;
    std::string error;                    // the fault, in the failing filter's words
    bool atStart = false;                 // a filter's parameters failed before any data
    // After a fault, the filters still hand on what they hold (an odd hex
    // digit, a predictor's partial row, zero-padded), as qpdf's filters do
    // when it finishes a stream read from the file that failed.
    bool flushAfterFault = false;
    std::vector<std::string> complaints;  // the data decoded, with these remarks
    // The fault is told in its decoder's words whatever the stream (JPX,
    // JBIG2, CCITT): a reader of the image wants its reason.
    bool named = false;
    // An image decoder lost data that the rows it gave depend on (a JPX
    // tile row decoded from part of its data, a JBIG2 page without what a
    // lost segment draws): the image is partial though every row came.
    std::string damage;
    void fail(const std::string &why)
    {
        if (!failed) {
            failed = true;
            error = why;
        }
    }
};

// A pull stage: up to n decoded bytes into out, 0 only at the end of the
// data or after a fault (recorded in the chain's DecodeStatus).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(uint8_t *out, std::size_t n) = 0;
    // Bytes this stage holds of its own (buffers, tables, zlib's window).
    virtual uint64_t held_bytes() const = 0;
};

// A chain of stages over raw bytes (which the caller keeps alive), the
// steps applied in order.  maxHeld bounds what an image step (DCT, JPX,
// JBIG2, CCITT) may hold: its data decoded from the filters in front of it, and
// its decoder's own; maxPixels the size of the image its data declares.
class FilterChain {
public:
    FilterChain(const uint8_t *raw, std::size_t size, const std::vector<FilterStep> &steps, bool flushAfterFault,
                uint64_t maxHeld, uint64_t maxPixels = uint64_t{1} << 32);
    FilterChain(const FilterChain &) = delete;
    FilterChain &operator=(const FilterChain &) = delete;
    ~FilterChain();

    std::size_t read(uint8_t *out, std::size_t n);
    const DecodeStatus &status() const { return status_; }
    uint64_t held_bytes() const;

private:
    DecodeStatus status_;
    std::vector<std::unique_ptr<ByteSource>> stages_;
};

// Bytes a chain of these steps holds besides the raw data, for the limits;
// a predictor row that cannot exist counts nothing (its construction fails).
uint64_t filter_chain_held_bytes(const std::vector<FilterStep> &steps);

#endif
