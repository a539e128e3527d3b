// The DCT row decoder: JPEGs compressed here with libjpeg in every colour
// layout PDF files use, decoded against their source samples (the colour
// transform rules) and against libjpeg's own default decoding (the same
// bytes); data cut short, damaged and foreign; the corpus's DCT images
// against qpdf's decoder, and our PDFs against poppler's pdfimages.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>

#include "dct_decoder.h"
#include "jpeg_writer.h"
#include "stream_data.h"
#include "tool_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using jpeg_writer::compress;
using jpeg_writer::JpegLayout;
using jpeg_writer::source_samples;

// libjpeg's decoding with every default, as djpeg and qpdf decode.
Bytes libjpeg_decode(const Bytes &jpeg)
{
    // For sound data only: the standard error handler of libjpeg ends the whole process on a fatal
    // error, and the test run with it.
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    // The output sizes are valid only after jpeg_start_decompress, which works them out from the
    // header and the decoding settings.
    const std::size_t stride = std::size_t{c.output_width} * static_cast<std::size_t>(c.output_components);
    Bytes out(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + c.output_scanline * stride;
        // Each call moves output_scanline on, which ends the loop. All rows must be read before
        // jpeg_finish_decompress, which treats a shorter read as an error.
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

// What one run of the decoder reported, copied out so that it can be checked after the decoder is
// gone. When start() fails, the fields read from a started decoder keep their defaults, while
// rows, error and warnings are still filled in.
struct Decoded {
    bool started = false;
    int components = 0;
    bool transformed = false, progressive = false;
    uint32_t rows = 0;
    Bytes pixels;   // the good rows
    std::string error;
    std::vector<std::string> warnings;
    size_t held = 0;
};

Decoded decode(const Bytes &jpeg, DctParams params = {})
{
    Decoded d;
    DctDecoder decoder(jpeg.data(), jpeg.size(), params);
    d.started = decoder.start();
    if (d.started) {
        d.components = decoder.components();
        d.transformed = decoder.transformed();
        d.progressive = decoder.progressive();
        // Taken after start() and before the first row, so it tells what the decoder holds once it
        // is set up.
        d.held = decoder.held_bytes();
        Bytes row(decoder.row_bytes());
        while (decoder.next_row(row.data()))
            d.pixels.insert(d.pixels.end(), row.begin(), row.end());
        // Ties the decoder's own row count to the rows it really handed out; the cut and damage
        // tests rely on that count.
        EXPECT_EQ(d.pixels.size(), decoder.rows_done() * decoder.row_bytes());
        // The end must be lasting: another call after the last row or after an error has to return
        // false again.
        EXPECT_FALSE(decoder.next_row(row.data())) << "a row after the end";
    }
    d.rows = decoder.rows_done();
    d.error = decoder.error();
    d.warnings = decoder.warnings();
    return d;
}

// Adding 0.5 before the cut to an integer rounds to the nearest value, and the clamp comes before
// the cast, as converting an out-of-range double is undefined. So 76.245 gives 76, -3 gives 0 and
// 300 gives 255.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// The full-range JFIF equations, with Cb and Cr centred on 128. Pure red (255, 0, 0) gives Y
// 76.245, Cb 84.97 and Cr 255.5, stored as (76, 85, 255); the last one is held at 255 by the
// clamp.
void rgb_to_ycc(const uint8_t *in, uint8_t *out)
{
    const double r = in[0], g = in[1], b = in[2];
    out[0] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b);
    out[1] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
    out[2] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
}

// The inverse of rgb_to_ycc() up to rounding: (76, 85, 255) comes back as (254, 0, 0), one level
// off the red it was made from.
void ycc_to_rgb(const uint8_t *in, uint8_t *out)
{
    const double y = in[0], cb = in[1] - 128.0, cr = in[2] - 128.0;
    out[0] = clamp_byte(y + 1.402 * cr);
    out[1] = clamp_byte(y - 0.344136 * cb - 0.714136 * cr);
    out[2] = clamp_byte(y + 1.772 * cb);
}

// What a decoder that takes the stored samples one way or the other gives.
enum class Expect {
    Source,          // the transform undone as it was made: the source
    Stored,          // RGB written as YCbCr, taken as is: the YCbCr samples
    Misread,         // RGB written as is, taken as YCbCr
    StoredYcck,      // CMYK written as YCCK, taken as is
};

Bytes expected_pixels(const Bytes &source, int components, Expect expect)
{
    // Starting from a copy makes Expect::Source need no work, and leaves the fourth byte of each
    // CMYK pixel as it is in the YCCK case.
    Bytes out = source;
    for (std::size_t at = 0; at + static_cast<std::size_t>(components) <= source.size();
         at += static_cast<std::size_t>(components)) {
        const uint8_t *in = source.data() + at;
        uint8_t *o = out.data() + at;
        if (expect == Expect::Stored) {
            rgb_to_ycc(in, o);
        } else if (expect == Expect::Misread) {
            ycc_to_rgb(in, o);
        } else if (expect == Expect::StoredYcck) {
            // YCCK takes 255 minus C, M and Y as RGB, transforms that and stores K unchanged. The
            // CMYK pixel (0, 255, 255, K) becomes RGB (255, 0, 0) and so (76, 85, 255, K).
            const uint8_t rgb[3] = {static_cast<uint8_t>(255 - in[0]), static_cast<uint8_t>(255 - in[1]),
                                    static_cast<uint8_t>(255 - in[2])};
            rgb_to_ycc(rgb, o);
        }
    }
    return out;
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference difference(const Bytes &a, const Bytes &b)
{
    Difference d;
    // Buffers of different sizes, or empty ones, give 256, which is more than two bytes can
    // differ, so any tolerance used here fails instead of passing on nothing.
    if (a.size() != b.size() || a.empty())
        return {256, 256};
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Widened to int first, so that the difference can be negative before abs. {10, 20}
        // against {13, 20} gives a largest difference of 3 and a mean of 1.5.
        const int delta = std::abs(int{a[i]} - int{b[i]});
        d.largest = std::max(d.largest, delta);
        sum += delta;
    }
    d.mean = sum / static_cast<double>(a.size());
    return d;
}

// -1 stands for a PDF without /ColorTransform, as color_transform_of() returns it; the other
// parameters keep their defaults.
DctParams with_transform(int colorTransform)
{
    DctParams p;
    p.colorTransform = colorTransform;
    return p;
}

TEST(DctDecoder, ColourTransformFollowsMarkerThenParameterThenComponents)
{
    const struct {
        const char *name;
        int components;
        // Where the two differ, the compressor transforms the colours on the way in, and the
        // decoder has to undo it to get the source back.
        J_COLOR_SPACE source, stored;
        // In adobe and jfif, 1 asks for the marker and 0 for none. colorTransform is the value the
        // PDF would give. Two rows show the order of rank: with /ColorTransform 0 and no marker
        // the YCbCr samples come out as stored, but with an Adobe marker that says 1 they are
        // transformed all the same.
        int adobe, jfif, colorTransform;
        bool transformed;
        // Separate from transformed, because the flag alone does not show that the right samples
        // came out: the "RGB, /ColorTransform 1" row is transformed and still must not match its
        // source.
        Expect expect;
    } cases[] = {
        {"gray", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, -1, -1, -1, false, Expect::Source},
        {"YCbCr, JFIF", 3, JCS_RGB, JCS_YCbCr, 0, 1, -1, true, Expect::Source},
        {"YCbCr, no marker: 1 for three components", 3, JCS_RGB, JCS_YCbCr, 0, 0, -1, true, Expect::Source},
        {"YCbCr, /ColorTransform 0", 3, JCS_RGB, JCS_YCbCr, 0, 0, 0, false, Expect::Stored},
        {"YCbCr, Adobe 1 over /ColorTransform 0", 3, JCS_RGB, JCS_YCbCr, 1, 0, 0, true, Expect::Source},
        {"RGB, /ColorTransform 0", 3, JCS_RGB, JCS_RGB, 0, 0, 0, false, Expect::Source},
        {"RGB named R G B, no marker", 3, JCS_RGB, JCS_RGB, 0, 0, -1, false, Expect::Source},
        {"RGB, /ColorTransform 1", 3, JCS_RGB, JCS_RGB, 0, 0, 1, true, Expect::Misread},
        {"RGB, Adobe 0 over /ColorTransform 1", 3, JCS_RGB, JCS_RGB, 1, 0, 1, false, Expect::Source},
        {"CMYK, Adobe 0", 4, JCS_CMYK, JCS_CMYK, 1, -1, -1, false, Expect::Source},
        {"CMYK, no marker", 4, JCS_CMYK, JCS_CMYK, 0, -1, -1, false, Expect::Source},
        {"YCCK, Adobe 2", 4, JCS_CMYK, JCS_YCCK, 1, -1, -1, true, Expect::Source},
        {"YCCK, no marker, /ColorTransform 1", 4, JCS_CMYK, JCS_YCCK, 0, -1, 1, true, Expect::Source},
        {"YCCK, no marker: 0 for four components", 4, JCS_CMYK, JCS_YCCK, 0, -1, -1, false, Expect::StoredYcck},
    };
    for (const auto &c : cases) {
        JpegLayout layout;
        layout.components = c.components;
        layout.source = c.source;
        layout.stored = c.stored;
        layout.adobe = c.adobe;
        layout.jfif = c.jfif;
        const Bytes source = source_samples(layout.width, layout.height, c.components);
        const Decoded d = decode(compress(layout, source), with_transform(c.colorTransform));
        // Ends the whole test, not just this case, as without a started decoder there are no
        // pixels to compare.
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.components, c.components) << c.name;
        EXPECT_EQ(d.transformed, c.transformed) << c.name;
        // The height the layout has by default. It is no multiple of 8, so the last block row is
        // only partly used: four full ones make 32 rows and five more come from the fifth.
        EXPECT_EQ(d.rows, 37u) << c.name;
        EXPECT_EQ(d.error, "") << c.name;
        const Difference diff = difference(d.pixels, expected_pixels(source, c.components, c.expect));
        // JPEG at quality 95 on smooth samples; a wrong transform moves
        // these colours by 40 levels and more.
        EXPECT_LE(diff.largest, 12) << c.name;
        EXPECT_LE(diff.mean, 1.5) << c.name;
    }
}

