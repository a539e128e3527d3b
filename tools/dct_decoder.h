// A DCTDecode image (baseline or progressive JPEG, the data after the
// filters in front of it) decoded row by row through libjpeg, with the
// colour transform chosen as PDF readers choose it and libjpeg's default
// decoding otherwise, so the samples are the ones qpdf's decoder gives.
//
// Colour transform: an Adobe APP14 marker's transform wins; else
// /ColorTransform 0 or 1; else, for three components, 0 when the
// components are named 'R', 'G', 'B' and there is no JFIF marker, 1
// otherwise; 0 for other counts.  Three components: 1 is YCbCr to RGB, 0
// RGB as stored.  Four: 1 is YCCK to CMYK, 0 CMYK as stored.  CMYK comes
// out as the data holds it (Adobe's inverted CMYK included): the image's
// /Decode undoes that inversion.
//
// Damage: libjpeg's corrupt-data warnings are collected (each once, with
// a count) and decoding goes on.  Data cut short gives the rows a whole
// decode would give alike, then an error; progressive (and other
// multi-scan) data gives none, unless no more than the end marker is
// missing.
#ifndef PDFI_TOOLS_DCT_DECODER_H
#define PDFI_TOOLS_DCT_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DctParams {
    int colorTransform = -1;   // /DecodeParms /ColorTransform: negative when absent, 0 none, else transform
    // What libjpeg may hold for one image (a progressive image holds its
    // whole coefficient image: 128 bytes per 8 x 8 block of each component).
    uint64_t maxHeldBytes = uint64_t{1} << 30;
    // More scans than this make decoding slow without making a better
    // image; the bound TurboJPEG uses against such data (0: no bound).
    int maxScans = 500;
};

struct DctState;

class DctDecoder {
public:
    // data stays the caller's and must outlive the decoder.
    DctDecoder(const uint8_t *data, size_t size, DctParams params);
    ~DctDecoder();
    DctDecoder(const DctDecoder &) = delete;
    DctDecoder &operator=(const DctDecoder &) = delete;

    // Reads the header; false (error() says why) when the data is not a
    // JPEG this decoder takes or needs more than maxHeldBytes.
    bool start();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int components() const { return components_; }   // 1, 3 or 4, 8 bits each
    size_t row_bytes() const { return rowBytes_; }   // width * components
    bool transformed() const { return transform_; }  // the YCbCr / YCCK transform is applied
    bool progressive() const { return buffered_; }   // multi-scan: the whole image is buffered

    // Writes the next row of row_bytes() bytes; false at the end or on a
    // fatal error (error() not empty then; rows_done() rows were good).
    // A progressive image is decoded whole on the first call.
    bool next_row(uint8_t *row);
    uint32_t rows_done() const { return rowsDone_; }

    const std::string &error() const { return error_; }
    // libjpeg's warnings, each once: "Corrupt JPEG data: bad Huffman code (12 times)".
    const std::vector<std::string> &warnings() const;
    // What libjpeg holds beyond the encoded data, reckoned from the
    // image's layout at or a little above what it allocates (after start()).
    size_t held_bytes() const { return heldBytes_; }

private:
    bool fail(const std::string &message);

    std::unique_ptr<DctState> state_;
    const uint8_t *data_;
    size_t size_;
    DctParams params_;
    uint32_t width_ = 0, height_ = 0;
    int components_ = 0;
    size_t rowBytes_ = 0;
    bool transform_ = false;
    bool buffered_ = false;
    bool started_ = false;       // start() succeeded
    bool decoding_ = false;      // jpeg_start_decompress done
    bool ended_ = false;         // no more rows: the end or an error
    uint32_t rowsDone_ = 0;
    size_t heldBytes_ = 0;
    std::string error_;
    mutable std::vector<std::string> warnings_;
};

#endif
