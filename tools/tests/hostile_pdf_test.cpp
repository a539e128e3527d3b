// Hostile PDFs, generated here: each one goes through the real pdfi-extract
// executable in a child process under a time limit, so that a crash, a
// sanitizer report or a hang fails its row.  Every row has its exit status
// and a part of its message; whatever PNG files a run leaves must be
// complete (they decode) and nothing else may be left in the output folder.
#include <sys/wait.h>

#include <cstdio>
#include <functional>

#include "tool_support.h"

namespace {

constexpr int kSecondsPerFile = 60; // a hang, not a slow run: most take milliseconds
constexpr int kTimedOut = 124;      // timeout(1)'s status

using HostilePdf = ToolTest;

struct ChildRun {
    int status = -1;
    std::string err;
};

// A 8 x 4 RGB image and a 6 x 2 gray one, on one page.
std::string good_pdf(const std::string &rgbMore = "", const std::string &grayMore = "")
{
    PdfBuilder pdf;
    std::vector<uint8_t> rgb(8 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> gray = {0, 50, 100, 150, 200, 250, 1, 2, 3, 4, 5, 6};
    pdf.page({pdf.image(dict_of(8, 4, "/DeviceRGB", 8, "/Name /Rgb " + rgbMore), rgb, false),
              pdf.image(dict_of(6, 2, "/DeviceGray", 8, grayMore), gray)});
    return pdf.bytes();
}

// One image with this dictionary (PDF syntax without /Type and /Subtype)
// and these samples, uncompressed.
std::string one_image(const std::string &dict, const std::vector<uint8_t> &samples)
{
    PdfBuilder pdf;
    pdf.page({pdf.image(dict, samples, false)});
    return pdf.bytes();
}

// The RGB image's data with its last n bytes gone, its /Length kept.
std::string data_cut(std::size_t n)
{
    std::string bytes = good_pdf();
    const std::size_t data = bytes.find("stream", bytes.find("/Name /Rgb")) + 7;
    const std::size_t end = bytes.find("endstream", data) - 1;
    return bytes.erase(end - n, n);
}

// The RGB image's /Length changed by n bytes, its data left as it is.
std::string length_changed(long n)
{
    const std::string bytes = good_pdf();
    const std::size_t start = bytes.rfind(" obj", bytes.find("/Name /Rgb"));
    const std::size_t at = bytes.find("/Length ", start) + 8;
    const std::size_t end = bytes.find_first_not_of("0123456789", at);
    return bytes.substr(0, at) + std::to_string(std::stol(bytes.substr(at, end - at)) + n) + bytes.substr(end);
}

// An 8 x 4 RGB image with a mask image under key (/SMask or /Mask).
std::string masked(const std::string &key, const std::string &maskDict, const std::vector<uint8_t> &maskSamples)
{
    PdfBuilder pdf;
    QPDFObjectHandle mask = pdf.image(maskDict, maskSamples);
    std::vector<uint8_t> rgb(8 * 4 * 3, 120);
    pdf.page({pdf.image(dict_of(8, 4, "/DeviceRGB", 8, key + " " + mask.unparse()), rgb)});
    return pdf.bytes();
}

std::string stencil_dict(uint32_t width, uint32_t height)
{
    return "<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /ImageMask true /BitsPerComponent 1 >>";
}

// An SMask that has an SMask of its own.
std::string masked_mask()
{
    PdfBuilder pdf;
    QPDFObjectHandle inner = pdf.image(dict_of(2, 2, "/DeviceGray", 8), {0, 255, 255, 0});
    QPDFObjectHandle smask = pdf.image(dict_of(8, 4, "/DeviceGray", 8, "/SMask " + inner.unparse()),
                                       std::vector<uint8_t>(32, 200));
    pdf.page({pdf.image(dict_of(8, 4, "/DeviceRGB", 8, "/SMask " + smask.unparse()), std::vector<uint8_t>(96, 9))});
    return pdf.bytes();
}

// An Indexed space whose base is the space itself.
std::string indexed_loop()
{
    PdfBuilder pdf;
    QPDFObjectHandle space = pdf.object("[/Indexed /DeviceRGB 1 <000000ffffff>]");
    space.setArrayItem(1, space);
    pdf.page({pdf.image(dict_of(4, 1, space.unparse(), 8), {0, 1, 0, 1})});
    return pdf.bytes();
}

// A /Length that is a reference to itself, and a /Resources dictionary
// whose /XObject entry leads back to the resources.
std::string reference_loops()
{
    std::string bytes = good_pdf();
    // 99 0 obj is 99 0 R: resolving it never reaches a value.
    const std::size_t xref = bytes.rfind("xref");
    bytes.insert(xref, "99 0 obj\n99 0 R\nendobj\n");
    const std::size_t start = bytes.rfind(" obj", bytes.find("/Name /Rgb"));
    const std::size_t at = bytes.find("/Length ", start) + 8;
    const std::size_t end = bytes.find_first_not_of("0123456789", at);
    return bytes.substr(0, at) + "99 0 R" + bytes.substr(end);
}

// Forms inside forms, depth deep, the innermost drawing an image.
std::string nested_forms(int depth)
{
    PdfBuilder pdf;
    QPDFObjectHandle image = pdf.image(dict_of(2, 1, "/DeviceGray", 8), {7, 9});
    QPDFObjectHandle inner = image;
    std::string name = "/I";
    for (int i = 0; i < depth; ++i) {
        const std::string content = name + " Do";
        QPDFObjectHandle form = pdf.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>",
                                           std::vector<uint8_t>(content.begin(), content.end()), false);
        form.getDict().replaceKey("/Resources",
                                  QPDFObjectHandle::parse(&pdf.qpdf(), "<< /XObject << " + name + " " +
                                                                           inner.unparse() + " >> >>"));
        inner = form;
        name = "/F";
    }
    pdf.page_with_content(name + " Do", "<< /XObject << " + name + " " + inner.unparse() + " >> >>");
    return pdf.bytes();
}

// A number qpdf reads as a real too large for a double: infinity.
const std::string kHuge = "1" + std::string(400, '0') + ".0";

struct HostileCase {
    const char *name;
    std::function<std::string()> pdf;
    int status;
    const char *message; // part of stderr
    int pngs;            // complete PNG files written
};

TEST_F(HostilePdf, EachFileGivesItsStatusAndMessageWithoutCrashOrHang)
{
    const std::string good = good_pdf();
    const HostileCase cases[] = {
        {"0-byte file", [] { return std::string(); }, 2, "case.pdf: an empty file, not a PDF", 0},
        {"not a PDF", [] { return std::string(4096, '\x89'); }, 2, "case.pdf: not a PDF file", 0},
        {"truncated after the header", [&] { return good.substr(0, 20); }, 2, "case.pdf: ", 0},
        {"truncated at a quarter", [&] { return good.substr(0, good.size() / 4); }, 2, "case.pdf: ", 0},
        {"truncated at half", [&] { return good.substr(0, good.size() / 2); }, 2, "case.pdf: ", 0},
        // qpdf rebuilds a lost cross-reference table, but not a lost trailer.
        {"truncated before the trailer", [&] { return good.substr(0, good.rfind("trailer")); }, 2,
         "case.pdf: unable to find trailer dictionary", 0},
        // qpdf finds the real end of the data by its endstream.
        {"/Length past the data", [] { return length_changed(+40); }, 0, "2 PNG files written", 2},
        {"/Length short of the data", [] { return length_changed(-40); }, 0, "2 PNG files written", 2},
        {"stream data shorter than /Length", [] { return data_cut(40); }, 1,
         "image 5 0 R: partial: the data ends after 2 of 4 lines", 2},
        {"/Width 0", [] { return one_image(dict_of(0, 4, "/DeviceGray", 8), {1, 2}); }, 1,
         "size 0 x 4 is not a valid image size; skipped", 0},
        {"/Width 2^31", [] { return one_image(dict_of(2147483648u, 1, "/DeviceGray", 8), {1, 2}); }, 1,
         "exceeds the limits", 0},
        {"/BitsPerComponent 3", [] { return one_image(dict_of(4, 1, "/DeviceGray", 3), {1, 2}); }, 1,
         "/BitsPerComponent 3 is not a valid depth; skipped", 0},
        {"/BitsPerComponent 64", [] { return one_image(dict_of(4, 1, "/DeviceGray", 64), {1, 2}); }, 1,
         "/BitsPerComponent 64 is not a valid depth; skipped", 0},
        {"Indexed hival 255, 3-byte lookup",
         [] { return one_image(dict_of(4, 1, "[/Indexed /DeviceRGB 255 <ff0000>]", 8), {0, 1, 255, 0}); }, 0,
         "1 PNG file written", 1},
        {"/Decode giving not-a-number",
         [] { return one_image(dict_of(4, 1, "/DeviceGray", 8, "/Decode [" + kHuge + " " + kHuge + "]"), {0, 1, 2, 255}); },
         0, "1 PNG file written", 1},
        {"/Decode of infinities",
         [] { return one_image(dict_of(4, 1, "/DeviceRGB", 8, "/Decode [-" + kHuge + " " + kHuge + " 0 1 0 1]"),
                               std::vector<uint8_t>(12, 128)); },
         0, "1 PNG file written", 1},
        {"1 x 1 soft mask", [] { return masked("/SMask", dict_of(1, 1, "/DeviceGray", 8), {128}); }, 0,
         "1 PNG file written", 1},
        {"soft mask larger than the image",
         [] { return masked("/SMask", dict_of(64, 64, "/DeviceGray", 8), std::vector<uint8_t>(64 * 64, 77)); }, 0,
         "1 PNG file written", 1},
        {"1 x 1 mask stream", [] { return masked("/Mask", stencil_dict(1, 1), {0x80}); }, 0, "1 PNG file written",
         1},
        {"mask stream larger than the image",
         [] { return masked("/Mask", stencil_dict(64, 64), std::vector<uint8_t>(8 * 64, 0x5A)); }, 0,
         "1 PNG file written", 1},
        {"soft mask with a soft mask", [] { return masked_mask(); }, 0, "1 PNG file written", 1},
        {"Indexed space based on itself", [] { return indexed_loop(); }, 1,
         "colour space names refer to each other in a loop; skipped", 0},
        {"reference loops", [] { return reference_loops(); }, 0, "2 PNG files written", 2},
        {"forms nested 200 deep", [] { return nested_forms(200); }, 0,
         "page 1: forms nested deeper than 32; form 37 0 R not entered", 0},
        {"100000 x 100000 pixels",
         [] { return one_image(dict_of(100000, 100000, "/DeviceGray", 8), {1, 2}); }, 1,
         "size 100000 x 100000 exceeds the limits", 0},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("case.pdf");
        write_bytes(file, c.pdf());
        const std::string out = path("out");
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const std::string errFile = path("err.txt");
        const std::string command = "timeout " + std::to_string(kSecondsPerFile) + " '" PDFI_EXTRACT_PATH "' -o '" +
                                    out + "' '" + file + "' 2>'" + errFile + "'";
        const int raw = std::system(command.c_str());
        ChildRun run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        std::ifstream errStream(errFile);
        run.err.assign(std::istreambuf_iterator<char>(errStream), std::istreambuf_iterator<char>());

        std::printf("| %s | %d | %s |\n", c.name, run.status, run.err.substr(0, run.err.find('\n')).c_str());
        ASSERT_NE(run.status, kTimedOut) << "no answer within " << kSecondsPerFile << " s";
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        int pngs = 0;
        for (const auto &entry : std::filesystem::directory_iterator(out)) {
            ASSERT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
            Rgba8Image image;
            std::string error;
            EXPECT_TRUE(png_read_rgba8(entry.path().string(), &image, &error)) << entry.path() << ": " << error;
            ++pngs;
        }
        EXPECT_EQ(pngs, c.pngs);
    }
}

} // namespace