// The decoding libjpeg does by default, byte for byte, over the layouts
// its decoder treats apart: subsampling (with its context rows),
// progressive and multi-scan buffering, restarts, arithmetic coding.
const struct LayoutCase {
    const char *name;
    // The values are given by position. After the sizes, the component count and the two colour
    // spaces come adobe and jfif, the horizontal and vertical sampling factors (2, 1 is 4:2:2 and
    // 1, 2 is 4:4:0), progressive, arithmetic, the restart distance in MCU rows and the restart
    // distance in MCUs. A new field in the middle of JpegLayout would shift all of these.
    JpegLayout layout;
} kLayouts[] = {
    {"gray", {50, 37, 1, JCS_GRAYSCALE, JCS_GRAYSCALE}},
    {"YCbCr 4:4:4", {50, 37, 3, JCS_RGB, JCS_YCbCr}},
    {"YCbCr 4:2:0", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2}},
    {"YCbCr 4:2:2", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 1}},
    {"YCbCr 4:4:0", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 1, 2}},
    {"RGB stored", {50, 37, 3, JCS_RGB, JCS_RGB}},
    {"CMYK, Adobe", {50, 37, 4, JCS_CMYK, JCS_CMYK}},
    {"YCCK 4:2:0, Adobe", {50, 37, 4, JCS_CMYK, JCS_YCCK, -1, -1, 2, 2}},
    {"progressive YCbCr 4:2:0", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, true}},
    {"progressive gray", {50, 37, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, -1, -1, 1, 1, true}},
    {"progressive CMYK", {50, 37, 4, JCS_CMYK, JCS_CMYK, -1, -1, 1, 1, true}},
    {"restart every MCU row", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, false, false, 1}},
    {"restart every 3 MCUs", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, false, false, 0, 3}},
    {"arithmetic", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, false, true}},
    {"arithmetic progressive", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, true, true}},
    {"one pixel", {1, 1, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2}},
    {"one row", {300, 1, 1, JCS_GRAYSCALE, JCS_GRAYSCALE}},
};

