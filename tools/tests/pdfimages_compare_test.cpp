// Our PNGs beside poppler's `pdfimages -png` over the shared corpus and a
// PDF of our own, images matched by object id (inline images by their
// order on the page).
//
// - DeviceGray, DeviceRGB and Indexed over those two, at 1, 2, 4 and 8
//   bits: the colour channels must be identical.
// - Decode arrays other than [0 1] and [1 0]: pdfimages rounds decoded
//   values in 16.16 fixed point, the tool in doubles; a value that lies
//   (almost) halfway between two levels may land one level apart, so such
//   images may differ by 1.
// - Stencils: painted or not must agree.  pdfimages writes a stencil's
//   samples inverted as a 1-bit gray PNG and leaves its /Decode out: white
//   is painted for the default Decode, black for [1 0].
// - 1-bit Indexed images: pdfimages writes their index bits as a 1-bit
//   gray PNG without the palette, so each of its two values must stand for
//   one colour of ours.
// - Files on which pdfimages reports Flate errors: it writes blank inline
//   images there although the data decodes (the corpus manifest), so their
//   inline images are left out.  Likewise inline CCITT images where it
//   reports a CCITT fault ("Bad two dim code"): read from the content
//   stream it writes them blank (made an object, the same data decodes as
//   ours; tools/tests/ccitt_decoder_test.cpp).
// - 16-bit images: pdfimages' 16-bit output is not the file's samples (see
//   the corpus manifest); the mapping-rule tests check those against the
//   samples' high bytes instead, so they are left out here.  16-bit JPX
//   data pdfimages writes at 8 bits, rounded, where the PNG read here keeps
//   the high byte: those may differ by 1.
// - JPX data with /SMaskInData: pdfimages hands the opacity channel on as
//   a colour sample (four samples a pixel written as RGB), so only the
//   soft mask is left to compare; those images' colours are left out.
// - Soft masks: our alpha must equal pdfimages' smask image at the sample
//   our nearest-neighbour mapping takes (x * mask width / width, likewise
//   down), its /Decode applied by both; 16-bit ones are left out, as the
//   16-bit images are.
// - Converted families (DeviceCMYK, Lab, CalRGB, CalGray, ICCBased and
//   Indexed over them): the module converts with its own formulas, poppler
//   with its own (and with colour management for ICC profiles), so the
//   values differ; the test requires the same size and holds each image's
//   mean and largest difference to its family's bound (kConvertedBounds).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include <qpdf/QPDF.hh>

#include "tool_support.h"

namespace {

struct TheirImage {
    int page = 0, num = 0, bpc = 0;
    std::string type, object;
};

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files = {"generated", PDFI_SOURCE_DIR "/examples/example.pdf"};
    for (const char *folder : {PDFI_CORPUS_DIR, PDFI_CORPUS_DIR "/synth"}) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".pdf")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin() + 2, files.end());
    return files;
}

