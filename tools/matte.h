// A soft mask's /Matte: the image's colours were premultiplied with the
// mask against the matte colour, c' = m + alpha (c - m); here they are
// taken back, c = m + (c' - m) / alpha, in the image's own colour space,
// before anything converts them.
#ifndef PDFI_TOOLS_MATTE_H
#define PDFI_TOOLS_MATTE_H

#include <cstdint>
#include <string>
#include <vector>

// The matte's components as fractions of the sample range, from the
// numbers of /Matte and the colour space's default Decode ranges (2 per
// component).  Empty with why when it cannot be applied.
std::vector<double> matte_fractions(const std::vector<double> &matte, const std::vector<double> &ranges,
                                    int components, std::string *problem);

// Un-premultiplies one row of width pixels of components samples at bits
// (1 to 16) in place; alpha: width samples of alphaBits (8 or 16).  Where
// alpha is 0 the colour is left as it is.
void unpremultiply_row(uint8_t *row, uint32_t width, int components, int bits, const std::vector<double> &matte,
                       const uint8_t *alpha, int alphaBits);

#endif