TEST(DctDecoder, SamplesAreLibjpegDefaultDecoding)
{
    for (const auto &c : kLayouts) {
        const Bytes jpeg = compress(c.layout, source_samples(c.layout.width, c.layout.height, c.layout.components));
        // No /ColorTransform is passed, so that the markers and the component count decide, as
        // they do for libjpeg.
        const Decoded d = decode(jpeg);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.error, "") << c.name;
        // front() is safe on this line because the message is evaluated only when the check fails,
        // and then the list is not empty.
        EXPECT_TRUE(d.warnings.empty()) << c.name << ": " << d.warnings.front();
        EXPECT_EQ(d.rows, static_cast<uint32_t>(c.layout.height)) << c.name;
        // No tolerance here: both sides decode the same JPEG, so a single differing byte means
        // that the decoder is set up differently from libjpeg's defaults.
        EXPECT_TRUE(d.pixels == libjpeg_decode(jpeg)) << c.name;
    }
}

TEST(DctDecoder, HeldBytesAreRowsForBaselineAndTheImageForProgressive)
{
    // Starts a decoder and reads no row, so the number returned is the cost of being ready to
    // decode. It also checks that the data really is of the wanted kind, without which the
    // comparisons below would say nothing.
    auto held = [](int width, int height, bool progressive) {
        JpegLayout layout{width, height, 1, JCS_GRAYSCALE, JCS_GRAYSCALE};
        layout.progressive = progressive;
        const Bytes jpeg = compress(layout, source_samples(width, height, 1));
        DctDecoder d(jpeg.data(), jpeg.size(), {});
        EXPECT_TRUE(d.start()) << d.error();
        EXPECT_EQ(d.progressive(), progressive);
        return d.held_bytes();
    };
    // Baseline: a few block rows, whatever the height.
    EXPECT_EQ(held(256, 16, false), held(256, 1600, false));
    // The whole image would be 256 x 1600 = 409600 bytes, so a limit of 65536 shows that it is not
    // held.
    EXPECT_LT(held(256, 1600, false), size_t{64} * 1024);
    // Progressive: a 128-byte coefficient block per 8 x 8 samples.
    const size_t coefficients = size_t{256 / 8} * (1600 / 8) * 128;
    // The image has 32 x 200 blocks, and 64 coefficients of two bytes make 128 bytes each: 819200
    // bytes in all. The upper limit allows 256 KiB more for everything else the decoder keeps.
    EXPECT_GE(held(256, 1600, true), coefficients);
    EXPECT_LT(held(256, 1600, true), coefficients + 256 * 1024);
}

