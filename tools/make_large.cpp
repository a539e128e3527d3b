// pdfi-make-large: test PDFs whose images are far larger decoded than
// anything the generator holds.  The pixels go through the encoder a row at
// a time (zlib's deflate, libjpeg's compressor); only the encoded bytes are
// kept, and the PDF is written from them with qpdf.  The pictures are the
// formulas of make_large.h.
//
//   gray-flate W H [--images N]   N (default 1) DeviceGray images, /FlateDecode
//   rgb-dct W H                   a DeviceRGB image, /DCTDecode, quality 90, as
//                                 most JPEGs are: JFIF, YCbCr, chroma halved
//   dct --components 3|4 --color-transform absent|0|1 --adobe yes|no
//       [--adobe-transform 0|1|2] [--ids digits|letters] [--size W H]
//                                 a small (default 64 x 48) DeviceRGB or
//                                 DeviceCMYK JPEG for the colour transform
//                                 rules: the samples are stored transformed
//                                 (YCbCr, YCCK) or not, as a reader that
//                                 follows the rules must take them
//
// The colour transform rules: an Adobe APP14 marker's transform byte wins
// (0: none, any other: YCbCr or YCCK), else /DecodeParms /ColorTransform,
// else, for three components, 0 when they are named 'R', 'G', 'B' (and
// there is no JFIF marker), 1 otherwise; 0 for four.  The JPEGs of dct
// carry no JFIF marker and number their components 1 to N (--ids digits,
// the default) or name them 'R', 'G', 'B' (--ids letters), so that nothing
// else in the data hints at the transform.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "make_large.h"
#include "pdf_builder.h"