std::string capture(const std::string &command)
{
    std::string output;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::vector<TheirImage> pdfimages_list(const std::string &file)
{
    std::vector<TheirImage> images;
    std::istringstream lines(capture("pdfimages -list '" + file + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (f.size() < 11 || f[0].find_first_not_of("0123456789") != std::string::npos)
            continue;
        TheirImage image;
        image.page = std::stoi(f[0]);
        image.num = std::stoi(f[1]);
        image.type = f[2];
        image.bpc = std::atoi(f[7].c_str());
        image.object = f[10] == "[inline]" ? "inline" : f[10] + " " + f[11];
        images.push_back(image);
    }
    return images;
}

// A field of one --json line.
std::string json_field(const std::string &line, const std::string &key)
{
    const std::string marker = "\"" + key + "\":";
    std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return "";
    at += marker.size();
    if (line[at] == '"') {
        const std::size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// How far a converted image may lie from pdfimages', by family (Indexed
// images by their base): a little above the most seen over the corpus,
// the example and the generated file with this tool and poppler's
// pdfimages.  The formulas differ by design, so the values do not agree;
// an image that moves further off points at a fault in the converters or
// in the tool's mapping.
struct ConvertedBound {
    const char *family;   // the colour's prefix in --json
    int largest;          // largest difference of one channel of one pixel
    double mean;          // mean difference over an image's channels
};
// DeviceCMYK: the module's integer complement against poppler's own
// mapping; seen at most 115 (full black and rich colours of the example
// and of qpdf's test file), mean 39.78.
constexpr ConvertedBound kCmykBound = {"DeviceCMYK", 120, 42.0};
// Lab: linear RGB from XYZ that is not scaled by the white point; seen
// 196 (synth-lab's narrow a* and b* ranges), mean 46.00 (the example).
constexpr ConvertedBound kLabBound = {"Lab", 200, 48.0};
// CalRGB: the gammas and the matrix, linear RGB with no transfer curve;
// seen 89, mean 45.15.
constexpr ConvertedBound kCalRgbBound = {"CalRGB", 95, 47.0};
// CalGray: the gamma power scaled by the white point's X, linear; seen 88,
// mean 53.69.
constexpr ConvertedBound kCalGrayBound = {"CalGray", 95, 56.0};
// ICCBased: converted by the component count (4 as DeviceCMYK), poppler
// goes through the profile; seen 86 (a 4-component profile), mean 15.12.
constexpr ConvertedBound kIccBound = {"ICCBased", 90, 17.0};
constexpr ConvertedBound kConvertedBounds[] = {kCmykBound, kLabBound, kCalRgbBound, kCalGrayBound, kIccBound};
// Separation and DeviceN go by their alternate; into DeviceRGB or
// DeviceGray only the tint transform's rounding differs; seen 2, mean 0.17.
constexpr ConvertedBound kTintBound = {"tint", 3, 0.5};

const ConvertedBound *converted_bound(std::string color)
{
    if (color.rfind("Indexed(", 0) == 0)
        color = color.substr(8);
    if (color.rfind("Separation(", 0) == 0 || color.rfind("DeviceN(", 0) == 0) {
        // The alternate follows the comma that a family's name follows.
        for (std::size_t comma = color.find(','); comma != std::string::npos; comma = color.find(',', comma + 1)) {
            const std::string rest = color.substr(comma + 1);
            if (rest.rfind("Device", 0) == 0 || rest.rfind("Cal", 0) == 0 || rest.rfind("Lab", 0) == 0 ||
                rest.rfind("ICCBased", 0) == 0) {
                color = rest;
                break;
            }
        }
        if (color.rfind("DeviceRGB", 0) == 0 || color.rfind("DeviceGray", 0) == 0)
            return &kTintBound;
    }
    for (const ConvertedBound &bound : kConvertedBounds)
        if (color.rfind(bound.family, 0) == 0)
            return &bound;
    return nullptr;
}

bool exact_family(const std::string &color)
{
    return color == "DeviceGray" || color == "DeviceRGB" || color.rfind("Indexed(DeviceGray,", 0) == 0 ||
           color.rfind("Indexed(DeviceRGB,", 0) == 0;
}

// Gray and RGB at every depth up to 8, and Indexed over both, for the
// comparison on files of our own.
void write_generated(PdfBuilder &pdf)
{
    std::vector<QPDFObjectHandle> images;
    for (int bits : {1, 2, 4, 8}) {
        for (const char *space : {"/DeviceGray", "/DeviceRGB", "[/Indexed /DeviceRGB 3 <ff000000ff000000ff808080>]",
                                  "[/Indexed /DeviceGray 2 <0080ff>]"}) {
            const int comps = std::string(space) == "/DeviceRGB" ? 3 : 1;
            std::vector<uint8_t> data(static_cast<std::size_t>((17 * comps * bits + 7) / 8 * 9));
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 97 + 31);
            images.push_back(pdf.image(dict_of(17, 9, space, bits), data));
        }
    }
    pdf.page(images);
}

class PdfimagesComparison : public ToolTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PdfimagesComparison, MatchesByMeaning)
{
    std::string file = GetParam();
    if (file == "generated") {
        PdfBuilder pdf;
        write_generated(pdf);
        file = write_pdf(pdf, "generated.pdf");
    } else if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "corpus missing: " << file;
    }
    if (capture("command -v pdfimages").empty())
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";

    const ToolRun listed = run({"--json", file});
    if (listed.status == 2)
        GTEST_SKIP() << "not a readable PDF for the tool: " << listed.err;
    run({"-q", "-o", dir_ + "/out", file});
    std::filesystem::create_directory(dir_ + "/theirs");
    const std::string complaints = capture("pdfimages -png '" + file + "' " + dir_ + "/theirs/img 2>&1");
    const bool blankInlines = complaints.find("flate stream") != std::string::npos;
    const bool blankInlineCcitt = complaints.find("CCITTFax stream") != std::string::npos;
    const std::vector<TheirImage> theirs = pdfimages_list(file);

    std::map<std::string, const TheirImage *> byObject, smaskOf;
    std::map<int, std::vector<const TheirImage *>> inlineByPage;
    for (const TheirImage &t : theirs) {
        if (t.type == "smask" && t.object != "inline" && t.bpc != 16)
            smaskOf.emplace(t.object, &t);
        if (t.type != "image" && t.type != "stencil")
            continue;
        if (t.object == "inline")
            inlineByPage[t.page].push_back(&t);
        else
            byObject.emplace(t.object, &t);
    }
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    bool parsed = true;
    try {
        pdf.processFile(file.c_str());
    } catch (std::exception &) {
        parsed = false;
    }
    // The image's /SMaskInData, 0 where it has none.
    auto smask_in_data = [&](const std::string &object) {
        if (!parsed || object == "inline")
            return 0ll;
        int num = 0, gen = 0;
        std::sscanf(object.c_str(), "%d %d", &num, &gen);
        long long value = 0;
        try {
            pdf.getObjectByID(num, gen).getDict().getKey("/SMaskInData").getValueAsInt(value);
        } catch (std::exception &) {
        }
        return value;
    };
    // The /Matte of the image's soft mask where the tool applies it (the
    // length right, the mask the image's size), empty otherwise.
    auto matte_of = [&](const std::string &object, int components) {
        std::vector<double> matte;
        if (!parsed || object == "inline")
            return matte;
        int num = 0, gen = 0;
        std::sscanf(object.c_str(), "%d %d", &num, &gen);
        try {
            QPDFObjectHandle image = pdf.getObjectByID(num, gen).getDict();
            QPDFObjectHandle mask = image.getKey("/SMask").getDict();
            QPDFObjectHandle array = mask.getKey("/Matte");
            if (!array.isArray() || array.getArrayNItems() != components ||
                mask.getKey("/Width").getIntValue() != image.getKey("/Width").getIntValue() ||
                mask.getKey("/Height").getIntValue() != image.getKey("/Height").getIntValue())
                return matte;
            for (QPDFObjectHandle &item : array.getArrayAsVector())
                matte.push_back(item.getNumericValue());
        } catch (std::exception &) {
            matte.clear();
        }
        return matte;
    };
    std::map<int, std::size_t> inlineSeen;
    int exact = 0, stencils = 0, converted = 0, softMasks = 0;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string object = json_field(line, "object"), color = json_field(line, "color");
        const int page = std::stoi(json_field(line, "page"));
        const int bpc = std::stoi(json_field(line, "bpc"));
        if (json_field(line, "result") != "ok")
            continue;
        const TheirImage *match = nullptr;
        if (object == "inline") {
            const std::size_t k = inlineSeen[page]++;
            if (k < inlineByPage[page].size())
                match = inlineByPage[page][k];
        } else if (byObject.count(object) != 0) {
            match = byObject[object];
        }
        const bool jpx = json_field(line, "filter").find("JPXDecode") != std::string::npos;
        const bool ccitt = json_field(line, "filter").find("CCITTFaxDecode") != std::string::npos;
        if (match == nullptr || (bpc == 16 && !jpx) ||
            (object == "inline" && (blankInlines || (ccitt && blankInlineCcitt))))
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.png", match->num);
        Rgba8Image them, us;
        std::string error;
        if (!png_read_rgba8(dir_ + "/theirs/" + name, &them, &error))
            continue;   // pdfimages listed it and wrote nothing
        ASSERT_TRUE(png_read_rgba8(dir_ + "/out/" + json_field(line, "output"), &us, &error)) << error;
        SCOPED_TRACE(file + " object " + object + " (" + color + ", " + std::to_string(bpc) + " bits)");
        ASSERT_EQ(us.width, them.width);
        ASSERT_EQ(us.height, them.height);
        const std::size_t pixels = std::size_t{us.width} * us.height;
        Rgba8Image theirMask;
        if (json_field(line, "mask") == "soft" && smaskOf.count(object) != 0 &&
            line.find("written without transparency") == std::string::npos) {
            char maskName[32];
            std::snprintf(maskName, sizeof maskName, "img-%03d.png", smaskOf[object]->num);
            if (png_read_rgba8(dir_ + "/theirs/" + maskName, &theirMask, &error)) {
                ++softMasks;
                std::size_t differ = 0;
                for (uint32_t y = 0; y < us.height; ++y)
                    for (uint32_t x = 0; x < us.width; ++x) {
                        const uint64_t mx = uint64_t{x} * theirMask.width / us.width;
                        const uint64_t my = uint64_t{y} * theirMask.height / us.height;
                        differ += us.pixels[(uint64_t{y} * us.width + x) * 4 + 3] !=
                                  theirMask.pixels[(my * theirMask.width + mx) * 4];
                    }
                EXPECT_EQ(differ, 0u) << "soft mask pixels differ";
            }
        }
        if (jpx && smask_in_data(object) != 0)
            continue;
        if (json_field(line, "type") == "stencil") {
            ++stencils;
            const std::string decode = json_field(line, "decode");
            const bool inverted = decode.find_first_of("123456789") < decode.find('0');
            std::size_t disagree = 0;
            for (std::size_t i = 0; i < pixels; ++i)
                disagree += (us.pixels[4 * i + 3] == 255) != ((them.pixels[4 * i] == 255) != inverted);
            EXPECT_EQ(disagree, 0u) << "stencil pixels painted differently";
        } else if (exact_family(color) && bpc == 1 && color[0] == 'I') {
            ++exact;
            // Their bit b stands for one colour of ours throughout.
            std::map<uint8_t, std::vector<uint8_t>> colourOf;
            std::size_t inconsistent = 0;
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::vector<uint8_t> ours(&us.pixels[4 * i], &us.pixels[4 * i] + 3);
                auto it = colourOf.emplace(them.pixels[4 * i], ours).first;
                inconsistent += it->second != ours;
            }
            EXPECT_EQ(inconsistent, 0u);
        } else if (exact_family(color)) {
            ++exact;
            const std::string decode = json_field(line, "decode");
            const int tolerance = decode.find_first_not_of("[]01 ") == std::string::npos && bpc != 16 ? 0 : 1;
            // pdfimages leaves colours premultiplied with a /Matte; ours
            // are taken back, c = m + (c' - m) / alpha, where alpha is not 0.
            const std::vector<double> matte =
                theirMask.pixels.empty() || color != "DeviceRGB" ? std::vector<double>() : matte_of(object, 3);
            auto theirs_at = [&](std::size_t i, std::size_t c) {
                const int v = them.pixels[4 * i + c];
                if (matte.empty())
                    return v;
                const uint32_t x = static_cast<uint32_t>(i % us.width), y = static_cast<uint32_t>(i / us.width);
                const int a = theirMask.pixels[(uint64_t{y} * theirMask.height / us.height * theirMask.width +
                                                uint64_t{x} * theirMask.width / us.width) * 4];
                if (a == 0)
                    return v;
                const double m = matte[c];
                const double back = std::clamp(m + (v / 255.0 - m) / (a / 255.0), 0.0, 1.0);
                return static_cast<int>(std::floor(back * 255 + 0.5));
            };
            std::size_t differ = 0, first = pixels;
            for (std::size_t i = 0; i < pixels; ++i) {
                bool same = true;
                for (std::size_t c = 0; c < 3; ++c)
                    same = same && std::abs(us.pixels[4 * i + c] - theirs_at(i, c)) <= tolerance;
                if (!same && differ++ == 0)
                    first = i;
            }
            EXPECT_EQ(differ, 0u) << "first at pixel " << first;
        } else {
            ++converted;
            uint64_t sum = 0;
            int largest = 0;
            for (std::size_t i = 0; i < pixels; ++i)
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(us.pixels[4 * i + static_cast<std::size_t>(c)] - them.pixels[4 * i + static_cast<std::size_t>(c)]);
                    sum += static_cast<uint64_t>(d);
                    largest = std::max(largest, d);
                }
            const double mean = static_cast<double>(sum) / (3.0 * static_cast<double>(pixels));
            std::printf("  converted %s object %s %s: mean difference %.2f, largest %d\n",
                        std::filesystem::path(file).filename().c_str(), object.c_str(), color.c_str(), mean,
                        largest);
            const ConvertedBound *bound = converted_bound(color);
            if (bound == nullptr) {
                ADD_FAILURE() << "no bound for a converted image of " << color;
            } else {
                EXPECT_LE(largest, bound->largest) << bound->family << ": largest difference past its bound";
                EXPECT_LE(mean, bound->mean) << bound->family << ": mean difference past its bound";
            }
        }
    }
    std::printf("  %s: %d identical-colour, %d stencil, %d converted images, %d soft masks compared\n",
                std::filesystem::path(file).filename().c_str(), exact, stencils, converted, softMasks);
}

std::string param_name(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, PdfimagesComparison, ::testing::ValuesIn(corpus_files()), param_name);

} // namespace
