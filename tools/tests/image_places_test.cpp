// Every place an image can be drawn from: tiling patterns, soft-mask
// groups, annotation appearances (the one shown, and every state with
// --include annotations-all), Type 3 glyphs (--include glyphs), and with
// --all-objects image objects nothing draws and images only an earlier
// revision holds; how they are numbered after the pages' content.
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "sha256.h"
#include "tool_support.h"

namespace {

using Json = nlohmann::json;
using ImagePlaces = ToolTest;

// Copies the string's whole length, so a zero byte inside the text is kept as data and does not
// end the copy.
std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A form-like stream (a pattern, a group, an appearance, a glyph) with
// this dictionary and content.
QPDFObjectHandle content_stream(PdfBuilder &pdf, const std::string &dict, const std::string &content)
{
    // The dictionary is PDF text, so callers can splice in references to other objects made by the
    // same builder. Such a reference means nothing in another document.
    return pdf.stream(dict, bytes_of(content), false);
}

// Images told apart by their first sample.
QPDFObjectHandle gray(PdfBuilder &pdf, uint8_t value) { return pdf.image(dict_of(2, 1, "/DeviceGray", 8), {value, 0}); }

// A checkbox shown Off (gray 50), with On (40) and a down appearance (60).
void checkbox_with_states(PdfBuilder &pdf)
{
    // Each call makes a new image and a new form around it, so the three appearances share no
    // image and can be told apart in the records. The content scales the unit square to 10 x 5,
    // which fills the /BBox exactly.
    auto appearance = [&](uint8_t value) {
        return content_stream(pdf,
                              "<< /Type /XObject /Subtype /Form /BBox [0 0 10 5] /Resources << /XObject << "
                              "/I " + gray(pdf, value).unparse() + " >> >> >>",
                              "q 10 0 0 5 0 0 cm /I Do Q");
    };
    // The declarators run left to right, so the objects are created in the order 40, 50, 60. The
    // expected records start with 50, which shows that the state on display comes first whatever
    // the creation order.
    const std::string on = appearance(40).unparse(), off = appearance(50).unparse(), down = appearance(60).unparse();
    // The page has to exist before getAllPages().front() can return it. Its content is empty, so
    // any record can come only from the annotation.
    pdf.page_with_content("", "<< >>");
    QPDFObjectHandle page = pdf.qpdf().getAllPages().front();
    // /AS /Off picks the /Off entry of /N, the image of value 50. The /On entry of /N and the one
    // under /D are not shown, and become the two annotation-state records when all states are
    // asked for.
    page.replaceKey("/Annots", QPDFObjectHandle::parse(&pdf.qpdf(), "[ << /Type /Annot /Subtype /Widget /Rect "
                                                                    "[100 100 200 150] /AS /Off /AP << /N << /On " +
                                                                        on + " /Off " + off + " >> /D << /On " +
                                                                        down + " >> >> >> ]"));
}

// One file to build, the extra arguments to run with, and the records they must give. An entry's
// index in expected is also the num its record must carry, so the order of the pairs is part of
// the check.
struct PlaceCase {
    const char *name;
    std::function<void(PdfBuilder &)> build;
    std::vector<std::string> options;
    // Per record in order: place, and the object's first sample value.
    std::vector<std::pair<std::string, int>> expected;
};

TEST_F(ImagePlaces, EachPlaceIsFoundAndNumberedAfterThePagesContent)
{
    const PlaceCase cases[] = {
        {"a tiling pattern: after the page's own image though drawn first",
         [](PdfBuilder &pdf) {
             // The pattern's image is created before the page's own and is also painted first.
             // Neither order may decide the numbering: value 10 has to be record 0 and value 20
             // record 1.
             QPDFObjectHandle cell = gray(pdf, 20), own = gray(pdf, 10);
             QPDFObjectHandle pattern = content_stream(
                 pdf,
                 "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources "
                 "<< /XObject << /I " + cell.unparse() + " >> >> >>",
                 "q 10 0 0 10 0 0 cm /I Do Q");
             // The 300 x 100 rectangle has room for 300 cells of 10 x 10, yet the check below
             // wants a single placement for the pattern's image: a tile is not counted each time
             // it repeats.
             pdf.page_with_content("/Pattern cs /P0 scn 0 0 300 100 re f q 64 0 0 64 400 4 cm /Own Do Q",
                                   "<< /Pattern << /P0 " + pattern.unparse() + " >> /XObject << /Own " +
                                       own.unparse() + " >> >>");
         },
         {},
         {{"page", 10}, {"pattern", 20}}},
        {"a soft mask's group",
         [](PdfBuilder &pdf) {
             // The image inside the group is reached only through the graphics state: gs names
             // /GS0, whose /SMask holds the group under /G. The page's own /XObject resources do
             // not list it.
             QPDFObjectHandle inMask = gray(pdf, 30), own = gray(pdf, 10);
             QPDFObjectHandle group = content_stream(
                 pdf,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 612 144] /Group << /S /Transparency /CS /DeviceGray >> "
                 "/Resources << /XObject << /M " + inMask.unparse() + " >> >> >>",
                 "q 64 0 0 64 4 4 cm /M Do Q");
             // The state is set before the page's image is drawn, so the mask is met first in the
             // content, but its image still comes after the page's in the records.
             pdf.page_with_content("/GS0 gs q 64 0 0 64 4 4 cm /Own Do Q",
                                   "<< /ExtGState << /GS0 << /SMask << /S /Luminosity /G " + group.unparse() +
                                       " >> >> >> /XObject << /Own " + own.unparse() + " >> >>");
         },
         {},
         {{"page", 10}, {"soft-mask", 30}}},
        {"annotation states: the shown one by default",
         checkbox_with_states,
         {},
         {{"annotation", 50}}},
        {"annotation states: every one with annotations-all, the others after",
         checkbox_with_states,
         {"--include", "annotations-all"},
         {{"annotation", 50}, {"annotation-state", 40}, {"annotation-state", 60}}},
        {"Type 3 glyphs: none without --include glyphs",
         [](PdfBuilder &pdf) {
             // The text shows the glyph twice and its image is drawable, so the empty list of
             // expected records proves that the option is what brings glyph images in.
             QPDFObjectHandle glyph = gray(pdf, 70);
             QPDFObjectHandle proc = content_stream(pdf, "<< >>", "1000 0 d0 q 1000 0 0 1000 0 0 cm /G Do Q");
             pdf.page_with_content("BT /F1 12 Tf 100 100 Td (aa) Tj ET",
                                   "<< /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                                   "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + proc.unparse() +
                                       " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
                                       "/LastChar 97 /Widths [1000] /Resources << /XObject << /G " +
                                       glyph.unparse() + " >> >> >> >> >>");
         },
         {},
         {}},
        {"Type 3 glyphs: one image for every glyph drawing it",
         [](PdfBuilder &pdf) {
             // The same font as in the case before, but the text shows one glyph. The shared check
             // below wants exactly one placement for a drawn image, and (aa) would give two, as
             // the measuring test shows.
             QPDFObjectHandle glyph = gray(pdf, 70);
             QPDFObjectHandle proc = content_stream(pdf, "<< >>", "1000 0 d0 q 1000 0 0 1000 0 0 cm /G Do Q");
             pdf.page_with_content("BT /F1 12 Tf 100 100 Td (a) Tj ET",
                                   "<< /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                                   "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + proc.unparse() +
                                       " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
                                       "/LastChar 97 /Widths [1000] /Resources << /XObject << /G " +
                                       glyph.unparse() + " >> >> >> >> >>");
         },
         {"--include", "glyphs"},
         {{"glyph", 70}}},
        {"an image object nothing draws, with --all-objects",
         [](PdfBuilder &pdf) {
             // The unused image is listed in the page's resources but no Do names it. Being listed
             // is not being drawn, so it gets the not-drawn place and comes after the page's
             // image.
             QPDFObjectHandle unused = gray(pdf, 80), own = gray(pdf, 10);
             pdf.page_with_content("q 64 0 0 64 4 4 cm /Own Do Q", "<< /XObject << /Own " + own.unparse() +
                                                                       " /Unused " + unused.unparse() + " >> >>");
         },
         {"--all-objects"},
         {{"page", 10}, {"not-drawn", 80}}},
        {"an image object nothing draws, without --all-objects",
         [](PdfBuilder &pdf) {
             // The same document as in the previous case, so the option alone accounts for the
             // missing second record.
             QPDFObjectHandle unused = gray(pdf, 80), own = gray(pdf, 10);
             pdf.page_with_content("q 64 0 0 64 4 4 cm /Own Do Q", "<< /XObject << /Own " + own.unparse() +
                                                                       " /Unused " + unused.unparse() + " >> >>");
         },
         {},
         {{"page", 10}}},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case keeps the objects of one case out of the next. With
        // --all-objects, images left over from an earlier case could turn up as extra records.
        PdfBuilder pdf;
        c.build(pdf);
        std::vector<std::string> args = {"--json", "-o", path("out")};
        // The case's options go between the fixed arguments and the file name. An option and its
        // value are separate elements, as in --include followed by glyphs.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(write_pdf(pdf, "places.pdf"));
        const ToolRun result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<Json> records = records_of(result.out);
        // This has to be an ASSERT: the loop indexes expected by the record's position and would
        // run past its end if there were more records. A failure here leaves the whole test, so
        // later cases do not run.
        ASSERT_EQ(records.size(), c.expected.size()) << result.out;
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const Json &r = records[i];
            // Numbers start at 0 and run on without a gap across the places: a pattern's image
            // after one page image is number 1.
            EXPECT_EQ(r["num"], i);
            EXPECT_EQ(r["place"], c.expected[i].first);
            EXPECT_EQ(r["result"], "ok");
            // Each image is told by its first sample, black or white in the PNG.
            const Rgba8Image image = png(r["output"].get<std::string>());
            ASSERT_EQ(image.width, 2u);
            // A gray sample becomes equal red, green and blue in the RGBA picture, so channel 0 is
            // enough: a sample of 20 reads back as 20.
            EXPECT_EQ(rgba_at(image, 0, 0)[0], c.expected[i].second);
            // An image found in a pattern, mask, annotation or glyph still belongs to page 1,
            // where that place is used. Only an undrawn image has no placement, and its page is
            // then 0.
            const bool drawn = c.expected[i].first != "not-drawn";
            EXPECT_EQ(r["placements"].size(), drawn ? 1u : 0u);
            EXPECT_EQ(r["page"], drawn ? 1 : 0);
        }
    }
}

