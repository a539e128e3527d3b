// The Decode array, applied by the tool to the samples exactly as PDF
// defines it: x = Dmin + v (Dmax - Dmin) / M, then stored again at the
// sample's depth relative to the colour space's own range, so the module
// receives samples it may pass or convert as they stand.
#ifndef PDFI_TOOLS_DECODE_ARRAY_H
#define PDFI_TOOLS_DECODE_ARRAY_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

// The image's /Decode, or the default when it has none.  A malformed array
// (wrong length, not numbers) also gives the default, with a message.
std::vector<double> read_decode(QPDFObjectHandle decode, const std::vector<double> &defaults,
                                std::string *problem);

bool decode_is_default(const std::vector<double> &decode, const std::vector<double> &defaults);

// Decode applied to one row at a time: every sample of a row (width pixels
// of components components at bits) taken from decode to the default range
// and stored at outBits, packed, rounded up to whole bytes.  Decoded values
// between the levels of a low depth keep their precision when outBits is 8.
class DecodeMap {
public:
    DecodeMap(uint32_t width, int components, int bits, int outBits, const std::vector<double> &decode,
              const std::vector<double> &defaults);
    uint64_t out_row_bytes() const { return outRowBytes_; }
    void apply(const uint8_t *row, uint8_t *out) const;

private:
    uint64_t samplesPerRow_ = 0, outRowBytes_ = 0;
    int components_, bits_, outBits_;
    std::vector<std::vector<uint16_t>> tables_;   // one per component, at most 65536 entries
};

#endif