namespace {

constexpr int ExitUsage = 64;

const char Usage[] =
    "usage: pdfi-make-large gray-flate W H [--images N] OUT.pdf\n"
    "       pdfi-make-large rgb-dct W H OUT.pdf\n"
    "       pdfi-make-large dct --components 3|4 --color-transform absent|0|1 --adobe yes|no\n"
    "                           [--adobe-transform 0|1|2] [--ids digits|letters] [--size W H] OUT.pdf\n";

bool parse_number(const char *text, uint32_t low, uint32_t high, uint32_t *value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n < low || n > high)
        return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

std::string size_dict(uint32_t width, uint32_t height, const char *space)
{
    return "<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) + " /ColorSpace " + space +
           " /BitsPerComponent 8";
}

// Deflates the image's rows as they are made.  Level 1: the rows repeat
// every 256 pixels, which the fastest level finds as well as any.
bool deflate_gray(uint32_t width, uint32_t height, uint32_t image, std::vector<uint8_t> *out)
{
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return false;
    std::vector<uint8_t> row(width), chunk(1 << 16);
    int status = Z_OK;
    for (uint32_t y = 0; y <= height && status == Z_OK; ++y) {
        const bool last = y == height;
        if (!last)
            for (uint32_t x = 0; x < width; ++x)
                row[x] = gray_pattern(x, y, image);
        z.next_in = row.data();
        z.avail_in = last ? 0 : width;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (status == Z_OK && (z.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

struct JpegSettings {
    int components = 3;        // 3: RGB, 4: CMYK
    bool transform = true;     // stored as YCbCr / YCCK
    bool plain = false;        // rgb-dct: libjpeg's defaults, JFIF marker and all
    bool letters = false;      // components named 'R', 'G', 'B', not 1, 2, 3
    int adobeTransform = -1;   // the APP14 marker's transform byte; -1: no marker
};

// Compresses the smooth pattern a row at a time at quality 90.  libjpeg's
// errors end the program (its default handler), which suits a generator.
std::vector<uint8_t> compress_smooth(uint32_t width, uint32_t height, const JpegSettings &settings)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = settings.components;
    cinfo.in_color_space = settings.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (!settings.plain) {
        jpeg_set_colorspace(&cinfo, settings.components == 3 ? (settings.transform ? JCS_YCbCr : JCS_RGB)
                                                             : (settings.transform ? JCS_YCCK : JCS_CMYK));
        cinfo.write_JFIF_header = FALSE;
        cinfo.write_Adobe_marker = FALSE;
        for (int c = 0; c < settings.components; ++c)
            cinfo.comp_info[c].component_id = settings.letters ? "RGB"[c] : c + 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (settings.adobeTransform >= 0) {
        // "Adobe", version 100, flags 0 and 0, the transform.
        const JOCTET app14[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                                  static_cast<JOCTET>(settings.adobeTransform)};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 14, app14, sizeof app14);
    }
    const SmoothPattern pattern;
    std::vector<JSAMPLE> row(std::size_t{width} * static_cast<std::size_t>(settings.components));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < settings.components; ++c)
                row[std::size_t{x} * static_cast<std::size_t>(settings.components) + static_cast<std::size_t>(c)] =
                    pattern.at(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

int write_pdf(PdfBuilder &pdf, const std::vector<QPDFObjectHandle> &images, const std::string &path)
{
    pdf.page(images);
    if (!pdf.write(path)) {
        std::cerr << "pdfi-make-large: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

int usage_error(const std::string &why)
{
    std::cerr << "pdfi-make-large: " << why << "\n" << Usage;
    return ExitUsage;
}

// Images up to 2^31 - 1 pixels a side; the tool's own limits decide the rest.
constexpr uint32_t MaxSide = 0x7fffffff;

int make_gray_flate(int argc, char **argv)
{
    uint32_t width = 0, height = 0, count = 1;
    if (argc != 5 && argc != 7)
        return usage_error("gray-flate takes W H [--images N] OUT.pdf");
    if (!parse_number(argv[2], 1, MaxSide, &width) || !parse_number(argv[3], 1, MaxSide, &height))
        return usage_error("W and H are whole numbers from 1");
    if (argc == 7 && (std::strcmp(argv[4], "--images") != 0 || !parse_number(argv[5], 1, 256, &count)))
        return usage_error("--images takes 1 to 256");
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> deflated;
        if (!deflate_gray(width, height, i, &deflated)) {
            std::cerr << "pdfi-make-large: deflate failed\n";
            return 1;
        }
        images.push_back(
            pdf.image(size_dict(width, height, "/DeviceGray") + " /Filter /FlateDecode >>", deflated, false));
    }
    return write_pdf(pdf, images, argv[argc - 1]);
}

int make_rgb_dct(int argc, char **argv)
{
    uint32_t width = 0, height = 0;
    if (argc != 5)
        return usage_error("rgb-dct takes W H OUT.pdf");
    // JPEG's sides end at 65535.
    if (!parse_number(argv[2], 1, 65535, &width) || !parse_number(argv[3], 1, 65535, &height))
        return usage_error("W and H are whole numbers from 1 to 65535");
    JpegSettings settings;
    settings.plain = true;
    PdfBuilder pdf;
    const std::vector<QPDFObjectHandle> images = {
        pdf.image(size_dict(width, height, "/DeviceRGB") + " /Filter /DCTDecode >>",
                  compress_smooth(width, height, settings), false)};
    return write_pdf(pdf, images, argv[argc - 1]);
}

int make_dct(int argc, char **argv)
{
    uint32_t width = 64, height = 48, components = 0, adobeTransform = 256;
    std::string colorTransform, adobe, ids = "digits";
    int i = 2;
    while (i < argc - 1) {
        const std::string option = argv[i];
        const int values = option == "--size" ? 2 : 1;
        if (i + values >= argc - 1)
            return usage_error(option + " needs " + (values == 2 ? "two values" : "a value") + ", then OUT.pdf");
        const char *value = argv[i + 1];
        if (option == "--components") {
            if (!parse_number(value, 3, 4, &components))
                return usage_error("--components takes 3 or 4");
        } else if (option == "--color-transform") {
            colorTransform = value;
            if (colorTransform != "absent" && colorTransform != "0" && colorTransform != "1")
                return usage_error("--color-transform takes absent, 0 or 1");
        } else if (option == "--adobe") {
            adobe = value;
            if (adobe != "yes" && adobe != "no")
                return usage_error("--adobe takes yes or no");
        } else if (option == "--adobe-transform") {
            if (!parse_number(value, 0, 2, &adobeTransform))
                return usage_error("--adobe-transform takes 0, 1 or 2");
        } else if (option == "--ids") {
            ids = value;
            if (ids != "digits" && ids != "letters")
                return usage_error("--ids takes digits or letters");
        } else if (option == "--size") {
            if (!parse_number(value, 1, 65535, &width) || !parse_number(argv[i + 2], 1, 65535, &height))
                return usage_error("--size takes W H, whole numbers from 1 to 65535");
        } else {
            return usage_error("unknown option " + option);
        }
        i += 1 + values;
    }
    if (i != argc - 1)
        return usage_error("dct takes its options, then OUT.pdf");
    if (components == 0 || colorTransform.empty() || adobe.empty())
        return usage_error("dct needs --components, --color-transform and --adobe");
    if (adobe == "no" && adobeTransform != 256)
        return usage_error("--adobe-transform needs --adobe yes");
    if (ids == "letters" && components != 3)
        return usage_error("--ids letters names three components");

    JpegSettings settings;
    settings.components = static_cast<int>(components);
    settings.letters = ids == "letters";
    if (adobe == "yes") {
        // Unless told, the byte libjpeg writes for transformed data.
        settings.adobeTransform = adobeTransform != 256 ? static_cast<int>(adobeTransform) : components == 3 ? 1 : 2;
        settings.transform = settings.adobeTransform != 0;
    } else {
        settings.transform =
            colorTransform == "absent" ? components == 3 && !settings.letters : colorTransform == "1";
    }
    std::string dict = size_dict(width, height, components == 3 ? "/DeviceRGB" : "/DeviceCMYK") +
                       " /Filter /DCTDecode";
    if (colorTransform != "absent")
        dict += " /DecodeParms << /ColorTransform " + colorTransform + " >>";
    PdfBuilder pdf;
    const std::vector<QPDFObjectHandle> images = {
        pdf.image(dict + " >>", compress_smooth(width, height, settings), false)};
    return write_pdf(pdf, images, argv[argc - 1]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("which kind of PDF?");
    const std::string kind = argv[1];
    if (kind == "--help") {
        std::cout << Usage;
        return 0;
    }
    try {
        if (kind == "gray-flate")
            return make_gray_flate(argc, argv);
        if (kind == "rgb-dct")
            return make_rgb_dct(argc, argv);
        if (kind == "dct")
            return make_dct(argc, argv);
    } catch (std::exception &e) {
        std::cerr << "pdfi-make-large: " << e.what() << "\n";
        return 1;
    }
    return usage_error("unknown kind " + kind);
}
