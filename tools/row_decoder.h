// An image's sample rows, pulled one at a time from its encoded bytes
// through a filter chain: the general filters, and image data (DCT, JPX,
// JBIG2, CCITT) through its decoder (tools/image_stages), whose rows the chain
// hands on as bytes.  What
// a decoder holds is its input (the encoded bytes) and its own state, never
// the image.
#ifndef PDFI_TOOLS_ROW_DECODER_H
#define PDFI_TOOLS_ROW_DECODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter_decoders.h"

class RowDecoder {
public:
    virtual ~RowDecoder() = default;

    virtual uint64_t row_bytes() const = 0;
    // The next row, row_bytes() bytes; a row the data ends inside comes
    // with zeros after its last real byte.  False when no byte of it
    // exists (the data ended, failed, or every row was read).
    virtual bool next_row(uint8_t *row) = 0;
    virtual uint32_t rows_done() const = 0;
    // Bytes of the rows that came from the data (not the zero padding).
    virtual uint64_t bytes_done() const = 0;
    // Reads what the data holds past the last row, so that a fault or a
    // complaint there is known, as it is when a stream is decoded whole.
    virtual void finish() = 0;
    // The fault that ended the data early, empty without one.
    virtual const std::string &error() const = 0;
    // Remarks on data that decoded (a missing end, a recoverable fault).
    virtual std::vector<std::string> warnings() const = 0;
    // An image decoder's loss that the rows it gave depend on, empty
    // without one: the image is partial even when every row came.
    virtual const std::string &damage() const = 0;
    // What this decoder holds: its input and its state.
    virtual uint64_t held_bytes() const = 0;
};

// A stream's encoded bytes and how to decode them, as plain data.
struct EncodedData {
    std::shared_ptr<const std::vector<uint8_t>> raw;   // decrypted, no filter applied
    std::vector<FilterStep> steps;
    std::string chain;                // "ASCII85Decode+FlateDecode", for messages
    // Faults of a stream whose data qpdf holds in memory (an inline image)
    // are named by the filter; those of one read from the file, as failing.
    bool namedFaults = false;
    uint64_t maxHeld = uint64_t{1} << 30;   // what an image step (DCT, JPX, JBIG2, CCITT) may hold
    uint64_t maxPixels = uint64_t{1} << 32; // the image an image step's data may declare
    std::string note;                 // "a /JBIG2Globals stream that cannot be read (...)", after "has"

    uint64_t raw_size() const { return raw ? raw->size() : 0; }
    // What the plan holds of this stream: its raw data and a JBIG2 step's
    // globals.
    uint64_t input_size() const
    {
        uint64_t size = raw_size();
        for (const FilterStep &step : steps)
            size += step.jbig2Globals ? step.jbig2Globals->size() : 0;
        return size;
    }
};

// The rows of a chain of filters.
class StreamRowDecoder : public RowDecoder {
public:
    StreamRowDecoder(const EncodedData &data, uint64_t rowBytes, uint32_t rows);

    uint64_t row_bytes() const override { return rowBytes_; }
    bool next_row(uint8_t *row) override;
    uint32_t rows_done() const override { return rowsDone_; }
    uint64_t bytes_done() const override { return bytesDone_; }
    void finish() override;
    const std::string &error() const override { return error_; }
    std::vector<std::string> warnings() const override { return chain_.status().complaints; }
    const std::string &damage() const override { return lastRowRead_ ? damage_ : chain_.status().damage; }
    uint64_t held_bytes() const override;

private:
    void note_fault();

    const EncodedData &data_;
    FilterChain chain_;
    const uint64_t rowBytes_;
    const uint32_t rows_;
    uint32_t rowsDone_ = 0;
    uint64_t bytesDone_ = 0;
    bool ended_ = false;
    std::string error_;
    // The damage known when the last row was read: what the data loses
    // after it touches no row of the image.
    bool lastRowRead_ = false;
    std::string damage_;
};

// The decoder for data, rows of rowBytes bytes.
std::unique_ptr<RowDecoder> make_row_decoder(const EncodedData &data, uint64_t rowBytes, uint32_t rows);

// The bytes the first `count` steps of data give, whole (the data in front
// of an image step), at most maxBytes of them; false with the fault, or
// when there are more.
bool decode_front(const EncodedData &data, std::size_t count, uint64_t maxBytes, std::vector<uint8_t> *out,
                  std::string *error);

// A small stream's data decoded whole (a palette's lookup): at most keep
// bytes kept, the rest decoded and dropped; false with the fault, named as
// qpdf's getStreamData names it.
bool decode_whole(const EncodedData &data, uint64_t keep, std::string *out, std::string *error);

#endif
