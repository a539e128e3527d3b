// JPEG images (/DCTDecode) through the tool beside poppler and MuPDF, over
// small JPEGs that pdfi-make-large writes for the colour transform rules:
// three and four components, /ColorTransform absent, 0 and 1, with and
// without an Adobe marker and its transform byte.  The generator stores the
// samples as the rules say a reader takes them (see make_large.cpp), so a
// reader that applies the wrong transform gets colours nothing like the
// picture.
//
// - Ours against the picture itself (make_large.h): within JPEG's loss.
// - Ours against poppler: DeviceRGB from `pdfimages -png`.  For DeviceCMYK,
//   `pdfimages -png` writes RGB through poppler's own CMYK formula, which is
//   not the module's (see pdfimages_compare_test), so the comparable output
//   is `pdfimages -tiff`, poppler's decoded CMYK samples, taken to RGB
//   through the module's CMYK2RGB.
// - Ours against MuPDF: `mutool extract` writes DCT data out as it is (a
//   .jpg, /DecodeParms left behind), so MuPDF's own decoding is read
//   through `mutool run`: the image loaded as MuPDF draws it, its samples
//   printed; CMYK again taken to RGB through CMYK2RGB.  Skipped where mutool
//   is not installed.
// Both peers follow the rules in every case here but one (MuPDF and
// components named R, G, B; see kCases), and decode with libjpeg as we
// do: the three must give the same bytes.  (`mutool extract` itself
// copies the JPEG out unchanged; where only /ColorTransform 0 says the
// samples are RGB, the .jpg it writes is read as YCbCr by JPEG readers.)
#include <cstdio>
#include <cstring>

#include "make_large.h"
#include "tool_support.h"

