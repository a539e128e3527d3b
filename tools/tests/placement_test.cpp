// Placement facts: pixels per inch along an image's own axes and the box it
// covers on the crop box as displayed, from matrices chosen here (scales,
// rotations, /UserUnit, /Rotate, an offset crop box); the pHYs chunk the
// PNG gets when x and y agree.
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

#include "placement.h"
#include "tool_support.h"

namespace {

using PlacementFile = ToolTest;

const double Cos30 = std::sqrt(3.0) / 2, Sin30 = 0.5;

TEST(PlacementFacts, ResolutionAndBoxFollowTheMatrixAndThePage)
{
    const PageGeometry letter;   // 612 x 792, upright
    PageGeometry doubled, rotated90, rotated180, rotated270, cropped;
    doubled.userUnit = 2;
    rotated90.rotate = 90;
    rotated180.rotate = 180;
    rotated270.rotate = 270;
    cropped.llx = cropped.lly = 50;
    cropped.urx = 550;
    cropped.ury = 750;
    const struct {
        const char *name;
        Matrix matrix;
        PageGeometry page;
        double xPpi, yPpi, x, y, width, height;
    } cases[] = {
        // 100 x 50 pixels in every case.
        {"an inch square", {72, 0, 0, 72, 0, 0}, letter, 100, 50, 0, 0, 72, 72},
        {"turned a quarter: width up the page", {0, 72, -144, 0, 200, 100}, letter, 100, 25, 56, 100, 144, 72},
        {"turned 30 degrees", {72 * Cos30, 72 * Sin30, -72 * Sin30, 72 * Cos30, 100, 100}, letter, 100, 50,
         100 - 36, 100, 36 + 72 * Cos30, 36 + 72 * Cos30},
        {"flipped upside down", {72, 0, 0, -72, 0, 72}, letter, 100, 50, 0, 0, 72, 72},
        {"/UserUnit 2", {72, 0, 0, 72, 10, 10}, doubled, 50, 25, 20, 20, 144, 144},
        {"/Rotate 90", {72, 0, 0, 36, 100, 200}, rotated90, 100, 100, 200, 440, 36, 72},
        {"/Rotate 180", {72, 0, 0, 36, 100, 200}, rotated180, 100, 100, 440, 556, 72, 36},
        {"/Rotate 270", {72, 0, 0, 36, 100, 200}, rotated270, 100, 100, 556, 100, 36, 72},
        {"a crop box from (50, 50)", {72, 0, 0, 72, 100, 100}, cropped, 100, 50, 50, 50, 72, 72},
        {"a flat matrix", {0, 0, 0, 0, 5, 5}, letter, 0, 0, 5, 5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PlacementFacts f = placement_facts(c.matrix, 100, 50, c.page);
        EXPECT_TRUE(f.drawn);
        EXPECT_NEAR(f.xPpi, c.xPpi, 1e-3);
        EXPECT_NEAR(f.yPpi, c.yPpi, 1e-3);
        EXPECT_NEAR(f.x, c.x, 1e-3);
        EXPECT_NEAR(f.y, c.y, 1e-3);
        EXPECT_NEAR(f.width, c.width, 1e-3);
        EXPECT_NEAR(f.height, c.height, 1e-3);
    }
}

TEST(PlacementFacts, MatricesComposeAsPdfWritesThem)
{
    // "2 0 0 2 0 0 cm" then "1 0 0 1 10 0 cm": the translation is scaled.
    const Matrix scale{2, 0, 0, 2, 0, 0}, shift{1, 0, 0, 1, 10, 0};
    const Matrix ctm = Matrix::product(shift, scale);
    double x = 0, y = 0;
    ctm.apply(0, 0, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 0);
}

TEST(PlacementFacts, PixelsPerMetreOnlyWhenBothWaysAgree)
{
    const struct {
        double x, y;
        uint32_t expected;
    } cases[] = {
        {72, 72, 2835}, {300, 300, 11811}, {299.9999, 300, 11811}, {300, 150, 0}, {0, 0, 0}, {-72, -72, 0},
        {NAN, NAN, 0},  {1e12, 1e12, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pixels_per_metre(c.x, c.y), c.expected) << c.x << " x " << c.y;
}

// The pHYs chunk of a PNG file: x, y and unit; false without one.
bool phys_of(const std::string &file, uint32_t *x, uint32_t *y, int *unit)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](std::size_t at) {
        return uint32_t{static_cast<unsigned char>(bytes[at])} << 24 | uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
               uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | uint32_t{static_cast<unsigned char>(bytes[at + 3])};
    };
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = word(at);
        if (bytes.compare(at + 4, 4, "pHYs") == 0 && length == 9 && at + 17 <= bytes.size()) {
            *x = word(at + 8);
            *y = word(at + 12);
            *unit = bytes[at + 16];
            return true;
        }
        at += 12 + length;
    }
    return false;
}

TEST_F(PlacementFile, TheJsonAndThePngCarryWhatThePageSays)
{
    // A 100 x 50 image on a page of /UserUnit 2 and /Rotate 90, drawn at
    // 72 x 36 user units: 50 ppi both ways, which the PNG records; the
    // same image drawn 72 x 72 gets no pHYs (50 x 25 ppi).
    const struct {
        const char *name;
        const char *cm;
        double xPpi, yPpi;
        bool phys;
    } cases[] = {
        {"alike", "72 0 0 36 100 200 cm", 50, 50, true},
        {"unlike", "72 0 0 72 100 200 cm", 50, 25, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        QPDFObjectHandle image = pdf.image(dict_of(100, 50, "/DeviceGray", 8), std::vector<uint8_t>(5000, 128));
        pdf.page_with_content(std::string("q ") + c.cm + " /I Do Q", "<< /XObject << /I " + image.unparse() + " >> >>");
        QPDFObjectHandle page = pdf.qpdf().getAllPages().front();
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        page.replaceKey("/UserUnit", QPDFObjectHandle::newInteger(2));
        const ToolRun result = run({"--json", "-o", path("out"), write_pdf(pdf, "placed.pdf")});
        ASSERT_EQ(result.status, 0) << result.err;
        const nlohmann::json record = nlohmann::json::parse(result.out);
        const nlohmann::json &p = record["placements"][0];
        EXPECT_NEAR(p["x_ppi"].get<double>(), c.xPpi, 1e-3);
        EXPECT_NEAR(p["y_ppi"].get<double>(), c.yPpi, 1e-3);
        // On the turned page (612 x 144, 1224 x 288 points): x' = 2 (y - 0), y' = 1224 - 2 x.
        EXPECT_NEAR(p["x"].get<double>(), 400, 1e-3);
        EXPECT_NEAR(p["y"].get<double>(), 1224 - 2 * 172, 1e-3);
        uint32_t x = 0, y = 0;
        int unit = -1;
        EXPECT_EQ(phys_of(path("out/placed-1-000.png"), &x, &y, &unit), c.phys);
        if (c.phys) {
            EXPECT_EQ(x, 1969u);   // 50 / 0.0254
            EXPECT_EQ(y, 1969u);
            EXPECT_EQ(unit, 1);
        }
    }
}

} // namespace
