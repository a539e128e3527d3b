// Default colour spaces: /DefaultGray, /DefaultRGB and /DefaultCMYK of the
// resources in force where an image is drawn (the page's, a form's) stand
// for the device space; under --dedup=object the first placement decides
// and the listing says so; a Default space of the wrong size is passed over.
#include <nlohmann/json.hpp>

#include <sstream>

#include "tool_support.h"

namespace {

using Json = nlohmann::json;
using DefaultSpaces = ToolTest;

// Both spaces are PDF source text, spliced into dictionaries as they stand, so they must stay
// valid array syntax. The one component of CalGray also makes it the wrong size for /DefaultCMYK
// in one case.
const std::string CalGray = "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]";
const std::string CalRgb = "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]";

// Joins the remarks with a newline after each. A record without the key gives an empty string,
// which is what a case expecting no remark compares with.
std::string remarks_of(const Json &record)
{
    std::string text;
    if (record.contains("remarks"))
        for (const Json &r : record["remarks"])
            text += r.get<std::string>() + "\n";
    return text;
}

// One document and what the tool must say of it. The test indexes colors and remarks by record, so
// both need an entry for each expected record, and remarks needs at least one.
struct SpaceCase {
    const char *name;
    std::string space;              // the image's /ColorSpace
    int components;
    std::string pageSpaces;         // the page's /ColorSpace resources
    std::string formSpaces;         // the form's, which draws the image second (first when formFirst)
    bool formFirst;
    std::vector<std::string> options;
    // Its length is also the number of records expected: one where the two draws are merged, two
    // under --dedup=draw.
    std::vector<std::string> colors;   // per record
    std::vector<std::string> remarks;  // per record: part of its remarks, "" for none
};

// Each case draws one image twice, directly on the page and through a form with resources of its
// own, so the same object can meet two different sets of Default spaces.
TEST_F(DefaultSpaces, TheResourcesWhereTheImageIsDrawnDecide)
{
    const SpaceCase cases[] = {
        {"DefaultRGB on the page", "/DeviceRGB", 3, "/DefaultRGB " + CalRgb, "", false, {}, {"CalRGB"},
         {"colour space CalRGB from /DefaultRGB in place of DeviceRGB"}},
        {"DefaultGray in a form only, the page's draw first", "/DeviceGray", 1, "", "/DefaultGray " + CalGray, false,
         {}, {"DeviceGray"}, {"the first placement's colour space decides; 1 of 2 placements"}},
        {"DefaultGray in a form only, the form's draw first", "/DeviceGray", 1, "", "/DefaultGray " + CalGray, true,
         {}, {"CalGray"}, {"colour space CalGray from /DefaultGray in place of DeviceGray"}},
        {"per draw, each its own", "/DeviceGray", 1, "", "/DefaultGray " + CalGray, false, {"--dedup=draw"},
         {"DeviceGray", "CalGray"}, {"", "from /DefaultGray"}},
        {"DefaultCMYK of one component is passed over", "/DeviceCMYK", 4, "/DefaultCMYK " + CalGray, "", false, {},
         {"DeviceCMYK"}, {"/DefaultCMYK passed over (1 components, not 4); DeviceCMYK kept"}},
        {"a Default space that is a device space changes nothing", "/DeviceRGB", 3, "/DefaultRGB /DeviceRGB", "",
         false, {}, {"DeviceRGB"}, {""}},
        {"not for a space that is not a device space", CalRgb, 3, "/DefaultRGB " + CalRgb, "", false, {},
         {"CalRGB"}, {""}},
    };
    for (const SpaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        // Two pixels of 8-bit samples take 2 x components bytes, for example 6 for RGB and 8 for
        // CMYK.
        QPDFObjectHandle image =
            pdf.image(dict_of(2, 1, c.space, 8), std::vector<uint8_t>(2 * static_cast<std::size_t>(c.components), 99));
        // With no spaces given the whole /ColorSpace key is left out, not written as an empty
        // dictionary.
        const std::string formSpaces = c.formSpaces.empty() ? "" : "/ColorSpace << " + c.formSpaces + " >> ";
        QPDFObjectHandle form = pdf.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << " +
                                               formSpaces + "/XObject << /I " + image.unparse() + " >> >> >>",
                                           {'/', 'I', ' ', 'D', 'o'}, false);
        // The form only runs /I Do, so the matrix set before /F Do also sizes the image inside it.
        // The two squares lie side by side, at x 4 and x 100.
        const std::string direct = "q 64 0 0 64 4 4 cm /I Do Q ", viaForm = "q 64 0 0 64 100 4 cm /F Do Q ";
        const std::string pageSpaces = c.pageSpaces.empty() ? "" : "/ColorSpace << " + c.pageSpaces + " >> ";
        // The order of the two pieces in the content stream makes one of them the first placement.
        pdf.page_with_content(c.formFirst ? viaForm + direct : direct + viaForm,
                              "<< " + pageSpaces + "/XObject << /I " + image.unparse() + " /F " + form.unparse() +
                                  " >> >>");
        const std::string file = write_pdf(pdf, "spaces.pdf");
        std::vector<std::string> args = {"--json", "-o", path("out")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        const ToolRun result = run(args);
        const std::vector<Json> records = records_of(result.out);
        // The loop below indexes the expected values by record, so a wrong count has to end the
        // test here.
        ASSERT_EQ(records.size(), c.colors.size()) << result.out;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["color"], c.colors[i]);
            EXPECT_EQ(records[i]["result"], "ok") << records[i].dump();
            const std::string remarks = remarks_of(records[i]);
            // Searching for an empty string would succeed in any text, so no remark has to be
            // checked by equality.
            if (c.remarks[i].empty())
                EXPECT_EQ(remarks, "");
            else
                EXPECT_NE(remarks.find(c.remarks[i]), std::string::npos) << remarks;
        }
        // The table says the same after the result.
        if (!c.remarks[0].empty()) {
            // Turns {--json, -o, out, options, file} into {--list, options, file}: the first
            // argument is replaced, then -o and its directory are erased.
            args[0] = "--list";
            args.erase(args.begin() + 1, args.begin() + 3);
            const ToolRun listed = run(args);
            EXPECT_NE(listed.out.find(c.remarks[0]), std::string::npos) << listed.out;
        }
    }
}

TEST_F(DefaultSpaces, InlineImagesTakeThemToo)
{
    PdfBuilder pdf;
    // The three bytes after ID are one RGB pixel. They go through a C string literal, so none of
    // them may be zero. /RGB is the inline abbreviation of /DeviceRGB, and /DefaultRGB must still
    // be found for it.
    const std::string content = "q 64 0 0 64 4 4 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID " + std::string("\x10\x20\x30") + " EI Q";
    pdf.page_with_content(content, "<< /ColorSpace << /DefaultRGB " + CalRgb + " >> >>");
    const ToolRun result = run({"--json", write_pdf(pdf, "inline.pdf")});
    const std::vector<Json> records = records_of(result.out);
    ASSERT_EQ(records.size(), 1u) << result.out;
    EXPECT_EQ(records[0]["color"], "CalRGB");
}

} // namespace