// Rows a cut leaves are the whole decode's rows, up to the first row the
// cut spoils: swept over every few bytes of the data.
TEST(DctDecoder, CutDataKeepsTheRowsBeforeTheCut)
{
    for (const auto &c : kLayouts) {
        // Leaves out the one-pixel and one-row layouts: a single row cannot be partly there, so
        // the check for partial results after the sweep could not hold.
        if (c.layout.height < 16)
            continue;
        const Bytes jpeg = compress(c.layout, source_samples(c.layout.width, c.layout.height, c.layout.components));
        const Decoded whole = decode(jpeg);
        const bool buffered = c.layout.progressive;
        // Rows of the cut before. As more data can only give more rows, the count must not fall
        // while the sweep goes on.
        uint32_t previous = 0;
        bool somePartial = false;
        // The last two bytes are the end marker, so every cut in the sweep also loses some of what
        // stands before it. A start at 0 covers empty data and cut headers too.
        for (std::size_t keep = 0; keep < jpeg.size() - 2; keep += 7) {
            const Decoded d = decode(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep)));
            const std::string where = std::string(c.name) + ", " + std::to_string(keep) + " bytes";
            // Compares only as many bytes as the cut data gave, so no rows at all passes here; the
            // row counts below take care of that case.
            EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), whole.pixels.begin())) << where;
            EXPECT_GE(d.rows, previous) << where;
            if (d.error.empty()) {
                // Progressive data cut where nothing it still needed was
                // missing (all scans there, the last one's tail unneeded).
                EXPECT_TRUE(buffered) << where;
                EXPECT_EQ(d.rows, whole.rows) << where;
            } else {
                EXPECT_LT(d.rows, whole.rows) << where;
                if (buffered) {
                    // Progressive data refines the whole image scan by scan, so a failed read
                    // leaves no finished rows: the result is all or nothing.
                    EXPECT_EQ(d.rows, 0u) << where;
                }
            }
            previous = d.rows;
            somePartial = somePartial || (d.rows > 0 && d.rows < whole.rows);
        }
        // Makes sure that the sweep really met the case it is for: sequential data must give some
        // but not all rows at least once, and progressive data must not do so at any cut.
        EXPECT_EQ(somePartial, !buffered) << c.name;
        // The arithmetic decoder reads up to the end marker in the last
        // row, and without the marker that row counts as lost.
        if (c.layout.arithmetic)
            continue;
        // Only the end marker missing: every row.
        const Decoded noEnd = decode(Bytes(jpeg.begin(), jpeg.end() - 2));
        EXPECT_EQ(noEnd.error, "") << c.name;
        EXPECT_TRUE(noEnd.pixels == whole.pixels) << c.name;
        // A missing end marker is worth a warning but is no error, and the pixels are those of the
        // whole file.
        EXPECT_EQ(noEnd.warnings, std::vector<std::string>{"Premature end of JPEG file"}) << c.name;
    }
}

