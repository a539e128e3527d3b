// Writes a PDF of one large image of a colour kind, for the timings of
// tint transforms and --icc (bench/time_color): ICCBased gray, RGB (8 and
// 16 bits) and CMYK with a profile read from a file, Separation and
// DeviceN through calculator and sampled tint transforms.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "make_large.h"
#include "pdf_builder.h"

namespace {

const char *const Usage =
    "usage: pdfi-make-color KIND W H OUT.pdf [PROFILE.icc]\n"
    "KIND: icc-gray icc-rgb icc-rgb16 icc-cmyk (PROFILE: a CMYK profile) separation devicen devicen-sampled\n";

std::vector<uint8_t> samples(uint32_t width, uint32_t height, int components, int bits)
{
    const SmoothPattern pattern;
    std::vector<uint8_t> out;
    // The whole picture is held in memory: 16384 x 16384 in icc-rgb16 takes 1610612736 bytes.
    out.reserve(std::size_t{width} * height * static_cast<std::size_t>(components) * (bits == 16 ? 2u : 1u));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const uint8_t v = pattern.at(x, y, c % 4);
                // At 16 bits this is the high byte, as PDF stores samples big-endian. The low byte
                // below comes from the position: x = 10, y = 5 gives 315 & 255 = 59.
                out.push_back(v);
                if (bits == 16)
                    out.push_back(static_cast<uint8_t>((x * 31 + y) & 255));
            }
    return out;
}

std::string stream_of(PdfBuilder &pdf, const std::string &dict, const std::string &data)
{
    // Returns text, not a handle, because the callers paste it into the array that spells the
    // colour space.
    return pdf.stream(dict, std::vector<uint8_t>(data.begin(), data.end()), true).unparse();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::cerr << Usage;
        return 64;
    }
    const std::string kind = argv[1];
    const long width = std::strtol(argv[2], nullptr, 10), height = std::strtol(argv[3], nullptr, 10);
    // strtol gives 0 for text without digits and its largest or smallest value on overflow, so
    // this range check refuses those too. It also keeps the later casts to uint32_t exact.
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        std::cerr << "W and H are from 1 to 16384\n" << Usage;
        return 64;
    }
    PdfBuilder pdf;
    std::string space;
    int components = 0, bits = 8;
    if (kind == "icc-gray" || kind == "icc-rgb" || kind == "icc-rgb16" || kind == "icc-cmyk") {
        components = kind == "icc-gray" ? 1 : kind == "icc-cmyk" ? 4 : 3;
        bits = kind == "icc-rgb16" ? 16 : 8;
        std::string profile;
        // CMYK has no default profile, so the argument is required; gray and RGB fall back to
        // Ghostscript's files.
        if (components == 4) {
            if (argc < 6) {
                std::cerr << "icc-cmyk needs PROFILE.icc\n";
                return 64;
            }
            std::ifstream in(argv[5], std::ios::binary);
            profile.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            const char *file = components == 1 ? "/usr/share/color/icc/ghostscript/sgray.icc"
                                               : "/usr/share/color/icc/ghostscript/a98.icc";
            std::ifstream in(argc >= 6 ? argv[5] : file, std::ios::binary);
            profile.assign(std::istreambuf_iterator<char>(in), {});
        }
        // A file that could not be opened reads as empty, so this one test covers missing and
        // empty profiles.
        if (profile.empty()) {
            std::cerr << "cannot read the profile\n";
            return 1;
        }
        space = "[/ICCBased " + stream_of(pdf, "<< /N " + std::to_string(components) + " >>", profile) + "]";
    } else if (kind == "separation") {
        components = 1;
        // The program leaves 0.1t, 0.8t, 0 and 0.2t for a tint t: 0.5 gives 0.05 0.4 0 0.1.
        space = "[/Separation /Spot /DeviceCMYK " +
                stream_of(pdf, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
                          "{ dup 0.1 mul exch dup 0.8 mul exch dup 0 mul exch 0.2 mul }") + "]";
    } else if (kind == "devicen") {
        components = 4;
        // For inputs c m s k the program builds c + 0.5s, m + 0.3s, 0.9s and k above them, then
        // rolls the inputs to the top and pops them. So 0.2 0.4 0.5 0.1 gives 0.45 0.55 0.45 0.1.
        // Sums past 1 are clipped by /Range.
        space = "[/DeviceN [/Cyan /Magenta /Spot /Black] /DeviceCMYK " +
                stream_of(pdf, "<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>",
                          "{ 3 index 2 index 0.5 mul add 3 index 3 index 0.3 mul add 3 index 0.9 mul 3 index "
                          "8 4 roll pop pop pop pop }") + "]";
    } else if (kind == "devicen-sampled") {
        components = 4;
        std::string table;
        // One entry for each point of the 8 x 8 x 8 x 8 grid, three bytes each for RGB: 12288
        // bytes, which must agree with /Size and /Range below. Entry 1 holds 111, 148, 185.
        for (int i = 0; i < 8 * 8 * 8 * 8; ++i)
            for (int j = 0; j < 3; ++j)
                table.push_back(static_cast<char>((i * (j + 3) * 37) & 255));
        space = "[/DeviceN [/A /B /C /D] /DeviceRGB " +
                stream_of(pdf, "<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1] "
                               "/Size [8 8 8 8] /BitsPerSample 8 >>", table) + "]";
    } else {
        std::cerr << Usage;
        return 64;
    }
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // The dictionary and samples() must use the same size, component count and depth, or the data
    // would not fill the image as declared.
    pdf.page({pdf.image("<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) + " /ColorSpace " + space +
                            " /BitsPerComponent " + std::to_string(bits) + " >>",
                        samples(w, h, components, bits))});
    if (!pdf.write(argv[4])) {
        std::cerr << "cannot write " << argv[4] << "\n";
        return 1;
    }
    return 0;
}
