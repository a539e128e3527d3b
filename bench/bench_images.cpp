/*
 * Builds the fixed set of images the benchmarks share and finds them by name. make fills the
 * fields every path needs, make_images adds what sets a path apart (palette, mask flag, Decode
 * array or calibration) and then draws the samples, and bench_images ties the Indexed pointers
 * once the elements have their final addresses. The set is built on the first call and kept until
 * the program ends, so the references handed out stay valid. All seeds are constants, so every run
 * measures the same bytes.
 */
#include "bench_images.h"

#include <cstring>
#include <stdexcept>

namespace {

// splitmix64: the same bytes on every machine and every run.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        // The step is odd, so the state passes through all 2^64 values before it repeats; the
        // unsigned sum is meant to wrap.
        uint64_t z = (state += UINT64_C(0x9E3779B97F4A7C15));
        z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
        z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
        return z ^ (z >> 31);
    }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
};

std::vector<uint8_t> random_bytes(std::size_t n, uint64_t seed)
{
    Random random{seed};
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes)
        b = random.byte();
    return bytes;
}

// Lab as photographs have it: any lightness, a* and b* mostly within
// +-48 of neutral (the sum of two uniform draws leans toward the middle).
std::vector<uint8_t> plausible_lab(std::size_t pixels, uint64_t seed)
{
    Random random{seed};
    std::vector<uint8_t> bytes(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        // One draw serves the whole pixel: bits 0-7 give the lightness, 8-19 a* and 20-31 b*.
        const uint64_t r = random.next();
        bytes[3 * p] = static_cast<uint8_t>(r);
        // Two 6-bit fields of 0 to 63 add up to 0..126; taking 63 away centres the sum on zero,
        // -63..63.
        const int a = static_cast<int>((r >> 8) & 63) + static_cast<int>((r >> 14) & 63) - 63;
        const int b = static_cast<int>((r >> 20) & 63) + static_cast<int>((r >> 26) & 63) - 63;
        // At the extreme, 63 * 3 / 4 is 47, so the stored byte stays within 81..175 and cannot
        // wrap.
        bytes[3 * p + 1] = static_cast<uint8_t>(128 + (a * 3) / 4);
        bytes[3 * p + 2] = static_cast<uint8_t>(128 + (b * 3) / 4);
    }
    return bytes;
}

void set_white_d65(CalibrationInfo *cal)
{
    cal->whitePoint[0] = 0.9505;
    cal->whitePoint[1] = 1.0;
    cal->whitePoint[2] = 1.089;
}

BenchImage make(const std::string &name, uint32_t family, uint16_t bits, uint16_t components,
                uint32_t outputBytesPerPixel)
{
    BenchImage image;
    image.name = name;
    // Zeroed first, so a path sets only the fields it needs; hasDecode and imageMask stay 0
    // elsewhere.
    std::memset(&image.info, 0, sizeof image.info);
    std::memset(&image.base, 0, sizeof image.base);
    image.info.colorSpace.family = family;
    image.info.bitsPerComponent = bits;
    image.info.components = components;
    image.info.width = kBenchWidth;
    image.info.height = kBenchHeight;
    // Rounds the bits of a line up to whole bytes: 1 bit by 1 component by 2048 gives 256, 8 bits
    // by 4 components gives 8192.
    image.sampleLineBytes = (static_cast<uint32_t>(bits) * components * kBenchWidth + 7) / 8;
    image.outputLineBytes = outputBytesPerPixel * kBenchWidth;
    return image;
}