TEST_F(ImagePlaces, PlacesAreMeasuredWhereTheyAreDrawn)
{
    // A pattern laid at (50, 0) scaled by 2; an annotation's 10 x 5 box fitted
    // to its 100 x 50 rectangle; glyphs 12 points high, a glyph's width apart.
    PdfBuilder pdf;
    QPDFObjectHandle cell = gray(pdf, 20), shown = gray(pdf, 50), glyph = gray(pdf, 70);
    // The content draws the image 10 x 10 in pattern space. /Matrix doubles that to 20 x 20 and
    // moves its corner to (50, 0). The rectangle filled on the page does not affect the measured
    // box.
    QPDFObjectHandle pattern = content_stream(
        pdf,
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [2 0 0 2 50 0] "
        "/Resources << /XObject << /I " + cell.unparse() + " >> >> >>",
        "q 10 0 0 10 0 0 cm /I Do Q");
    // The 10 x 5 box grows by 10 in both directions to fill the 100 x 50 rectangle, so the image,
    // which covers the box, measures 100 x 50 at (100, 100).
    QPDFObjectHandle appearance = content_stream(
        pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 5] /Resources << /XObject << /I " + shown.unparse() +
                 " >> >> >>",
        "q 10 0 0 5 0 0 cm /I Do Q");
    // The glyph draws its image 1000 units wide and high. The font matrix of 0.001 brings this to
    // 1, and the font size of 12 makes it 12 points.
    QPDFObjectHandle proc = content_stream(pdf, "<< >>", "1000 0 d0 q 1000 0 0 1000 0 0 cm /G Do Q");
    // Two glyphs are shown: the advance is 1000 x 0.001 x 12 = 12 points, so the second image
    // starts at x = 112.
    pdf.page_with_content("/Pattern cs /P0 scn 0 0 300 100 re f BT /F1 12 Tf 100 100 Td (aa) Tj ET",
                          "<< /Pattern << /P0 " + pattern.unparse() +
                              " >> /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                              "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + proc.unparse() +
                              " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                              "/Widths [1000] /Resources << /XObject << /G " + glyph.unparse() + " >> >> >> >> >>");
    QPDFObjectHandle page = pdf.qpdf().getAllPages().front();
    // Here /N is the appearance stream itself and not a dictionary of states, so the annotation
    // needs no /AS to choose one.
    page.replaceKey("/Annots", QPDFObjectHandle::parse(&pdf.qpdf(), "[ << /Type /Annot /Subtype /Stamp /Rect [100 100 "
                                                                    "200 150] /AP << /N " + appearance.unparse() +
                                                                        " >> >> ]"));
    const ToolRun result = run({"--json", "--include", "glyphs", write_pdf(pdf, "measured.pdf")});
    const std::vector<Json> records = records_of(result.out);
    ASSERT_EQ(records.size(), 3u) << result.out;
    struct Expected {
        const char *place;
        // One inner list for each placement, so its length is also the number of placements the
        // record must have.
        std::vector<std::vector<double>> boxes;   // x, y, width, height, x ppi, y ppi
    };
    // Resolution is samples x 72 / points. The pattern gives 2 x 72 / 20 = 7.2 across and 1 x 72 /
    // 20 = 3.6 down; the annotation 2 x 72 / 100 and 1 x 72 / 50, both 1.44; the glyph 2 x 72 / 12
    // = 12 and 1 x 72 / 12 = 6.
    const Expected expected[] = {
        {"pattern", {{50, 0, 20, 20, 7.2, 3.6}}},
        {"annotation", {{100, 100, 100, 50, 1.44, 1.44}}},
        {"glyph", {{100, 100, 12, 12, 12, 6}, {112, 100, 12, 12, 12, 6}}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].place);
        EXPECT_EQ(records[i]["place"], expected[i].place);
        const Json &placements = records[i]["placements"];
        // Checked before the loop because boxes is indexed by the placement's position.
        ASSERT_EQ(placements.size(), expected[i].boxes.size());
        for (std::size_t p = 0; p < placements.size(); ++p) {
            const std::vector<double> &b = expected[i].boxes[p];
            EXPECT_NEAR(placements[p]["x"].get<double>(), b[0], 1e-6);
            EXPECT_NEAR(placements[p]["y"].get<double>(), b[1], 1e-6);
            EXPECT_NEAR(placements[p]["width"].get<double>(), b[2], 1e-6);
            EXPECT_NEAR(placements[p]["height"].get<double>(), b[3], 1e-6);
            EXPECT_NEAR(placements[p]["x_ppi"].get<double>(), b[4], 1e-3);
            EXPECT_NEAR(placements[p]["y_ppi"].get<double>(), b[5], 1e-3);
            EXPECT_EQ(placements[p]["place"], expected[i].place);
            // Each of these images is drawn through something other than the page's own content,
            // so its placement must name what it was reached through. Only the presence of the
            // text is checked, not its wording.
            EXPECT_FALSE(placements[p]["via"].get<std::string>().empty());
        }
    }
}

