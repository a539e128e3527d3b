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

// One filter of a chain, as plain data: what the dictionary's /Filter and
// /DecodeParms said, read on the thread that owns the document.
struct FilterStep {
    enum class Kind { Flate, Lzw, AsciiHex, Ascii85, RunLength, Dct };
    Kind kind = Kind::Flate;
    // Flate and LZW: PDF's defaults, /Columns as qpdf reads it (0: none).
    long long predictor = 1;
    long long colors = 1;
    long long bitsPerComponent = 8;
    long long columns = 0;
    bool earlyChange = true;        // LZW
    int colorTransform = -1;        // DCT: /ColorTransform, -1 without
};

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
// steps applied in order.  maxHeld bounds what a DCT step may hold: the
// JPEG data decoded from the filters in front of it, and libjpeg's own.
class FilterChain {
public:
    FilterChain(const uint8_t *raw, std::size_t size, const std::vector<FilterStep> &steps, bool flushAfterFault,
                uint64_t maxHeld);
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