namespace {

// Largest difference of one channel from the picture after JPEG at quality
// 90, and the mean: a little above the most seen with libjpeg's default
// decoding (9 to 12 and under 1, at the edges, where the halved chroma of
// YCbCr ends).  A wrong transform is off by 100 and more on most pixels.
constexpr int kJpegLossMax = 16;
constexpr double kJpegLossMean = 1.5;

// Ours against poppler and MuPDF: the same libjpeg with its default
// decoding (islow DCT, fancy upsampling) gives the same samples.
constexpr int kPeerTolerance = 0;

using CmykConverter = int32_t (*)(const uint8_t *, uint8_t *, int32_t, PdfiProc *);

struct Samples {
    uint32_t width = 0, height = 0;
    int components = 0;
    std::vector<uint8_t> values;   // rows of width x components
};

struct DctCase {
    const char *name;
    int components;
    const char *colorTransform;   // absent, 0, 1
    int adobeTransform;           // the Adobe marker's transform byte, -1 without a marker
    bool letters = false;         // components named 'R', 'G', 'B', not 1, 2, 3
    bool mupdfTransforms = false; // MuPDF applies the transform where we do not
};

// Every combination of components, /ColorTransform and marker (none, byte
// 0, the byte libjpeg writes for transformed data); the bytes libjpeg
// does not write (2 with three components, 1 with four), which count as a
// transform all the same; components named 'R', 'G', 'B', which mean no
// transform only where neither a marker nor /ColorTransform says.
const DctCase kCases[] = {
    {"rgb, absent, no marker", 3, "absent", -1},
    {"rgb, 0, no marker", 3, "0", -1},
    {"rgb, 1, no marker", 3, "1", -1},
    {"rgb, absent, marker 0", 3, "absent", 0},
    {"rgb, 0, marker 0", 3, "0", 0},
    {"rgb, 1, marker 0", 3, "1", 0},
    {"rgb, absent, marker 1", 3, "absent", 1},
    {"rgb, 0, marker 1", 3, "0", 1},
    {"rgb, 1, marker 1", 3, "1", 1},
    {"rgb, 0, marker 2", 3, "0", 2},
    // MuPDF takes /ColorTransform's default of 1 for three components
    // whatever the components' names; libjpeg, qpdf, poppler and we take
    // 'R', 'G', 'B' without a JFIF marker for samples stored as RGB.
    {"rgb, absent, no marker, ids RGB", 3, "absent", -1, true, true},
    {"rgb, 1, no marker, ids RGB", 3, "1", -1, true},
    {"rgb, absent, marker 1, ids RGB", 3, "absent", 1, true},
    {"cmyk, absent, no marker", 4, "absent", -1},
    {"cmyk, 0, no marker", 4, "0", -1},
    {"cmyk, 1, no marker", 4, "1", -1},
    {"cmyk, absent, marker 0", 4, "absent", 0},
    {"cmyk, 0, marker 0", 4, "0", 0},
    {"cmyk, 1, marker 0", 4, "1", 0},
    {"cmyk, absent, marker 2", 4, "absent", 2},
    {"cmyk, 0, marker 2", 4, "0", 2},
    {"cmyk, 1, marker 2", 4, "1", 2},
    {"cmyk, 0, marker 1", 4, "0", 1},
};

// Neither side a whole number of 16-pixel blocks, so the last block row
// and column are partial.
constexpr uint32_t kWidth = 67, kHeight = 45;

std::string quoted(const std::string &text) { return "'" + text + "'"; }

bool run_quietly(const std::string &command)
{
    return std::system(("timeout 60 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

bool have_program(const char *name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An uncompressed 8-bit chunky TIFF as pdfimages -tiff writes it, strips in
// order; anything else is not read.
bool read_tiff(const std::string &file, Samples *samples, std::string *error)
{
    const std::string data = slurp(file);
    auto u16 = [&](std::size_t at) -> uint32_t {
        return at + 2 <= data.size() ? uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 : 0;
    };
    auto u32 = [&](std::size_t at) -> uint32_t { return u16(at) | u16(at + 2) << 16; };
    if (data.size() < 8 || data.compare(0, 4, "II*\0", 4) != 0) {
        *error = file + ": not a little-endian TIFF";
        return false;
    }
    const std::size_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    uint32_t compression = 1, spp = 1, bits = 8, planar = 1;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t{i};
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        auto values = [&]() {
            std::vector<uint32_t> v;
            const std::size_t size = type == 3 ? 2 : 4;
            const std::size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
            for (uint32_t k = 0; k < count; ++k)
                v.push_back(type == 3 ? u16(at + k * size) : u32(at + k * size));
            return v;
        };
        const std::vector<uint32_t> v = values();
        if (v.empty())
            continue;
        switch (tag) {
        case 256: samples->width = v[0]; break;
        case 257: samples->height = v[0]; break;
        case 258: bits = v[0]; break;
        case 259: compression = v[0]; break;
        case 273: offsets = v; break;
        case 277: spp = v[0]; break;
        case 279: counts = v; break;
        case 284: planar = v[0]; break;
        default: break;
        }
    }
    if (compression != 1 || bits != 8 || planar != 1 || offsets.size() != counts.size()) {
        *error = file + ": not an uncompressed 8-bit chunky TIFF";
        return false;
    }
    samples->components = static_cast<int>(spp);
    for (std::size_t s = 0; s < offsets.size(); ++s) {
        if (uint64_t{offsets[s]} + counts[s] > data.size()) {
            *error = file + ": a strip lies outside the file";
            return false;
        }
        samples->values.insert(samples->values.end(), data.begin() + offsets[s],
                               data.begin() + offsets[s] + counts[s]);
    }
    if (samples->values.size() != std::size_t{samples->width} * samples->height * spp) {
        *error = file + ": the strips hold " + std::to_string(samples->values.size()) + " bytes";
        return false;
    }
    return true;
}

// MuPDF's samples of the page's one image, as it draws it.
const char kMupdfScript[] = R"(var pdf = new PDFDocument(scriptArgs[0]);
var image = pdf.loadImage(pdf.findPage(0).get("Resources").get("XObject").get("Im0"));
var pix = image.toPixmap();
var w = pix.getWidth(), h = pix.getHeight(), n = pix.getNumberOfComponents();
print(w + " " + h + " " + n);
for (var y = 0; y < h; ++y) {
    var row = [];
    for (var x = 0; x < w; ++x)
        for (var k = 0; k < n; ++k)
            row.push(pix.getSample(x, y, k));
    print(row.join(" "));
}
)";

bool parse_mupdf(const std::string &text, Samples *samples)
{
    std::istringstream in(text);
    if (!(in >> samples->width >> samples->height >> samples->components))
        return false;
    for (unsigned v; in >> v;)
        samples->values.push_back(static_cast<uint8_t>(v));
    return samples->values.size() ==
           std::size_t{samples->width} * samples->height * static_cast<std::size_t>(samples->components);
}

Samples from_png(const Rgba8Image &png)
{
    Samples rgb{png.width, png.height, 3, {}};
    for (std::size_t i = 0; i + 3 < png.pixels.size(); i += 4)
        rgb.values.insert(rgb.values.end(), png.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          png.pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    return rgb;
}

struct Difference {
    int largest = 0;
    double mean = 0;
    std::string where;   // the first pixel at the largest
};

// a against b, both RGB of one size.
Difference difference(const Samples &a, const Samples &b)
{
    Difference d;
    if (a.width != b.width || a.height != b.height || a.components != 3 || b.components != 3 ||
        a.values.size() != b.values.size() || a.values.empty()) {
        d.largest = 256;
        d.where = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + "x" +
                  std::to_string(a.components) + " and " + std::to_string(b.width) + "x" + std::to_string(b.height) +
                  "x" + std::to_string(b.components);
        return d;
    }
    uint64_t sum = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const int diff = std::abs(int(a.values[i]) - int(b.values[i]));
        sum += static_cast<uint64_t>(diff);
        if (diff > d.largest) {
            d.largest = diff;
            const std::size_t pixel = i / 3;
            d.where = "pixel " + std::to_string(pixel % a.width) + "," + std::to_string(pixel / a.width);
        }
    }
    d.mean = double(sum) / double(a.values.size());
    return d;
}

std::ostream &operator<<(std::ostream &out, const Difference &d)
{
    return out << "largest " << d.largest << " (" << d.where << "), mean " << d.mean;
}

class DctPeers : public ToolTest {
protected:
    // The samples in RGB: CMYK through the module's converter.
    static Samples to_rgb(const Samples &s)
    {
        if (s.components != 4)
            return s;
        const auto cmyk = module_fn<CmykConverter>("CMYK2RGB");
        Samples rgb{s.width, s.height, 3, {}};
        for (std::size_t i = 0; i + 3 < s.values.size(); i += 4) {
            uint8_t out[3];
            cmyk(s.values.data() + i, out, 255, nullptr);
            rgb.values.insert(rgb.values.end(), out, out + 3);
        }
        return rgb;
    }

    static Samples picture(int components)
    {
        const SmoothPattern pattern;
        Samples s{kWidth, kHeight, components, {}};
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                for (int c = 0; c < components; ++c)
                    s.values.push_back(pattern.at(x, y, c));
        return to_rgb(s);
    }

    std::string make(const DctCase &c, const std::string &name)
    {
        const std::string file = path(name + ".pdf");
        std::string command = std::string(PDFI_MAKE_LARGE_PATH) + " dct --components " +
                              std::to_string(c.components) + " --color-transform " + c.colorTransform + " --adobe " +
                              (c.adobeTransform < 0 ? "no" : "yes");
        if (c.adobeTransform >= 0)
            command += " --adobe-transform " + std::to_string(c.adobeTransform);
        if (c.letters)
            command += " --ids letters";
        command += " --size " + std::to_string(kWidth) + " " + std::to_string(kHeight);
        EXPECT_TRUE(run_quietly(command + " " + quoted(file))) << command;
        return file;
    }

    bool poppler(const std::string &file, int components, Samples *samples, std::string *error)
    {
        const std::string stem = path("poppler");
        if (!run_quietly(std::string("pdfimages ") + (components == 4 ? "-tiff " : "-png ") + quoted(file) + " " +
                         quoted(stem))) {
            *error = "pdfimages failed";
            return false;
        }
        if (components == 4) {
            const bool ok = read_tiff(stem + "-000.tif", samples, error);
            *samples = to_rgb(*samples);
            return ok;
        }
        Rgba8Image png;
        if (!png_read_rgba8(stem + "-000.png", &png, error))
            return false;
        *samples = from_png(png);
        return true;
    }

    bool mupdf(const std::string &file, Samples *samples, std::string *error)
    {
        const std::string script = path("samples.js"), out = path("mupdf.txt");
        write_bytes(script, kMupdfScript);
        if (std::system(("timeout 60 mutool run " + quoted(script) + " " + quoted(file) + " >" + quoted(out) +
                         " 2>/dev/null")
                            .c_str()) != 0 ||
            !parse_mupdf(slurp(out), samples)) {
            *error = "mutool run failed";
            return false;
        }
        *samples = to_rgb(*samples);
        return true;
    }
};

TEST_F(DctPeers, ColourTransformRulesBesidePopplerAndMupdf)
{
    ASSERT_TRUE(have_program("pdfimages")) << "poppler-utils is a build dependency (scripts/packages)";
    const bool haveMutool = have_program("mutool");
    for (const DctCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        const std::string file = make(c, name);
        std::filesystem::remove_all(path("out"));
        const ToolRun result = extract(file);
        ASSERT_EQ(result.status, 0) << result.err;
        Rgba8Image png;
        std::string error;
        ASSERT_TRUE(png_read_rgba8(path("out/" + name + "-1-000.png"), &png, &error)) << error;
        EXPECT_EQ(png.color, PngColor::Rgb);
        const Samples ours = from_png(png);

        const Difference fromPicture = difference(ours, picture(c.components));
        EXPECT_LE(fromPicture.largest, kJpegLossMax) << "ours against the picture: " << fromPicture;
        EXPECT_LE(fromPicture.mean, kJpegLossMean) << "ours against the picture: " << fromPicture;

        Samples theirs;
        ASSERT_TRUE(poppler(file, c.components, &theirs, &error)) << error;
        const Difference fromPoppler = difference(ours, theirs);
        EXPECT_LE(fromPoppler.largest, kPeerTolerance) << "ours against poppler: " << fromPoppler;

        if (!haveMutool)
            continue;
        Samples mu;
        ASSERT_TRUE(mupdf(file, &mu, &error)) << error;
        const Difference fromMupdf = difference(ours, mu);
        if (c.mupdfTransforms)
            EXPECT_GT(fromMupdf.mean, 20.0) << "MuPDF takes these samples for YCbCr: " << fromMupdf;
        else
            EXPECT_LE(fromMupdf.largest, kPeerTolerance) << "ours against MuPDF: " << fromMupdf;
    }
    if (!haveMutool)
        GTEST_SKIP() << "mutool (mupdf-tools) is not installed: MuPDF not compared";
}

} // namespace
