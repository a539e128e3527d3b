/*
 * Turns the matrix an image is painted with into the figures a listing shows: pixels per inch
 * along each image axis and a bounding box on the page as displayed. placement_facts sends the
 * corners of the unit square through Matrix::apply into user space, then through crop box, unit
 * scale and rotation, and keeps the extremes. pixels_per_metre is a separate step that reduces two
 * resolutions to one whole number. Nothing here keeps state between calls.
 */
#include "placement.h"

#include <algorithm>
#include <cmath>

Matrix Matrix::product(const Matrix &m, const Matrix &n)
{
    Matrix r;
    r.a = m.a * n.a + m.b * n.c;
    r.b = m.a * n.b + m.b * n.d;
    r.c = m.c * n.a + m.d * n.c;
    r.d = m.c * n.b + m.d * n.d;
    // The first translation also passes through the second matrix: moving by 10, then doubling,
    // gives e = 10 * 2 = 20.
    r.e = m.e * n.a + m.f * n.c + n.e;
    r.f = m.e * n.b + m.f * n.d + n.f;
    return r;
}

void Matrix::apply(double x, double y, double *outX, double *outY) const
{
    *outX = a * x + c * y + e;
    *outY = b * x + d * y + f;
}

namespace {

// A point of user space on the crop box as displayed, in points.
void displayed(const PageGeometry &page, double x, double y, double *outX, double *outY)
{
    const double dx = (x - std::min(page.llx, page.urx)) * page.userUnit;
    const double dy = (y - std::min(page.lly, page.ury)) * page.userUnit;
    const double w = std::fabs(page.urx - page.llx) * page.userUnit;
    const double h = std::fabs(page.ury - page.lly) * page.userUnit;
    switch (page.rotate) {
    // On a 612 x 792 page turned by 90, the lower-left corner lands at (0, 612), the top left of
    // the display.
    case 90: *outX = dy; *outY = w - dx; break;
    case 180: *outX = w - dx; *outY = h - dy; break;
    case 270: *outX = h - dy; *outY = dx; break;
    default: *outX = dx; *outY = dy; break;
    }
}

// Six significant digits are more than any listing needs, and keep the
// numbers the same from one build to the next.
double tidy(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double rounded = std::round(value * 1000.0) / 1000.0;
    return rounded == 0 ? 0 : rounded;   // no -0
}

} // namespace

PlacementFacts placement_facts(const Matrix &m, long long width, long long height, const PageGeometry &page)
{
    PlacementFacts facts;
    facts.drawn = true;
    facts.matrix = m;
    // The image's width runs along (a, b), its height along (c, d).
    const double across = std::hypot(m.a, m.b) * page.userUnit / 72.0;
    const double down = std::hypot(m.c, m.d) * page.userUnit / 72.0;
    facts.xPpi = across > 0 ? tidy(static_cast<double>(width) / across) : 0;
    facts.yPpi = down > 0 ? tidy(static_cast<double>(height) / down) : 0;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    // All four corners count, since rotation or skew can make any of them the extreme.
    for (const auto &corner : {std::pair<double, double>{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        double ux = 0, uy = 0, px = 0, py = 0;
        m.apply(corner.first, corner.second, &ux, &uy);
        displayed(page, ux, uy, &px, &py);
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    facts.x = tidy(minX);
    facts.y = tidy(minY);
    facts.width = tidy(maxX - minX);
    facts.height = tidy(maxY - minY);
    return facts;
}

uint32_t pixels_per_metre(double xPpi, double yPpi)
{
    // The negated tests also turn NaN away.
    if (!(xPpi > 0) || !(yPpi > 0) || xPpi > 1e9 || yPpi > 1e9)
        return 0;
    // 300 ppi gives 11811.02, so 11811.
    const double x = std::round(xPpi / 0.0254), y = std::round(yPpi / 0.0254);
    if (x != y || x < 1 || x > 2147483647.0)
        return 0;
    return static_cast<uint32_t>(x);
}
