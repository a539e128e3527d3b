// A JPXDecode image (a JP2/JPX file or a bare JPEG 2000 codestream, the data
// after the filters in front of it) decoded row by row through OpenJPEG, one
// row of tiles at a time.
//
// The JP2 boxes are read here: the first usable colour box
// ('colr': an enumerated space or an ICC profile), the palette ('pclr' with
// its 'cmap', applied here unless params say not to) and the channel
// definitions ('cdef': colour order, opacity).  OpenJPEG decodes the
// codestream ('jp2c') alone, tile by tile.
//
// Rows: the colour channels interleaved, 8 bits, or 16 (big-endian) when a
// channel has more than 8; other precisions scaled to that depth as
// v * (2^n - 1) / (2^p - 1) rounded, signed channels shifted to unsigned
// first (indices of an Indexed image are not scaled).  Components sampled more coarsely than the finest one are
// repeated to its grid (nearest neighbour).  sYCC (and e-sYCC) is turned
// into RGB.  An opacity channel is handed out apart, row by row
// (alpha_row()), for /SMaskInData.
//
// Damage: OpenJPEG runs in its lenient mode, so a tile whose data is cut is
// still decoded from what there is.  Rows of whole tiles come first
// (whole_rows()), then the rows of a row of tiles decoded from part of its
// data, and error() says so; the rows of tiles that are missing do not come.
#ifndef PDFI_TOOLS_JPX_DECODER_H
#define PDFI_TOOLS_JPX_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct JpxParams {
    uint64_t maxBytes = uint64_t{1} << 30;    // what the decoder may hold (OpenJPEG's planes and tables)
    uint64_t maxPixels = uint64_t{1} << 32;   // width x height
    // The image's /ColorSpace is Indexed: the samples are palette indices,
    // handed out unscaled (8 bits, 16 past 8), and a JP2 palette and channel
    // definitions are passed over.
    bool indexed = false;
};

// The colour space the JP2 'colr' box names (Unknown: none, or a bare
// codestream).  sYCC and e-sYCC images come out as RGB rows.
enum class JpxColor { Unknown, Gray, RGB, sYCC, CMYK, Lab, ICC, Other };

struct JpxState;

class JpxDecoder {
public:
    // data stays the caller's and must outlive the decoder.
    JpxDecoder(const uint8_t *data, size_t size, JpxParams params);
    ~JpxDecoder();
    JpxDecoder(const JpxDecoder &) = delete;
    JpxDecoder &operator=(const JpxDecoder &) = delete;

    // Reads the boxes and the main header; false (error() says why) for data
    // it cannot decode or sizes past params' limits.  Nothing is decoded yet.
    bool start();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int components() const { return colors_; }   // colour channels in a row
    int bits() const { return bits_; }           // 8 or 16
    uint64_t row_bytes() const { return rowBytes_; }

    // Writes the next row of row_bytes() bytes; false at the end or on a
    // fatal error (error() not empty then).  error() may be set while rows
    // still come: rows past whole_rows() are decoded from part of their data.
    bool next_row(uint8_t *row);
    uint32_t rows_done() const { return rowsDone_; }
    uint32_t whole_rows() const { return wholeRows_; }

    // The opacity channel: a row of alpha_bits() deep samples (alpha_row_bytes()
    // bytes) for the row next_row() gave last; null without one.
    bool has_alpha() const { return alpha_ >= 0; }
    bool alpha_premultiplied() const { return alphaPremultiplied_; }
    int alpha_bits() const { return alphaBits_; }
    uint64_t alpha_row_bytes() const { return alphaRowBytes_; }
    const uint8_t *alpha_row() const;

    // The colour facts of the data.
    bool is_jp2() const { return jp2_; }                    // boxes, not a bare codestream
    bool has_color_space() const { return hasColorSpace_; } // a 'colr' box was taken
    JpxColor color() const { return color_; }
    uint32_t enumerated_space() const { return enumCs_; }   // EnumCS of the 'colr' box, 0 without
    const uint8_t *icc_profile() const { return iccSize_ ? data_ + iccBegin_ : nullptr; }   // in the caller's data
    size_t icc_profile_size() const { return iccSize_; }
    bool palette_applied() const { return paletteApplied_; }
    int precision() const { return precision_; }             // of the first colour channel, before scaling

    const std::string &error() const { return error_; }
    // OpenJPEG's warnings and ours, each once: "... (12 times)".
    const std::vector<std::string> &warnings() const;
    // What OpenJPEG and this decoder hold beyond the encoded data, reckoned
    // from the header (after start()): OpenJPEG's tables, one tile's 32-bit
    // planes while it decodes, the row of tiles kept for the rows, at most a
    // copy of the codestream.  Also set when start() refused the data for
    // passing maxBytes: what it would have held.
    uint64_t held_bytes() const { return heldBytes_; }

private:
    bool fail(const std::string &message);
    bool decode_tile_row();
    void make_row(uint8_t *row);

    std::unique_ptr<JpxState> state_;
    const uint8_t *data_;
    size_t size_;
    JpxParams params_;
    uint32_t width_ = 0, height_ = 0;
    int colors_ = 0, bits_ = 8;
    uint64_t rowBytes_ = 0;
    int alpha_ = -1;   // the channel, or -1
    bool alphaPremultiplied_ = false;
    int alphaBits_ = 8;
    uint64_t alphaRowBytes_ = 0;
    bool jp2_ = false, hasColorSpace_ = false, paletteApplied_ = false;
    JpxColor color_ = JpxColor::Unknown;
    uint32_t enumCs_ = 0;
    size_t iccBegin_ = 0, iccSize_ = 0;
    int precision_ = 0;
    bool started_ = false;
    bool ended_ = false;
    uint32_t rowsDone_ = 0, wholeRows_ = 0;
    uint64_t heldBytes_ = 0;
    std::string error_;
    mutable std::vector<std::string> warnings_;
};

#endif
