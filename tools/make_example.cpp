// Writes the bundled example PDF: one page of seven images, one per kind
// the tool maps (gray, RGB, CMYK, Indexed, Lab, a stencil, an image with a
// soft mask), made from patterns computed here.
#include <cmath>
#include <iostream>

#include "pdf_builder.h"
#include "samples.h"

namespace {

constexpr uint32_t W = 96, H = 64;

template <typename Pixel> std::vector<uint8_t> pattern(int components, Pixel pixel)
{
    std::vector<uint8_t> samples;
    samples.reserve(std::size_t{W} * H * static_cast<std::size_t>(components));
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < components; ++c)
                samples.push_back(pixel(x, y, c));
    return samples;
}

std::string size_dict(const std::string &space, int bits)
{
    return "<< /Width " + std::to_string(W) + " /Height " + std::to_string(H) + " /ColorSpace " + space +
           " /BitsPerComponent " + std::to_string(bits);
}

uint8_t byte(double v)
{
    return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: pdfi-make-example OUTPUT.pdf\n";
        return 64;
    }
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;

    // Gray: a horizontal ramp with a darker band.
    images.push_back(pdf.image(size_dict("/DeviceGray", 8) + " >>", pattern(1, [](uint32_t x, uint32_t y, int) {
        return byte(x * 255.0 / (W - 1) * (y / 16 == 1 ? 0.5 : 1.0));
    })));
    // RGB: red across, green down, blue in a circle.
    images.push_back(pdf.image(size_dict("/DeviceRGB", 8) + " >>", pattern(3, [](uint32_t x, uint32_t y, int c) {
        const double d = std::hypot(x - W / 2.0, y - H / 2.0);
        return c == 0 ? byte(x * 255.0 / (W - 1)) : c == 1 ? byte(y * 255.0 / (H - 1)) : byte(d < 20 ? 255 : 0);
    })));
    // CMYK: four bands, one per ink, with a black ramp below.
    images.push_back(pdf.image(size_dict("/DeviceCMYK", 8) + " >>", pattern(4, [](uint32_t x, uint32_t y, int c) {
        if (y >= H * 3 / 4)
            return c == 3 ? byte(x * 255.0 / (W - 1)) : uint8_t{0};
        return static_cast<int>(x * 4 / W) == c ? uint8_t{255} : uint8_t{0};
    })));
    // Indexed: a 4-bit checkerboard over an eight-colour RGB palette.
    const std::vector<uint8_t> lookup = {255, 0,   0,   255, 128, 0,   255, 255, 0, 0,  160, 0,
                                         0,   128, 255, 80,  0,   160, 0,   0,   0, 255, 255, 255};
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; x += 2) {
            auto index = [&](uint32_t px) { return static_cast<uint8_t>(((px / 12) + (y / 16)) % 8); };
            indices.push_back(static_cast<uint8_t>(index(x) << 4 | index(x + 1)));
        }
    images.push_back(pdf.image(size_dict("[/Indexed /DeviceRGB 7 " + hex_string(lookup) + "]", 4) + " >>", indices));
    // Lab: L* down, a* across, b* fixed.
    images.push_back(pdf.image(
        size_dict("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]", 8) + " >>",
        pattern(3, [](uint32_t x, uint32_t y, int c) {
            return c == 0 ? byte(255 - y * 160.0 / (H - 1)) : c == 1 ? byte(x * 255.0 / (W - 1)) : uint8_t{200};
        })));
    // A stencil: a ring, painted where the sample is 0.
    uint64_t ringRowBytes = 0;
    row_bytes(W, 1, &ringRowBytes);
    std::vector<uint8_t> ring(ringRowBytes * H, 0xFF);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const double d = std::hypot(x - W / 2.0 + 0.5, y - H / 2.0 + 0.5);
            if (d > 14 && d < 28)
                ring[y * ringRowBytes + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
        }
    images.push_back(pdf.image("<< /Width " + std::to_string(W) + " /Height " + std::to_string(H) +
                                   " /ImageMask true /BitsPerComponent 1 >>",
                               ring));
    // An RGB image whose soft mask fades it out to the right.
    QPDFObjectHandle smask = pdf.image(size_dict("/DeviceGray", 8) + " >>", pattern(1, [](uint32_t x, uint32_t, int) {
        return byte(255 - x * 255.0 / (W - 1));
    }));
    images.push_back(pdf.image(size_dict("/DeviceRGB", 8) + " /SMask " + smask.unparse() + " >>",
                               pattern(3, [](uint32_t x, uint32_t y, int c) {
                                   return c == 2 ? uint8_t{220} : byte((x ^ y) & 16 ? 40 : 180);
                               })));

    pdf.page(images);
    if (!pdf.write(argv[1])) {
        std::cerr << "pdfi-make-example: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