// Damage inside the data: libjpeg resynchronises at the next restart
// marker and warns; every row comes, each kind of warning once.
TEST(DctDecoder, CorruptDataWarnsOncePerKindAndKeepsDecoding)
{
    JpegLayout layout{200, 160, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2};
    // A restart marker after each MCU row. With 4:2:0 an MCU is 16 x 16 samples, so 160 rows make
    // 10 MCU rows with 9 markers between them.
    layout.restartRows = 1;
    Bytes jpeg = compress(layout, source_samples(layout.width, layout.height, 3));
    // Renumber every other restart marker (FF D0 to FF D7).
    int renumbered = 0;
    // Inside the coded data a 0xFF byte that is a sample code is followed by a zero, so the pair
    // 0xFF 0xD0 to 0xD7 there is a real marker. The test on i takes those at even offsets and
    // leaves the others in their right order.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && (i & 1) == 0) {
            // Moves the number by four and wraps within the eight markers, so it stays a restart
            // marker but is out of turn: D1 becomes D5 and D6 becomes D2.
            jpeg[i + 1] = static_cast<uint8_t>(0xD0 + ((jpeg[i + 1] - 0xD0 + 4) & 7));
            ++renumbered;
        }
    // At least two must be changed, since the check at the end looks for a warning that happened
    // more than once.
    ASSERT_GT(renumbered, 1);
    const Decoded d = decode(jpeg);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.rows, 160u);
    ASSERT_FALSE(d.warnings.empty());
    // The start of the text stands for the kind. "Corrupt JPEG data: " is 19 characters, so 20
    // reach the first character of the actual complaint and stop before most numbers and the
    // repeat count.
    for (std::size_t i = 0; i < d.warnings.size(); ++i)
        for (std::size_t j = i + 1; j < d.warnings.size(); ++j)
            EXPECT_NE(d.warnings[i].substr(0, 20), d.warnings[j].substr(0, 20));
    // Repeats are folded into one warning that ends in a count, so one entry with " times)" shows
    // that the folding took place.
    const bool counted = std::any_of(d.warnings.begin(), d.warnings.end(), [](const std::string &w) {
        return w.find("Corrupt JPEG data") == 0 && w.find(" times)") != std::string::npos;
    });
    EXPECT_TRUE(counted) << d.warnings.front();
}

// Overwrites the size in the first frame header, baseline (C0) or progressive (C2), and leaves the
// coded data alone. After the two marker bytes come two of length and one of precision, then the
// height and the width, high byte first; so the height is at i + 5 and the width at i + 7. 60000
// is stored as EA 60. Data without such a header comes back unchanged.
Bytes with_sof_size(Bytes jpeg, uint16_t width, uint16_t height)
{
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return jpeg;
}

