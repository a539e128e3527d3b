// Damaged PDFs, made by cutting and corrupting good ones: the exit status
// and the message each one gives, and never a crash or a hang.  (Flate data
// overwritten in the middle is not among them: qpdf does not check the
// zlib checksum, so such data decodes to wrong samples without complaint.)
#include <functional>

#include "tool_support.h"

namespace {

using DamagedInput = ToolTest;

// A good file: a 64 x 32 gray ramp (Flate) and a 8 x 4 RGB image.
std::string good_pdf()
{
    PdfBuilder pdf;
    // Varied enough that its Flate data spans many bytes.
    std::vector<uint8_t> ramp(64 * 32);
    // A linear congruential generator whose uint32_t wraps around by design. Only its top four
    // bits are used, since the low bits of such a generator repeat quickly, so each sample is the
    // slow ramp i / 8 (0 to 255) plus 0 to 15, cut to a byte. The first step gives noise
    // 1103527590, whose top bits are 4, so ramp[0] is 4. The fixed seed makes every run build the
    // same data.
    uint32_t noise = 1;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        ramp[i] = static_cast<uint8_t>(i / 8 + (noise >> 28));
    }
    std::vector<uint8_t> rgb(8 * 4 * 3, 90);
    // "/Name /Ramp" is the mark by which ramp_data() and longer() find this image in the finished
    // bytes, so it must stay unique in the file.
    pdf.page({pdf.image(dict_of(64, 32, "/DeviceGray", 8, "/Name /Ramp"), ramp),
              pdf.image(dict_of(8, 4, "/DeviceRGB", 8), rgb, false)});
    return pdf.bytes();
}