TEST_F(ImagePlaces, InlineImagesAreNamedByTheirStreamAndOffset)
{
    // The same inline image in a glyph drawn twice is one image; on the page,
    // each inline image is its own, at the offset of its BI in the stream.
    PdfBuilder pdf;
    // The length of 2 is needed because the second sample is a zero byte: built from the bare
    // literal, the string would stop before it. The first sample, hexadecimal 46, is 70.
    const std::string glyphContent =
        "1000 0 d0 q 1000 0 0 1000 0 0 cm BI /W 2 /H 1 /CS /G /BPC 8 ID " + std::string("\x46\x00", 2) + " EI Q";
    QPDFObjectHandle proc = content_stream(pdf, "<< >>", glyphContent);
    // The sample bytes differ from the glyph's, so the two images cannot be taken for one by their
    // data. BI stands at offset 19 here and at offset 33 in the glyph's content.
    const std::string pageContent = "q 64 0 0 64 4 4 cm BI /W 2 /H 1 /CS /G /BPC 8 ID " + std::string("\x10\x00", 2) +
                                    " EI Q\nBT /F1 12 Tf 100 100 Td (aa) Tj ET";
    pdf.page_with_content(pageContent,
                          "<< /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                          "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + proc.unparse() +
                              " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                              "/Widths [1000] >> >> >>");
    const std::string file = write_pdf(pdf, "inline.pdf");
    QPDF reread;
    // The written file is read back because qpdf's writer may give objects new numbers. A number
    // taken from the builder's own handles might not be the one the tool sees.
    reread.processFile(file.c_str());
    QPDFObjectHandle contents = QPDFObjectHandle(reread.getAllPages().front()).getKey("/Contents");
    const ToolRun result = run({"--json", "--include", "glyphs", file});
    const std::vector<Json> records = records_of(result.out);
    ASSERT_EQ(records.size(), 2u) << result.out;
    EXPECT_EQ(records[0]["place"], "page");
    // The stream is named by object and generation number with a space between, in the form "7 0".
    EXPECT_EQ(records[0]["inline"]["stream"], contents.getObjGen().unparse(' '));
    EXPECT_EQ(records[0]["inline"]["offset"], pageContent.find("BI"));
    EXPECT_EQ(records[1]["place"], "glyph");
    // The glyph's content is one stream shown twice, so its image is one record with two
    // placements.
    EXPECT_EQ(records[1]["placements"].size(), 2u);
    EXPECT_EQ(records[1]["inline"]["offset"], glyphContent.find("BI"));
    // The hash covers exactly the two sample bytes. The space after ID and the one before EI are
    // separators and must not be counted as data.
    EXPECT_EQ(records[1]["stream_sha256"], sha256_hex(std::string("\x46\x00", 2)));
}

TEST_F(ImagePlaces, PlacesThatReachThemselvesAreEnteredOnce)
{
    // Each place draws an image and then itself again.
    const struct {
        const char *name;
        std::function<void(PdfBuilder &, QPDFObjectHandle image)> build;
        const char *note;
    } cases[] = {
        {"a pattern using itself",
         [](PdfBuilder &pdf, QPDFObjectHandle image) {
             // The pattern is made without resources first, because they must refer to the pattern
             // itself and its object number is known only once it exists. They are added to its
             // dictionary afterwards.
             QPDFObjectHandle p = content_stream(
                 pdf, "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>",
                 "/I Do /Pattern cs /P0 scn 0 0 5 5 re f");
             p.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&pdf.qpdf(), "<< /XObject << /I " + image.unparse() +
                                                                                     " >> /Pattern << /P0 " + p.unparse() + " >> >>"));
             pdf.page_with_content("/Pattern cs /P0 scn 0 0 100 100 re f", "<< /Pattern << /P0 " + p.unparse() + " >> >>");
         },
         "pattern"},
        {"a soft mask group setting its own state",
         [](PdfBuilder &pdf, QPDFObjectHandle image) {
             QPDFObjectHandle g = content_stream(pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "/I Do /GS0 gs");
             // This text leaves its outermost dictionary open on purpose. The group adds an
             // /XObject entry before closing it and the page closes it at once, so both use the
             // same /GS0 and the loop is complete.
             const std::string state = "<< /ExtGState << /GS0 << /SMask << /S /Luminosity /G " + g.unparse() + " >> >> >> ";
             g.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&pdf.qpdf(), state + "/XObject << /I " + image.unparse() + " >> >>"));
             pdf.page_with_content("/GS0 gs", state + ">>");
         },
         "soft mask group"},
        {"a glyph showing itself",
         [](PdfBuilder &pdf, QPDFObjectHandle image) {
             QPDFObjectHandle proc = content_stream(pdf, "<< >>", "0 0 d0 /I Do BT /F1 1 Tf (a) Tj ET");
             // The font is made as an object of its own so that its resources, added below, can
             // refer back to it. The procedure then shows the letter a in the very font it belongs
             // to.
             QPDFObjectHandle font = pdf.object("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                                                "/CharProcs << /a " + proc.unparse() + " >> /Encoding << /Differences [97 /a] >> "
                                                "/FirstChar 97 /LastChar 97 /Widths [1] >>");
             font.replaceKey("/Resources", QPDFObjectHandle::parse(&pdf.qpdf(), "<< /XObject << /I " + image.unparse() +
                                                                                  " >> /Font << /F1 " + font.unparse() + " >> >>"));
             pdf.page_with_content("BT /F1 12 Tf (a) Tj ET", "<< /Font << /F1 " + font.unparse() + " >> >>");
         },
         "glyph procedure"},
        {"an appearance drawing itself",
         [](PdfBuilder &pdf, QPDFObjectHandle image) {
             // The loop runs through an ordinary form: the appearance is named /Me in its own
             // resources and draws itself with Do. This is why the expected message speaks of a
             // form and not of an annotation.
             QPDFObjectHandle ap = content_stream(pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "/I Do /Me Do");
             ap.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(&pdf.qpdf(), "<< /XObject << /I " + image.unparse() +
                                                                                      " /Me " + ap.unparse() + " >> >>"));
             pdf.page_with_content("", "<< >>");
             QPDFObjectHandle(pdf.qpdf().getAllPages().front()).replaceKey(
                 "/Annots", QPDFObjectHandle::parse(&pdf.qpdf(), "[ << /Subtype /Stamp /Rect [0 0 10 10] /AP << /N " +
                                                                   ap.unparse() + " >> >> ]"));
         },
         "form"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        c.build(pdf, gray(pdf, 10));
        const ToolRun result = run({"--json", "--include", "glyphs", write_pdf(pdf, "loop.pdf")});
        // A loop is reported on the error stream but is not a failure: the run still ends with
        // status 0 and gives the image.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(std::string(c.note) + " "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("draws itself; not entered again"), std::string::npos) << result.err;
        const std::vector<Json> records = records_of(result.out);
        ASSERT_EQ(records.size(), 1u) << result.out;
        // One placement shows both halves of the rule: the place is entered the first time, so its
        // image is found, and not a second time, which would add another placement.
        EXPECT_EQ(records[0]["placements"].size(), 1u);
    }
}