TEST(DctDecoder, ForeignOrOversizedDataFailsCleanly)
{
    JpegLayout rgb;
    const Bytes good = compress(rgb, source_samples(rgb.width, rgb.height, 3));
    // With JCS_UNKNOWN libjpeg stores the two components without any colour transform, which makes
    // a valid JPEG of a kind PDF has no use for.
    JpegLayout two{8, 8, 2, JCS_UNKNOWN, JCS_UNKNOWN};
    JpegLayout progressive{200, 200, 3, JCS_RGB, JCS_YCbCr};
    progressive.progressive = true;
    // Used for three cases. At its real size it needs 25 x 25 blocks of 128 bytes for each of
    // three components, 240000 bytes, which is over the small limit of 100000. With the header
    // changed to 60000 x 60000 it would need about 21.6 GB.
    const Bytes progressiveJpeg = compress(progressive, source_samples(200, 200, 3));
    Bytes noise(3000);
    // Made by arithmetic rather than at random, so a failure can be repeated.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    Bytes soiNoise = {0xFF, 0xD8};
    soiNoise.insert(soiNoise.end(), noise.begin(), noise.end());
    DctParams fewScans, smallLimit;
    fewScans.maxScans = 4;
    smallLimit.maxHeldBytes = 100000;
    const struct {
        const char *name;
        Bytes data;
        DctParams params;
        // True only for the scan limit: the header is in order there, and the failure comes when
        // the scans are read, after start() has succeeded.
        bool starts;
        // An empty text means that any message will do, for failures whose wording comes from
        // elsewhere or may vary; there must still be one.
        const char *error;
    } cases[] = {
        {"empty", {}, {}, false, "no JPEG data"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, {}, false, "no JPEG start marker in 5 bytes"},
        {"noise", noise, {}, false, ""},
        {"start marker, then noise", soiNoise, {}, false, ""},
        {"header cut", Bytes(good.begin(), good.begin() + 40), {}, false, ""},
        {"two components", compress(two, source_samples(8, 8, 2)), {}, false,
         "JPEG data with 2 components is not supported"},
        {"progressive, 60000 x 60000", with_sof_size(progressiveJpeg, 60000, 60000), {}, false, ""},
        {"progressive over a small limit", progressiveJpeg, smallLimit, false, ""},
        {"progressive, more scans than allowed", progressiveJpeg, fewScans, true, "JPEG data has more than 4 scans"},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(c.data, c.params);
        EXPECT_EQ(d.started, c.starts) << c.name;
        EXPECT_EQ(d.rows, 0u) << c.name;
        EXPECT_NE(d.error, "") << c.name;
        if (*c.error) {
            EXPECT_EQ(d.error, c.error) << c.name;
        }
    }
}

TEST(DctDecoder, BytesBeforeTheStartMarkerArePassedOver)
{
    JpegLayout layout;
    const Bytes jpeg = compress(layout, source_samples(layout.width, layout.height, 3));
    Bytes padded = {'\r', '\n', ' '};
    padded.insert(padded.end(), jpeg.begin(), jpeg.end());
    const Decoded d = decode(padded);
    EXPECT_EQ(d.error, "");
    // Compared with the decoding of the data without the extra bytes, so skipping them must not
    // change a single sample.
    EXPECT_TRUE(d.pixels == libjpeg_decode(jpeg));
    EXPECT_EQ(d.warnings, std::vector<std::string>{"3 bytes before the JPEG start marker skipped"});
}

// The data the DCT filter of an image gets: its raw data through the
// filters before it (decoded by qpdf in a stream of their own).
Bytes dct_input(QPDF &pdf, QPDFObjectHandle image, const std::vector<std::string> &filters)
{
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    std::string data(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    // With DCT as the only filter the raw data already is the JPEG. Otherwise all filters but the
    // last go into a new stream: for [/FlateDecode /DCTDecode] that stream has just /FlateDecode,
    // and decoding it gives the JPEG.
    if (filters.size() > 1) {
        QPDFObjectHandle filter = QPDFObjectHandle::newArray(), parms = QPDFObjectHandle::newArray();
        QPDFObjectHandle allParms = image.getDict().getKey("/DecodeParms");
        for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
            filter.appendItem(QPDFObjectHandle::newName(filters[i]));
            // The two arrays must stay in step, one entry of parameters per filter, so a filter
            // without any gets a null.
            parms.appendItem(allParms.isArray() ? allParms.getArrayItem(static_cast<int>(i))
                                                : QPDFObjectHandle::newNull());
        }
        QPDFObjectHandle front = QPDFObjectHandle::newStream(&pdf, "");
        front.replaceStreamData(data, filter, parms);
        // This level undoes the general filters such as Flate, LZW and the ASCII ones. It throws
        // when one of them fails, which the caller has to catch.
        const std::shared_ptr<Buffer> inner = front.getStreamData(qpdf_dl_generalized);
        data.assign(reinterpret_cast<const char *>(inner->getBuffer()), inner->getSize());
    }
    return Bytes(data.begin(), data.end());
}