// Changes the first match only. Text that is not found fails the test and leaves the bytes as they
// were, so a change in how the PDF is written shows up here. A replacement of another length moves
// everything behind it: "/Width 64" to "/Width 1048576" shifts the rest by 5 bytes.
std::string replace(std::string bytes, const std::string &from, const std::string &to)
{
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

// Offset of the ramp's stream data, and of its end.
std::size_t ramp_data(const std::string &bytes)
{
    const std::size_t dict = bytes.find("/Name /Ramp");
    // Seven is the six letters of "stream" and a single line feed after it; a CR LF there would
    // put the offset one byte early.
    return bytes.find("stream", dict) + 7;
}
std::size_t ramp_end(const std::string &bytes)
{
    // Steps back over the line feed written before "endstream", so that the end is one past the
    // last data byte.
    return bytes.find("endstream", ramp_data(bytes)) - 1;
}

// The ramp with a /Length of n bytes more.
std::string longer(const std::string &bytes, long n)
{
    // Goes back to the head of the object and searches forward from there, because /Length may
    // stand before /Name in the dictionary.
    const std::size_t start = bytes.rfind(" obj", bytes.find("/Name /Ramp"));
    const std::size_t at = bytes.find("/Length ", start) + 8;
    const std::size_t end = bytes.find_first_not_of("0123456789", at);
    // Only the number changes, not the data: with n = 5000 a /Length of 1200 becomes 6200 and
    // points far behind the real "endstream".
    return bytes.substr(0, at) + std::to_string(std::stol(bytes.substr(at, end - at)) + n) + bytes.substr(end);
}

struct DamageCase {
    const char *name;
    // Gets the intact bytes and returns a damaged copy, so no case builds on the damage of
    // another.
    std::function<std::string(const std::string &)> damage;
    int status;
    const char *message;   // part of stderr
};

// The cases show what the statuses mean: 0 when both images are written, 1 when an image is
// skipped or partial, 2 when the file as a whole cannot be used.
TEST_F(DamagedInput, EachDamageGivesItsStatusAndMessage)
{
    const std::string good = good_pdf();
    const DamageCase cases[] = {
        {"intact", [](const std::string &b) { return b; }, 0, "2 PNG files written"},
        {"not a PDF", [](const std::string &) { return std::string("GIF89a, not a PDF at all\n"); }, 2, "case.pdf: "},
        {"empty file", [](const std::string &) { return std::string(); }, 2, "case.pdf: "},
        {"cut inside the first image", [](const std::string &b) { return b.substr(0, ramp_data(b) + 40); }, 2,
         "case.pdf: "},
        {"cross-reference table gone",
         [](const std::string &b) { return b.substr(0, b.rfind("xref")); }, 0, "2 PNG files written"},
        {"Flate data cut short",
         [](const std::string &b) {
             std::string cut = b;
             const std::size_t at = ramp_data(b), end = ramp_end(b);
             // Takes out the second half of the data and leaves "endstream" and the rest of the
             // file: of 300 bytes the first 150 stay. The /Length in the dictionary keeps its old
             // value and is now too large.
             cut.erase(at + (end - at) / 2, (end - at) / 2);
             return cut;
         },
         1, "partial: the data ends after"},
        {"Flate header destroyed",
         [](const std::string &b) {
             std::string bad = b;
             // The low four bits of the first zlib byte name the method, and 8 is deflate. 0x01
             // names method 1, so decoding fails before the first sample.
             bad[ramp_data(b)] = 0x01;
             return bad;
         },
         1, "image 5 0 R: the FlateDecode data fails to decode; no line could be read; skipped"},
        {"Length far too long", [](const std::string &b) { return longer(b, 5000); }, 0,
         "2 PNG files written"},
        {"absurd size",
         [](const std::string &b) { return replace(replace(b, "/Width 64", "/Width 1048576"), "/Height 32", "/Height 1048576"); },
         1, "page 1, image 5 0 R: size 1048576 x 1048576 exceeds the limits"},
        {"negative height", [](const std::string &b) { return replace(b, "/Height 32", "/Height -32"); }, 1,
         "size 64 x -32 is not a valid image size; skipped"},
        {"depth 3", [](const std::string &b) { return replace(b, "/BitsPerComponent 8 /ColorSpace /DeviceGray", "/BitsPerComponent 3 /ColorSpace /DeviceGray"); },
         1, "/BitsPerComponent 3 is not a valid depth; skipped"},
        {"colour space missing", [](const std::string &b) { return replace(b, "/ColorSpace /DeviceGray", "/Comment /DeviceGray"); },
         1, "/ColorSpace is missing; skipped"},
        {"colour space names in a loop",
         [](const std::string &b) {
             // The spaces pad /CSa to the 11 characters of /DeviceGray, so this step moves no
             // offset; the next one does, as it inserts the two names that point at each other
             // into the resources.
             std::string looped = replace(b, "/ColorSpace /DeviceGray", "/ColorSpace /CSa       ");
             return replace(looped, "/XObject <<", "/ColorSpace << /CSa /CSb /CSb /CSa >> /XObject <<");
         },
         1, "colour space names refer to each other in a loop; skipped"},
        {"undefined colour space name", [](const std::string &b) { return replace(b, "/ColorSpace /DeviceGray", "/ColorSpace /CS9       "); },
         1, "colour space /CS9 is not defined in the resources; skipped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("case.pdf");
        write_bytes(file, c.damage(good));
        // Clears the PNG files of the case before, which would otherwise be taken for output of
        // this one.
        std::filesystem::remove_all(path("out"));
        const ToolRun result = run({"-o", path("out"), file});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Nothing half-written is left behind.
        std::error_code ec;
        // A run that fails early may leave no directory at all. With the error code the iterator
        // is then simply at its end and the loop body does not run.
        for (const auto &entry : std::filesystem::directory_iterator(path("out"), ec))
            EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    }
}

TEST_F(DamagedInput, AnUnreadablePaletteSaysWhy)
{
    PdfBuilder pdf;
    // Six bytes would be the right size for two RGB entries, so the unknown filter is the one
    // reason the palette cannot be read.
    QPDFObjectHandle lookup = pdf.stream("<< /Filter /NoSuchDecode >>", {1, 2, 3, 4, 5, 6}, false);
    pdf.page({pdf.image(dict_of(2, 1, "[/Indexed /DeviceRGB 1 " + lookup.unparse() + "]", 8), {0, 1}),
              pdf.image(dict_of(2, 1, "/DeviceGray", 8), {7, 9})});
    const ToolRun result = run({"-o", path("out"), write_pdf(pdf, "palette.pdf")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Indexed space without a readable lookup (getStreamData called on unfilterable stream); "
                              "skipped"),
              std::string::npos)
        << result.err;
    // The second image keeps number 001: the skipped one before it still uses up 000.
    EXPECT_TRUE(std::filesystem::exists(path("out/palette-1-001.png")));
}

TEST_F(DamagedInput, MissingFilesAndFormLoopsAreReported)
{
    ToolRun result = run({"-o", path("out"), path("nowhere.pdf")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("nowhere.pdf: "), std::string::npos) << result.err;

    // A form that draws itself: entered once, its image still found.
    PdfBuilder pdf;
    QPDFObjectHandle gray = pdf.image(dict_of(2, 1, "/DeviceGray", 8), {1, 2});
    QPDFObjectHandle form = pdf.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>",
                                       {'/', 'G', ' ', 'D', 'o', ' ', '/', 'F', ' ', 'D', 'o'}, false);
    // The resources are set only now because they name the form itself, and its reference exists
    // only once the stream has been made. Its content, "/G Do /F Do", draws the image first and
    // then the form again.
    form.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&pdf.qpdf(), "<< /XObject << /G " + gray.unparse() +
                                                                                      " /F " + form.unparse() + " >> >>"));
    pdf.page_with_content("/F Do", "<< /XObject << /F " + form.unparse() + " >> >>");
    result = run({"-o", path("out"), write_pdf(pdf, "loop.pdf")});
    // The loop is reported but does not count as a failure, so the status stays 0.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("draws itself; not entered again"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(path("out/loop-1-000.png")));
}

} // namespace