TEST_F(ImagePlaces, InlineImagesOfAPageOfSeveralStreamsAreNamedInTheirOwn)
{
    // /Contents [a b c]: qpdf parses them joined, with a newline after a
    // stream that does not end in one; each offset is taken back to its stream.
    const struct {
        const char *name;
        std::vector<std::string> streams;
        // Counted from 0, and used both for the text in streams and for the entry of the /Contents
        // array.
        std::size_t stream;   // the one with the image
    } cases[] = {
        {"in the second, the first without a newline", {"q 1 0 0 1 0 0 cm Q", "q BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI Q"}, 1},
        {"in the third, the first with one", {"q Q\n", "", "  BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI"}, 2},
        {"in the first", {"BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI", "q Q"}, 0},
        {"after an empty first", {"", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        // The page starts with empty content, and its /Contents is then replaced by the array.
        // Each text becomes a separate stream, the empty ones too, so positions in the array match
        // those in streams.
        pdf.page_with_content("", "<< >>");
        QPDFObjectHandle contents = QPDFObjectHandle::newArray();
        for (const std::string &text : c.streams)
            contents.appendItem(pdf.qpdf().newStream(text));
        QPDFObjectHandle(pdf.qpdf().getAllPages().front()).replaceKey("/Contents", contents);
        const std::string file = write_pdf(pdf, "streams.pdf");
        QPDF reread;
        reread.processFile(file.c_str());
        // The stream is looked up by position in the written file, since writing may change its
        // object number but keeps the order of the array.
        QPDFObjectHandle holding =
            QPDFObjectHandle(reread.getAllPages().front()).getKey("/Contents").getArrayItem(static_cast<int>(c.stream));
        const std::vector<Json> records = records_of(run({"--json", file}).out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["inline"]["stream"], holding.getObjGen().unparse(' '));
        EXPECT_EQ(records[0]["inline"]["offset"], c.streams[c.stream].find("BI"));
    }
}

// file's bytes with an update that replaces image object number with a
// 2 x 1 gray image of first sample value.
std::string with_replaced_image(const std::string &file, int number, uint8_t value)
{
    // Binary mode matters: the cross-reference offsets count bytes, and a translated line ending
    // would shift them.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QPDF original;
    // qpdf reads from this buffer without copying it, so bytes must stay alive and unchanged while
    // original is used. The update is therefore built in a separate string and joined only at the
    // end.
    original.processMemoryFile("original", bytes.data(), bytes.size());
    // The last startxref is the one in force. Skipping 10 characters passes the 9 letters and the
    // line end, and the number parser stops after the digits. The result becomes /Prev below.
    const std::size_t prev = static_cast<std::size_t>(std::stoll(bytes.substr(bytes.rfind("startxref") + 10)));
    // The update is appended directly, so the new object's header starts at the old file's length.
    // This is the offset its cross-reference entry must give.
    const std::size_t at = bytes.size();
    std::string update = std::to_string(number) +
                         " 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                         "/BitsPerComponent 8 /Length 2 >>\nstream\n";
    update += static_cast<char>(value);
    // The second sample is added as a string of one zero byte, because a plain literal would end
    // at the zero and add nothing. With it the data has the 2 bytes that /Length states.
    update += std::string(1, '\0') + "\nendstream\nendobj\n";
    // Taken before the table is added, so that it points at the word xref itself.
    const std::size_t xref = at + update.size();
    char entry[32];
    // A classic cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a
    // space, the letter n, and a two-character line end, here a space and a newline. Readers find
    // entries by that fixed width.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    // The table lists only the replaced object besides entry 0. Other objects are found through
    // /Prev, while the newer entry hides the old image without removing its bytes. /Size stays the
    // same because no new number is used.
    update += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n" + entry + "trailer\n<< /Size " +
              std::to_string(original.getTrailer().getKey("/Size").getIntValue()) + " /Root " +
              original.getRoot().unparse() + " /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";
    return bytes + update;
}

TEST_F(ImagePlaces, ImagesOfEarlierRevisionsComeWithAllObjects)
{
    PdfBuilder pdf;
    pdf.page({gray(pdf, 90)});
    const std::string file = write_pdf(pdf, "first.pdf");
    QPDF first;
    first.processFile(file.c_str());
    // The number is read from the written file, since the update must replace the object under the
    // number it has there.
    const int number = QPDFObjectHandle(first.getAllPages().front()).getKey("/Resources").getKey("/XObject").getKey("/Im0").getObjectID();
    const std::string updated = path("updated.pdf");
    write_bytes(updated, with_replaced_image(file, number, 100));
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, int>> expected;   // place, first sample
    } cases[] = {
        {"the current revision only", {}, {{"page", 100}}},
        {"and the image it replaced", {"--all-objects"}, {{"page", 100}, {"revision", 90}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "-o", path("out")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(updated);
        const ToolRun result = run(args);
        const std::vector<Json> records = records_of(result.out);
        ASSERT_EQ(records.size(), c.expected.size()) << result.out << result.err;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["place"], c.expected[i].first);
            EXPECT_EQ(rgba_at(png(records[i]["output"].get<std::string>()), 0, 0)[0], c.expected[i].second);
        }
        // Only the run with --all-objects gives two records, and the fields of the older image are
        // checked there.
        if (records.size() == 2) {
            // Revisions are counted from the oldest, so the file as first written is 1. The object
            // number is the same as the current image's, which leaves the revision to distinguish
            // them.
            EXPECT_EQ(records[1]["revision"], 1);
            EXPECT_EQ(records[1]["object"], std::to_string(number) + " 0");
            EXPECT_EQ(records[1]["output"], "updated-0-001.png");
        }
    }
    // The listing says so.
    const ToolRun listed = run({"--list", "--all-objects", updated});
    EXPECT_NE(listed.out.find("[revision 1, not drawn]"), std::string::npos) << listed.out;
}

} // namespace
