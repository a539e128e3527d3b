// A JBIG2Decode image (the embedded stream PDF holds: segments with no
// file header, the /JBIG2Globals segments apart) decoded through jbig2dec
// and handed out row by row.
//
// Samples: jbig2dec's page has 1 for black, as JBIG2 has; the rows here
// are what a PDF reader's JBIG2Decode filter gives, the page inverted, so
// 0 is black as in DeviceGray, and the image's /Decode then applies as to
// any 1-bit image (poppler's and MuPDF's filters invert alike).  The bits
// after the last pixel of a row are 1, white, as the inverted page's
// padding.
//
// jbig2dec decodes a page whole, so start() does: the page, its first page
// only (data after it is ignored, with a warning), is held until the last
// row is out.  Its memory goes through an allocator that counts the bytes
// live and refuses past maxBytes; the page's declared size (and every
// region's) is checked against maxPixels before decoding.  A page of
// unknown height (0xffffffff, striped) ends at the last end-of-stripe row.
//
// Damage: jbig2dec decodes no part of a segment whose data is cut short,
// nor anything after a segment it fails; the page is what the segments
// before drew (the rest white).  A striped page then gives the rows of the
// stripes ended before that segment, then an error.  A page without stripes
// gives every row, with a warning: any row may lack what the missing
// segments would have drawn (partial() tells).  /JBIG2Globals cut short or
// failed leave the page's references to them unresolved: every row,
// partial().
#ifndef PDFI_TOOLS_JBIG2_DECODER_H
#define PDFI_TOOLS_JBIG2_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Jbig2Params {
    uint64_t maxBytes = uint64_t{1} << 30;    // what jbig2dec may hold, the page included
    uint64_t maxPixels = uint64_t{1} << 32;   // of the page, and of any region on it
};

struct Jbig2State;

class Jbig2Decoder {
public:
    // data and globals (null or empty: none) stay the caller's and must
    // outlive the decoder.
    Jbig2Decoder(const uint8_t *data, size_t size, const uint8_t *globals, size_t globalsSize, Jbig2Params params);
    ~Jbig2Decoder();
    Jbig2Decoder(const Jbig2Decoder &) = delete;
    Jbig2Decoder &operator=(const Jbig2Decoder &) = delete;

    // Decodes the page; false (error() says why) when the data holds no
    // page or the page is past the limits.
    bool start();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int components() const { return 1; }
    int bits() const { return 1; }
    uint64_t row_bytes() const { return rowBytes_; }   // (width + 7) / 8

    // Writes the next row of row_bytes() bytes; false at the end or on a
    // fatal error (error() not empty then; rows_done() rows were good).
    bool next_row(uint8_t *row);
    uint32_t rows_done() const { return rowsDone_; }
    // Segments of the page were cut short or failed (see above).
    bool partial() const { return partial_; }

    const std::string &error() const { return error_; }
    // jbig2dec's warnings and fatal errors, each once with a count, and ours.
    const std::vector<std::string> &warnings() const;
    // The most jbig2dec held at once (the globals, the page and its
    // segments' data), after start().
    uint64_t held_bytes() const;
    // What jbig2dec holds now: 0 once the last row is out, start() failed,
    // or next_row() failed (everything is released then).
    uint64_t live_bytes() const;

private:
    bool fail(const std::string &message);
    bool decode_page();
    void release();

    std::unique_ptr<Jbig2State> state_;
    const uint8_t *data_;
    size_t size_;
    const uint8_t *globals_;
    size_t globalsSize_;
    Jbig2Params params_;
    uint32_t width_ = 0, height_ = 0;
    uint64_t rowBytes_ = 0;
    uint32_t goodRows_ = 0;     // rows handed out before the error
    std::string lateError_;     // said after goodRows_ rows
    bool started_ = false;
    bool ended_ = false;
    bool partial_ = false;
    uint32_t rowsDone_ = 0;
    std::string error_;
    mutable std::vector<std::string> warnings_;
};

#endif
