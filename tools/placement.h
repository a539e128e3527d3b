// Where an image is drawn: the transformation in force when it is painted,
// the page it lands on (crop box, /Rotate, /UserUnit), and what follows from
// them for a listing: pixels per inch along the image's own axes and the
// box it covers on the page as displayed.
#ifndef PDFI_TOOLS_PLACEMENT_H
#define PDFI_TOOLS_PLACEMENT_H

#include <cstdint>
#include <string>

// A PDF matrix [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // first applied, then second (PDF's "first x second").
    static Matrix product(const Matrix &first, const Matrix &second);
    void apply(double x, double y, double *outX, double *outY) const;
};

// The page an image is drawn on, as its listing measures it.
struct PageGeometry {
    double llx = 0, lly = 0, urx = 612, ury = 792;   // the crop box, in user space
    int rotate = 0;                                  // 0, 90, 180 or 270: clockwise when displayed
    double userUnit = 1;                             // user space units in 1/72 inch
};

// What one placement says of an image: resolution and position.
struct PlacementFacts {
    int page = 0;                   // 0: not drawn on a page
    std::string place;              // page, pattern, soft-mask, annotation, glyph
    std::string via;                // what leads to it: "pattern /P0 (8 0 R)"; empty for the content
    bool drawn = false;             // false: the numbers below mean nothing
    double xPpi = 0, yPpi = 0;      // pixels per inch along the image's width and height
    // The box the image covers on the crop box as displayed (rotated), in
    // points from its lower-left corner.
    double x = 0, y = 0, width = 0, height = 0;
    Matrix matrix;                  // image space to the page's default user space
};

// The facts of an image of width x height pixels drawn through matrix (its
// unit square to the page's user space) on page.
PlacementFacts placement_facts(const Matrix &matrix, long long width, long long height, const PageGeometry &page);

// pixels per metre for a PNG pHYs chunk: 0 when x and y differ once
// rounded, or either is not a usable number.
uint32_t pixels_per_metre(double xPpi, double yPpi);

#endif