// /ColorTransform of the last /DecodeParms, -1 without one.
int color_transform_of(QPDFObjectHandle dict)
{
    // /DecodeParms may be one dictionary or an array with an entry per filter. DCT is the last
    // filter, so its entry is the last one; a null there is no dictionary and gives -1.
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() > 0)
        parms = parms.getArrayItem(parms.getArrayNItems() - 1);
    long long value = 0;
    // getValueAsInt returns false when the key is missing or not an integer, which is told apart
    // from a real 0 in this way.
    if (parms.isDictionary() && parms.getKey("/ColorTransform").getValueAsInt(value))
        return static_cast<int>(value);
    return -1;
}

// The corpus's DCT images: our rows against qpdf's whole decode, where
// qpdf decodes them (it takes no /DecodeParms, and fails data that ends
// early; such data it is not asked about, as it leaks on it).
TEST(DctDecoder, CorpusImagesMatchQpdf)
{
    if (!std::filesystem::exists(PDFI_CORPUS_DIR))
        GTEST_SKIP() << "corpus missing: " << PDFI_CORPUS_DIR;
    int compared = 0, theirsFailed = 0;
    for (const char *folder : {PDFI_CORPUS_DIR, PDFI_CORPUS_DIR "/synth"}) {
        std::error_code ec;
        // A folder that is not there sets the error code and gives an empty loop, so the synth
        // folder may be missing.
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() != ".pdf")
                continue;
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            try {
                pdf.processFile(entry.path().c_str());
            } catch (std::exception &) {
                // A file that qpdf cannot open has no images to compare and is not a failure of
                // this test.
                continue;
            }
            // The list is made once, before the loop, so the helper streams that dct_input() adds
            // to the same document are not visited.
            for (QPDFObjectHandle object : pdf.getAllObjects()) {
                if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                    continue;
                const std::vector<std::string> filters = filter_names(object.getDict());
                // /DCT is the short form of the name that PDF allows for inline images. DCT must
                // be the last filter, or the decoded data would not be samples.
                if (filters.empty() || (filters.back() != "/DCTDecode" && filters.back() != "/DCT"))
                    continue;
                const std::string where = entry.path().filename().string() + " " + object.unparse();
                Bytes jpeg;
                try {
                    jpeg = dct_input(pdf, object, filters);
                } catch (std::exception &e) {
                    std::printf("%s: the filters before DCT fail: %s\n", where.c_str(), e.what());
                    continue;
                }
                const Decoded ours = decode(jpeg, with_transform(color_transform_of(object.getDict())));
                std::printf("%s: %zu bytes, %s, %u rows, holding %zu bytes%s%s\n", where.c_str(), jpeg.size(),
                            ours.progressive ? "progressive" : "sequential", ours.rows, ours.held,
                            ours.error.empty() ? "" : ": ", ours.error.c_str());
                bool endsEarly = false;
                for (const std::string &w : ours.warnings) {
                    std::printf("  warning: %s\n", w.c_str());
                    // Tests only the beginning of the text, as a repeat count may follow it.
                    endsEarly = endsEarly || w.rfind("Premature end of JPEG file", 0) == 0;
                }
                if (endsEarly || !ours.error.empty())
                    continue;
                std::shared_ptr<Buffer> theirs;
                try {
                    // This level includes the lossy filters; with a lower one qpdf would refuse to
                    // decode DCT data.
                    theirs = object.getStreamData(qpdf_dl_all);
                } catch (std::exception &e) {
                    ++theirsFailed;
                    std::printf("  qpdf: %s\n", e.what());
                    continue;
                }
                ++compared;
                EXPECT_TRUE(ours.pixels == Bytes(theirs->getBuffer(), theirs->getBuffer() + theirs->getSize()))
                    << where;
            }
        }
    }
    std::printf("%d images compared with qpdf, %d that qpdf refuses\n", compared, theirsFailed);
    // Guards against a pass on nothing, such as a corpus folder whose files all failed to open or
    // were skipped on the way here.
    EXPECT_GE(compared, 5);
}