std::vector<BenchImage> make_images()
{
    std::vector<BenchImage> images;
    images.reserve(12);
    const std::size_t pixels = std::size_t{kBenchWidth} * kBenchHeight;
    uint64_t seed = 1;

    images.push_back(make("copy DeviceRGB", FamilyDeviceRGB, 8, 3, 3));
    images.push_back(make("copy DeviceGray", FamilyDeviceGray, 8, 1, 1));
    {
        BenchImage image = make("copy Indexed", FamilyIndexed, 8, 1, 1);
        image.base.family = FamilyDeviceRGB;
        // 256 RGB entries cover every value of an 8-bit index, so any random sample has an entry.
        image.palette = random_bytes(256 * 3, 99);
        image.info.colorSpace.u.indexed.paletteCount = 256;
        images.push_back(std::move(image));
    }
    {
        BenchImage image = make("stencil", FamilyDeviceGray, 1, 1, 1);
        image.info.imageMask = 1;
        images.push_back(std::move(image));
    }
    images.push_back(make("CMYK", FamilyDeviceCMYK, 8, 4, 3));
    {
        BenchImage image = make("CalGray", FamilyCalGray, 8, 1, 1);
        CalibrationInfo &cal = image.info.colorSpace.u.calibration;
        set_white_d65(&cal);
        cal.gamma[0] = 2.2;
        images.push_back(std::move(image));
    }
    {
        BenchImage image = make("Decode 8-bit RGB", FamilyDeviceRGB, 8, 3, 3);
        image.info.hasDecode = 1;
        const double decode[6] = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0}; // inverted, as scans often are
        std::memcpy(image.info.decode, decode, sizeof decode);
        images.push_back(std::move(image));
    }
    {
        // Whole bytes per pixel cannot express 1-bit output, so 0 is passed and the next line sets
        // 256 bytes, the same as the sample line.
        BenchImage image = make("Decode 1-bit gray", FamilyDeviceGray, 1, 1, 0);
        image.outputLineBytes = image.sampleLineBytes;
        image.info.hasDecode = 1;
        image.info.decode[0] = 1.0;
        image.info.decode[1] = 0.0;
        images.push_back(std::move(image));
    }
    {
        BenchImage image = make("Lab", FamilyLab, 8, 3, 3);
        image.info.colorSpace.u.calibration = bench_lab_calibration();
        images.push_back(std::move(image));
    }
    {
        BenchImage image = make("CalRGB", FamilyCalRGB, 8, 3, 3);
        CalibrationInfo &cal = image.info.colorSpace.u.calibration;
        set_white_d65(&cal);
        cal.gamma[0] = cal.gamma[1] = cal.gamma[2] = 2.2;
        // sRGB primaries, columns X, Y, Z of A, then of B, then of C.
        const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                                  0.1192, 0.1805, 0.0722, 0.9505};
        std::memcpy(cal.matrix, matrix, sizeof matrix);
        images.push_back(std::move(image));
    }

    // Seeds follow the order of the list, so an image inserted in the middle changes the samples
    // of all those after it.
    for (BenchImage &image : images) {
        const std::size_t bytes = std::size_t{image.sampleLineBytes} * kBenchHeight;
        // Lab's own generator returns 3 bytes a pixel, the same size as the line bytes times the
        // height.
        image.samples = image.name == "Lab" ? plausible_lab(pixels, seed) : random_bytes(bytes, seed);
        ++seed;
    }
    return images;
}

} // namespace

// The record is cleared first because set_white_d65 writes the white point alone.
CalibrationInfo bench_lab_calibration()
{
    CalibrationInfo cal;
    std::memset(&cal, 0, sizeof cal);
    set_white_d65(&cal);
    PdfiSetLabRange(&cal, -100.0, 100.0, -100.0, 100.0);
    return cal;
}

const std::vector<BenchImage> &bench_images()
{
    static const std::vector<BenchImage> images = [] {
        std::vector<BenchImage> made = make_images();
        // The Indexed record points at its own base and palette, now that
        // the vector no longer moves.
        for (BenchImage &image : made) {
            if (image.info.colorSpace.family == FamilyIndexed) {
                PdfiSetIndexedBase(&image.info.colorSpace, &image.base);
                PdfiSetIndexedLookup(&image.info.colorSpace, image.palette.data());
            }
        }
        // Whether the return moves the vector or builds it in place, its elements keep their
        // addresses, so the pointers to each base stay valid.
        return made;
    }();
    return images;
}

// Searches in list order by exact name; an unknown name throws rather than returning an empty
// image.
const BenchImage &bench_image(const std::string &name)
{
    for (const BenchImage &image : bench_images()) {
        if (image.name == name)
            return image;
    }
    throw std::runtime_error("no bench image " + name);
}