// poppler decides the colour transform as we do: our rows against what
// pdfimages writes for gray and RGB DCT images of ours.
class DctPdfimages : public ToolTest {};

TEST_F(DctPdfimages, GrayAndRgbMatchPdfimages)
{
    if (std::system("command -v pdfimages >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    const struct {
        const char *name;
        JpegLayout layout;
        const char *parms;
    } cases[] = {
        {"gray", {50, 37, 1, JCS_GRAYSCALE, JCS_GRAYSCALE}, ""},
        {"YCbCr 4:2:0", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2}, ""},
        {"YCbCr, /ColorTransform 0", {50, 37, 3, JCS_RGB, JCS_YCbCr, 0, 0}, "/DecodeParms << /ColorTransform 0 >>"},
        {"RGB named R G B", {50, 37, 3, JCS_RGB, JCS_RGB, 0, 0}, ""},
        {"RGB, /ColorTransform 1", {50, 37, 3, JCS_RGB, JCS_RGB, 0, 0}, "/DecodeParms << /ColorTransform 1 >>"},
        {"RGB, Adobe 0 over /ColorTransform 1", {50, 37, 3, JCS_RGB, JCS_RGB, 1, 0},
         "/DecodeParms << /ColorTransform 1 >>"},
        {"progressive", {50, 37, 3, JCS_RGB, JCS_YCbCr, -1, -1, 2, 2, true}, ""},
    };
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;
    std::vector<Decoded> ours;
    for (const auto &c : cases) {
        const Bytes jpeg = compress(c.layout, source_samples(c.layout.width, c.layout.height, c.layout.components));
        // Reads the value back from the text of the dictionary, so the decoder gets the same
        // parameter as the PDF. It depends on the value standing right before " >>".
        const int colorTransform = std::strstr(c.parms, "0 >>") ? 0 : std::strstr(c.parms, "1 >>") ? 1 : -1;
        ours.push_back(decode(jpeg, with_transform(colorTransform)));
        const std::string dict = "<< /Width " + std::to_string(c.layout.width) + " /Height " +
                                 std::to_string(c.layout.height) + " /ColorSpace " +
                                 (c.layout.components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                                 " /BitsPerComponent 8 /Filter /DCTDecode " + c.parms + " >>";
        // The JPEG goes in as it is, since the dictionary already names its filter.
        images.push_back(pdf.image(dict, jpeg, false));
    }
    // All images go on one page in the order of the cases. pdfimages numbers its files from 000 in
    // that order, so img-003.png belongs to cases[3].
    pdf.page(images);
    const std::string file = write_pdf(pdf, "dct.pdf");
    const std::string command = "pdfimages -png '" + file + "' '" + path("img") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img-%03zu.png", i);
        Rgba8Image theirs;
        std::string error;
        ASSERT_TRUE(png_read_rgba8(path(name), &theirs, &error)) << cases[i].name << ": " << error;
        const Decoded &d = ours[i];
        // Ends the test on a size mismatch, because the loop below indexes both buffers by the
        // size of the PNG.
        ASSERT_EQ(d.pixels.size(), std::size_t{theirs.width} * theirs.height * static_cast<std::size_t>(d.components))
            << cases[i].name;
        int differing = 0;
        for (std::size_t p = 0; p < std::size_t{theirs.width} * theirs.height; ++p)
            for (int k = 0; k < 3; ++k) {
                // The PNG is read as four bytes per pixel while ours has one or three, and alpha
                // is left out. Gray has only channel 0, which must equal red, green and blue
                // alike. For pixel 10 of an RGB image, green is byte 31 in ours and byte 41 in
                // theirs.
                const int channel = d.components == 1 ? 0 : k;
                differing += d.pixels[p * static_cast<std::size_t>(d.components) + static_cast<std::size_t>(channel)] !=
                             theirs.pixels[p * 4 + static_cast<std::size_t>(k)];
            }
        // Counted over the image and checked once, so that a wrong transform gives one failure
        // with a number instead of thousands.
        EXPECT_EQ(differing, 0) << cases[i].name;
    }
}

} // namespace
