// The JPX row decoder: JPEG 2000 images encoded here, losslessly, with
// OpenJPEG's encoder (codestreams and JP2 files, and JP2 boxes written by
// hand around its codestreams for palettes, channel definitions and colour
// boxes), decoded against their source samples and against
// OpenJPEG's own whole-image decoding; sYCC against opj_decompress; data cut
// short, broken and foreign; the corpus's JPX images against pdfimages and
// mutool.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <array>

#include <openjpeg.h>

#include "jpx_decoder.h"
#include "jpx_writer.h"
#include "stream_data.h"
#include "tool_support.h"

namespace {

using namespace jpx_writer;

// --- decoding ---

struct Decoded {
    // False when start() refuses the data. The fields from here down to held then keep these
    // defaults, apart from the row counts, the error and the warnings, which decode() fills in
    // either way.
    bool started = false;
    uint32_t width = 0, height = 0;
    int components = 0, bits = 0, alphaBits = 0;
    bool alpha = false, premultiplied = false;
    JpxColor color = JpxColor::Unknown;
    bool hasColorSpace = false, jp2 = false, palette = false;
    Bytes icc;
    // rows counts every row handed out, whole the leading ones that the decoder vouches for as
    // complete. With data cut short rows can be the larger, and just the first whole rows may then
    // be compared with a full decode.
    uint32_t rows = 0, whole = 0;
    Bytes pixels, alphas;   // the rows handed out
    std::string error;
    std::vector<std::string> warnings;
    // Taken right after start(), before the first row is asked for.
    uint64_t held = 0;
};

// Runs one decoder from start to end and copies all it reports, so a test can look at the results
// after the decoder is gone. It also checks, on each image that starts, the row protocol that
// callers rely on: the row size, no opacity row before the first colour row, and no row after the
// last.
Decoded decode(const Bytes &data, JpxParams params = {})
{
    Decoded d;
    JpxDecoder decoder(data.data(), data.size(), params);
    d.started = decoder.start();
    if (d.started) {
        d.width = decoder.width();
        d.height = decoder.height();
        d.components = decoder.components();
        d.bits = decoder.bits();
        d.alpha = decoder.has_alpha();
        d.alphaBits = decoder.alpha_bits();
        d.premultiplied = decoder.alpha_premultiplied();
        d.color = decoder.color();
        d.hasColorSpace = decoder.has_color_space();
        d.jp2 = decoder.is_jp2();
        d.palette = decoder.palette_applied();
        // The profile is copied by its own pointer and size, since the decoder goes out of scope
        // when this function returns. A null pointer leaves icc empty, which the colour box test
        // takes as no profile.
        if (decoder.icc_profile())
            d.icc.assign(decoder.icc_profile(), decoder.icc_profile() + decoder.icc_profile_size());
        d.held = decoder.held_bytes();
        // Opacity is not part of a row's bytes, and depths are whole bytes here: an RGB row 61
        // pixels wide is 183 bytes at 8 bits and 366 at 16.
        EXPECT_EQ(decoder.row_bytes(),
                  uint64_t{d.width} * static_cast<uint64_t>(d.components) * static_cast<uint64_t>(d.bits / 8));
        Bytes row(static_cast<std::size_t>(decoder.row_bytes()));
        // There is no opacity row until a first colour row has been decoded, even for an image
        // that has opacity.
        EXPECT_EQ(decoder.alpha_row(), nullptr);
        // The same buffer takes each row in turn, so a row has to be appended to pixels before the
        // next call overwrites it.
        while (decoder.next_row(row.data())) {
            d.pixels.insert(d.pixels.end(), row.begin(), row.end());
            if (d.alpha) {
                // Asked for again after each next_row(), because it belongs to the row just
                // decoded, and copied at once.
                const uint8_t *a = decoder.alpha_row();
                d.alphas.insert(d.alphas.end(), a, a + decoder.alpha_row_bytes());
            }
        }
        // Ties the decoder's own count to the bytes received, also when decoding stops early on an
        // error.
        EXPECT_EQ(d.pixels.size(), decoder.rows_done() * decoder.row_bytes());
        EXPECT_FALSE(decoder.next_row(row.data())) << "a row after the end";
    }
    // Read outside the block above, so a decoder that failed in start() still gives its message
    // and its counts.
    d.rows = decoder.rows_done();
    d.whole = decoder.whole_rows();
    d.error = decoder.error();
    d.warnings = decoder.warnings();
    return d;
}

// What the rows should hold: component k's samples at the nearest sample
// of its grid, made unsigned and scaled to `bits`, rounded.
void put_value(Bytes *out, uint64_t v, int prec, int bits)
{
    // The largest values at the two depths: from 12 bits to 16 these are 4095 and 65535. prec must
    // be at least 1, or the division below would be by zero.
    const uint64_t in = (uint64_t{1} << prec) - 1, top = (uint64_t{1} << bits) - 1;
    // Adding half the divisor before an integer division rounds to the nearest value. For 3 at 3
    // bits scaled to 8 that is (2 * 3 * 255 + 7) / 14 = 1537 / 14, so 109. The products need 64
    // bits: 20-bit samples scaled to 16 reach about 2^37.
    const uint64_t scaled = prec == bits ? v : (2 * v * top + in) / (2 * in);
    // 16-bit samples go high byte first, as PDF image data has them.
    if (bits == 16)
        out->push_back(static_cast<uint8_t>(scaled >> 8));
    out->push_back(static_cast<uint8_t>(scaled));
}

// Builds the interleaved rows from the source samples alone, without any decoder. The list of
// channels picks the components and their order, so {3, 2, 1} reads a picture stored as alpha,
// blue, green, red as RGB, and {3} gives the opacity alone. One pixel comes out for each point of
// the reference grid, so the first component has to be stored at 1 x 1 for the size to agree with
// the decoder's.
Bytes expected_rows(const JpxLayout &layout, const std::vector<int> &channels, int bits)
{
    Bytes out;
    for (uint32_t y = layout.y0; y < layout.y0 + layout.height; ++y)
        for (uint32_t x = layout.x0; x < layout.x0 + layout.width; ++x)
            for (int k : channels) {
                const Component &c = layout.comps[static_cast<std::size_t>(k)];
                // A component's first sample lies at ceil(x0 / dx), which can be to the right of
                // the image's left edge; max() gives the pixels before it that first sample. With
                // x0 = 3 and dx = 2 the first is number 2: x = 3 divides to 1 and is raised to 2,
                // index 0; x = 4 and 5 also give index 0, and x = 6 gives index 1.
                const uint32_t cx = std::max(x / c.dx, ceil_div(layout.x0, c.dx)) - ceil_div(layout.x0, c.dx);
                const uint32_t cy = std::max(y / c.dy, ceil_div(layout.y0, c.dy)) - ceil_div(layout.y0, c.dy);
                // Signed samples move up by half their range to become unsigned: at 8 bits -128
                // becomes 0 and 127 becomes 255.
                const int64_t v = sample(c, k, cx, cy) + (c.sgnd ? int64_t{1} << (c.prec - 1) : 0);
                put_value(&out, static_cast<uint64_t>(v), c.prec, bits);
            }
    return out;
}

// The channel list for components in their stored order: first(3) is {0, 1, 2}.
std::vector<int> first(int n)
{
    std::vector<int> v;
    for (int k = 0; k < n; ++k)
        v.push_back(k);
    return v;
}

// OpenJPEG's own decoding of the whole image (its JP2 reader applies the
// palette and the channel definitions): the components, 8-bit and
// interleaved, for comparison with our 8-bit rows.
struct Whole {
    // Set once setup, header and decoding have all succeeded; the other fields mean nothing before
    // that.
    bool ok = false;
    uint32_t width = 0, height = 0;
    int comps = 0;
    std::vector<int32_t> samples;   // interleaved, as decoded
    std::vector<uint16_t> alpha;    // each component's opj_image_comp_t::alpha
};

// A read position over bytes that belong to the caller. Both the bytes and this struct have to
// outlive the stream, which holds just a pointer to the struct.
struct MemoryIn {
    const Bytes *bytes;
    std::size_t pos;
};
OPJ_SIZE_T in_read(void *buffer, OPJ_SIZE_T n, void *user)
{
    MemoryIn *m = static_cast<MemoryIn *>(user);
    // OpenJPEG takes -1, not 0, as the end of the data. The test is >= because a skip or a seek
    // may have left pos beyond the end, and the subtraction below would then wrap.
    if (m->pos >= m->bytes->size())
        return static_cast<OPJ_SIZE_T>(-1);
    // Near the end a request is met in part: asked for 65536 bytes with 100 left, this returns
    // 100, and the call after it reports the end.
    const std::size_t k = std::min<std::size_t>(n, m->bytes->size() - m->pos);
    std::memcpy(buffer, m->bytes->data() + m->pos, k);
    m->pos += k;
    return k;
}
OPJ_OFF_T in_skip(OPJ_OFF_T n, void *user)
{
    MemoryIn *m = static_cast<MemoryIn *>(user);
    // Moves without checking against the size; in_read notices a position past the end.
    m->pos += static_cast<std::size_t>(n);
    return n;
}
OPJ_BOOL in_seek(OPJ_OFF_T at, void *user)
{
    static_cast<MemoryIn *>(user)->pos = static_cast<std::size_t>(at);
    return OPJ_TRUE;
}

// The second opinion for the JP2 tests, with all failures folded into ok. The format has to match
// the data, as OpenJPEG is told which reader to use and does not find out for itself. It suits
// images whose components are all the same size.
Whole openjpeg_whole(const Bytes &data, OPJ_CODEC_FORMAT format)
{
    Whole w;
    // Lives on this function's stack, which is enough since the stream is destroyed before the
    // return.
    MemoryIn in{&data, 0};
    opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_read_function(stream, in_read);
    opj_stream_set_skip_function(stream, in_skip);
    opj_stream_set_seek_function(stream, in_seek);
    // No free function is given: the struct is not OpenJPEG's to release.
    opj_stream_set_user_data(stream, &in, nullptr);
    // The callbacks have no way to report a size, so OpenJPEG has to be told the length here.
    opj_stream_set_user_data_length(stream, data.size());
    opj_codec_t *codec = opj_create_decompress(format);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    // Starts as null so that the cleanup below can tell whether reading the header got as far as
    // making an image.
    opj_image_t *image = nullptr;
    // The order is OpenJPEG's own: the decoder is set up before the header is read, and the header
    // makes the image that opj_decode fills. The && chain stops at the first step that fails.
    if (opj_setup_decoder(codec, &p) && opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)) {
        w.ok = true;
        // The size of component 0 stands for all of them: the loop below uses one index i for each
        // component's data, so a subsampled component would be read past its end.
        w.width = image->comps[0].w;
        w.height = image->comps[0].h;
        w.comps = static_cast<int>(image->numcomps);
        for (uint32_t i = 0; i < w.width * w.height; ++i)
            for (OPJ_UINT32 k = 0; k < image->numcomps; ++k)
                w.samples.push_back(image->comps[k].data[i]);
        for (OPJ_UINT32 k = 0; k < image->numcomps; ++k)
            w.alpha.push_back(image->comps[k].alpha);
    }
    // Not tied to ok, because an image made from the header exists even where the decoding after
    // it failed.
    if (image)
        opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return w;
}

// The interleaved colours and the alpha of 8-bit rows, back into one list
// of OpenJPEG's component order.
std::vector<int32_t> merged(const Decoded &d, const std::vector<int> &order)
{
    std::vector<int32_t> out;
    // One byte a sample is assumed, so this fits decodes with 8-bit colours and 8-bit opacity.
    const std::size_t pixels = std::size_t{d.width} * d.height;
    // A number in order below d.components picks that colour, a higher one the opacity. For an RGB
    // image {3, 0, 1, 2} gives alpha, red, green, blue for each pixel.
    for (std::size_t i = 0; i < pixels; ++i)
        for (int k : order)
            out.push_back(k < d.components ? d.pixels[i * static_cast<std::size_t>(d.components) + std::size_t(k)]
                                           : d.alphas[i]);
    return out;
}

// --- the cases ---

const struct LayoutCase {
    const char *name;
    JpxLayout layout;
    // What the decoder should hand out, not what the layout stores: samples of up to 8 bits come
    // out at 8, deeper ones at 16, whether that means scaling up (12 bits) or down (20 bits).
    int colors, bits;
    // Unknown for the bare codestreams in the table, because a colour space is stated in a JP2
    // colour box and they have none.
    JpxColor color;
} kLayouts[] = {
    {"RGB, JP2", {}, 3, 8, JpxColor::RGB},
    {"RGB, J2K, colour transform", {61, 43, {{}, {}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 0, 0, 0, OPJ_LRCP, true},
     3, 8, JpxColor::Unknown},
    {"gray, JP2", {61, 43, {{}}, OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY}, 1, 8, JpxColor::Gray},
    {"gray, J2K", {61, 43, {{}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 8, JpxColor::Unknown},
    {"gray 16 bits", {61, 43, {{1, 1, 16}}, OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY}, 1, 16, JpxColor::Gray},
    {"RGB 12 bits, scaled to 16", {61, 43, {{1, 1, 12}, {1, 1, 12}, {1, 1, 12}}}, 3, 16, JpxColor::RGB},
    {"gray 4 bits, scaled to 8", {61, 43, {{1, 1, 4}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 8, JpxColor::Unknown},
    {"gray 1 bit", {61, 43, {{1, 1, 1}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 8, JpxColor::Unknown},
    {"gray 20 bits, scaled down to 16", {61, 43, {{1, 1, 20}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 16,
     JpxColor::Unknown},
    {"signed 8 bits", {61, 43, {{1, 1, 8, true}, {1, 1, 8, true}, {1, 1, 8, true}}}, 3, 8, JpxColor::RGB},
    {"signed 12 bits", {61, 43, {{1, 1, 12, true}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 16, JpxColor::Unknown},
    {"4:2:0", {61, 43, {{}, {2, 2}, {2, 2}}, OPJ_CODEC_J2K}, 3, 8, JpxColor::Unknown},
    {"4:2:2", {61, 43, {{}, {2, 1}, {2, 1}}, OPJ_CODEC_J2K}, 3, 8, JpxColor::Unknown},
    {"4:2:0 at an odd offset", {61, 43, {{}, {2, 2}, {2, 2}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 0, 3, 5}, 3, 8,
     JpxColor::Unknown},
    {"every component at 3 x 2", {61, 43, {{3, 2}, {3, 2}, {3, 2}}, OPJ_CODEC_J2K}, 3, 8, JpxColor::Unknown},
    {"four components, J2K: CMYK", {61, 43, {{}, {}, {}, {}}, OPJ_CODEC_J2K}, 4, 8, JpxColor::Unknown},
    {"tiles 16 x 16", {61, 43, {{}, {}, {}}, OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 16}, 3, 8, JpxColor::RGB},
    {"tiles 16 x 16, 4:2:0", {61, 43, {{}, {2, 2}, {2, 2}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 16}, 3, 8,
     JpxColor::Unknown},
    {"tiles 7 x 7 over 4:2:0 (tile rows without chroma rows)", {40, 30, {{}, {2, 2}, {2, 2}}, OPJ_CODEC_J2K,
     OPJ_CLRSPC_SRGB, 7, 0, 0, OPJ_LRCP, false, 0, 1}, 3, 8, JpxColor::Unknown},
    {"tiles 16 x 16, 12 bits, position first", {61, 43, {{1, 1, 12}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, 16, 0, 0,
     OPJ_PCRL}, 1, 16, JpxColor::Unknown},
    {"tile-parts by resolution", {61, 43, {{}, {}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 32, 0, 0, OPJ_RLCP, true, 'R'},
     3, 8, JpxColor::Unknown},
    {"one pixel", {1, 1, {{}, {}, {}}, OPJ_CODEC_JP2}, 3, 8, JpxColor::RGB},
    {"one row", {300, 1, {{}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, 8, JpxColor::Unknown},
};

// Since the coding is lossless, the rows must equal the source samples to the byte once depth,
// sign and subsampling are accounted for, with no tolerance. The case's name goes into each
// message, because all the layouts share one test body.
TEST(JpxDecoder, LosslessImagesGiveTheirSourceSamples)
{
    for (const auto &c : kLayouts) {
        const Bytes data = encode(c.layout);
        const Decoded d = decode(data);
        // An assertion, not an expectation: without a started decoder the rest has nothing to
        // check. It leaves the test, so the layouts after a failing one are not run.
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.error, "") << c.name;
        // front() on an empty list would be an error, but the message is put together just when
        // the check fails, and then there is a warning to show.
        EXPECT_TRUE(d.warnings.empty()) << c.name << ": " << d.warnings.front();
        EXPECT_EQ(d.jp2, c.layout.codec == OPJ_CODEC_JP2) << c.name;
        EXPECT_EQ(d.color, c.color) << c.name;
        EXPECT_EQ(d.hasColorSpace, c.color != JpxColor::Unknown) << c.name;
        EXPECT_EQ(d.components, c.colors) << c.name;
        EXPECT_EQ(d.bits, c.bits) << c.name;
        EXPECT_FALSE(d.alpha) << c.name;
        const uint32_t dx = c.layout.comps[0].dx, dy = c.layout.comps[0].dy;
        // The decoded size is that of the first component's own grid. At 3 x 2 the 61 x 43 image
        // comes out as 21 x 22, since ceil(61 / 3) = 21 and ceil(43 / 2) = 22.
        const uint32_t width = ceil_div(c.layout.x0 + c.layout.width, dx) - ceil_div(c.layout.x0, dx);
        const uint32_t height = ceil_div(c.layout.y0 + c.layout.height, dy) - ceil_div(c.layout.y0, dy);
        EXPECT_EQ(d.width, width) << c.name;
        EXPECT_EQ(d.rows, height) << c.name;
        EXPECT_EQ(d.whole, height) << c.name;
        // With the first component at full size, coarser ones are spread over the pixels, which is
        // what expected_rows() works out.
        if (dx == 1 && dy == 1) {
            EXPECT_TRUE(d.pixels == expected_rows(c.layout, first(c.colors), c.bits)) << c.name;
        } else {
            // Every component on the same coarse grid: the grid's own samples.
            JpxLayout coarse = c.layout;
            // At steps of 1 over the reduced size, expected_rows() visits each stored sample once
            // and repeats none. The layout is copied first, so the table's entry stays as it is.
            for (Component &k : coarse.comps)
                k.dx = k.dy = 1;
            coarse.width = width;
            coarse.height = height;
            EXPECT_TRUE(d.pixels == expected_rows(coarse, first(c.colors), c.bits)) << c.name;
        }
    }
}

// 12 bits to 16 by the rule, spot-checked by hand: 4095 -> 65535, 1 -> 16,
// 2048 -> 32776 (32775.99...).
TEST(JpxDecoder, DepthsScaleByTheRule)
{
    JpxLayout layout{3, 1, {{1, 1, 12}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY};
    // The callback puts chosen values in place of the usual samples before they are encoded.
    const Bytes data = encode(layout, [](opj_image_t *image) {
        image->comps[0].data[0] = 4095;
        image->comps[0].data[1] = 1;
        image->comps[0].data[2] = 2048;
    });
    const Decoded d = decode(data);
    // Two bytes for each sample, high byte first: 65535, 16 and 32776, which is 0x8008.
    EXPECT_EQ(d.pixels, (Bytes{0xFF, 0xFF, 0x00, 0x10, 0x80, 0x08}));
    JpxLayout three{2, 1, {{1, 1, 3}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY};
    const Bytes small = encode(three, [](opj_image_t *image) {
        image->comps[0].data[0] = 7;
        image->comps[0].data[1] = 3;   // 3 * 255 / 7 = 109.3
    });
    EXPECT_EQ(decode(small).pixels, (Bytes{255, 109}));
}

// Opacity has to arrive in rows of its own, at a depth of its own, and must not count among the
// colours. It may be marked in the file, or be inferred from the number of components and the
// colour space.
TEST(JpxDecoder, OpacityComesApartFromTheColours)
{
    const struct {
        const char *name;
        JpxLayout layout;
        int colors;
        bool premultiplied;
        // Chosen apart from the colours' depth: a 12-bit opacity beside 8-bit gray gives 16-bit
        // opacity rows and 8-bit colour rows.
        int alphaBits;
    } cases[] = {
        {"RGB and alpha, JP2", {61, 43, {{}, {}, {}, {1, 1, 8, false, 1}}}, 3, false, 8},
        {"gray and 12-bit alpha", {61, 43, {{}, {1, 1, 12, false, 1}}, OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY}, 1, false, 16},
        {"two components, J2K: gray and alpha", {61, 43, {{}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY}, 1, false, 8},
        {"RGB 4:2:0 and alpha, tiled", {61, 43, {{}, {2, 2}, {2, 2}, {1, 1, 8, false, 1}}, OPJ_CODEC_JP2,
         OPJ_CLRSPC_SRGB, 16}, 3, false, 8},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(encode(c.layout));
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.error, "") << c.name;
        EXPECT_EQ(d.components, c.colors) << c.name;
        EXPECT_TRUE(d.alpha) << c.name;
        EXPECT_EQ(d.premultiplied, c.premultiplied) << c.name;
        EXPECT_EQ(d.alphaBits, c.alphaBits) << c.name;
        EXPECT_TRUE(d.pixels == expected_rows(c.layout, first(c.colors), 8)) << c.name;
        // In these layouts the opacity is the component right after the colours, so its index
        // equals their number: {3} for RGB, {1} for gray. The braces make a list of one channel,
        // not a list of that length.
        EXPECT_TRUE(d.alphas == expected_rows(c.layout, {c.colors}, c.alphaBits)) << c.name;
    }
    // Four components and no channel definitions: CMYK from a codestream,
    // RGB and alpha where the colour space is RGB.
    JpxLayout four{20, 10, {{}, {}, {}, {}}, OPJ_CODEC_J2K};
    // The same codestream is decoded bare and then inside a JP2 file with a colour box, so any
    // difference between the two results comes from the box.
    const Bytes cs = encode(four);
    const Decoded cmyk = decode(cs);
    EXPECT_EQ(cmyk.components, 4);
    EXPECT_FALSE(cmyk.alpha);
    const Decoded rgba = decode(jp2_file(cs, {colr_enumerated(16)}));
    EXPECT_EQ(rgba.components, 3);
    EXPECT_TRUE(rgba.alpha);
    EXPECT_TRUE(rgba.alphas == expected_rows(four, {3}, 8));
}

// Channel definitions put the colours in order: a codestream holding
// alpha, blue, green, red.
TEST(JpxDecoder, ChannelDefinitionsOrderTheColours)
{
    JpxLayout layout{30, 20, {{}, {}, {}, {}}, OPJ_CODEC_J2K};
    const Bytes cs = encode(layout);
    // Each triple is channel, type, association. Type 0 is a colour and type 1 opacity;
    // association 0 is the whole image, and 1, 2, 3 are red, green, blue. So {0, 1, 0} makes
    // component 0 the opacity of the picture, and {3, 0, 1} makes component 3 its red.
    const Bytes file = jp2_file(cs, {colr_enumerated(16), cdef({{0, 1, 0}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}})});
    const Decoded d = decode(file);
    ASSERT_TRUE(d.started) << d.error;
    EXPECT_EQ(d.components, 3);
    ASSERT_TRUE(d.alpha);
    // Red from component 3, green from 2, blue from 1.
    EXPECT_TRUE(d.pixels == expected_rows(layout, {3, 2, 1}, 8));
    EXPECT_TRUE(d.alphas == expected_rows(layout, {0}, 8));
    // OpenJPEG's JP2 reader swaps the colours into place as well, the alpha
    // where it lands.
    const Whole w = openjpeg_whole(file, OPJ_CODEC_JP2);
    ASSERT_TRUE(w.ok);
    std::vector<int> order(4);
    // Where OpenJPEG flags a component as opacity the list gets 3, which merged() turns into the
    // opacity row; the others get 0, 1, 2 as they come. Flags 0, 0, 0, 1 give {0, 1, 2, 3}, and
    // flags 1, 0, 0, 0 give {3, 0, 1, 2}.
    for (int k = 0, colour = 0; k < 4; ++k)
        order[std::size_t(k)] = w.alpha[std::size_t(k)] ? 3 : colour++;
    EXPECT_EQ(merged(d, order), w.samples);

    // Premultiplied opacity.
    const Decoded premultiplied = decode(jp2_file(cs, {cdef({{0, 2, 0}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}})}));
    // Type 2 marks opacity that the colours are already multiplied by. The samples themselves must
    // be the same as with type 1, which the comparison with d.alphas checks.
    EXPECT_TRUE(premultiplied.alpha);
    EXPECT_TRUE(premultiplied.premultiplied);
    EXPECT_TRUE(premultiplied.alphas == d.alphas);

    // Definitions naming a colour that is not there are passed over.
    const Decoded broken = decode(jp2_file(cs, {colr_enumerated(16), cdef({{0, 0, 1}, {1, 0, 3}})}));
    // The result is that of a file without definitions: four components under an RGB colour box
    // are three colours in stored order, then opacity.
    EXPECT_EQ(broken.components, 3);
    EXPECT_TRUE(broken.alpha);
    EXPECT_TRUE(broken.pixels == expected_rows(layout, {0, 1, 2}, 8));
    EXPECT_EQ(broken.warnings, std::vector<std::string>{"the channel definitions are incomplete and are passed over"});
}

TEST(JpxDecoder, PaletteIsApplied)
{
    // Four bits give the indices 0 to 15, one for each of the sixteen palette entries made below.
    JpxLayout layout{37, 23, {{1, 1, 4}}, OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY};
    const Bytes cs = encode(layout);
    std::vector<std::vector<uint32_t>> rows;
    // The three columns run differently, so that mixed-up columns or entries show: entry 1 is 17,
    // 246, 77 and entry 15 is 255, 120, 131.
    for (uint32_t e = 0; e < 16; ++e)
        rows.push_back({e * 17, 255 - e * 9, (e * 77) % 256});
    const Bytes file = jp2_file(cs, {colr_enumerated(16), pclr_and_cmap(rows)});
    const Decoded d = decode(file);
    ASSERT_TRUE(d.started) << d.error;
    EXPECT_TRUE(d.palette);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.bits, 8);
    // Built by looking each source index up in the palette, without scaling the index first.
    Bytes expected;
    for (uint32_t y = 0; y < layout.height; ++y)
        for (uint32_t x = 0; x < layout.width; ++x)
            for (uint32_t v : rows[static_cast<std::size_t>(sample(layout.comps[0], 0, x, y))])
                expected.push_back(static_cast<uint8_t>(v));
    EXPECT_TRUE(d.pixels == expected);
    const Whole w = openjpeg_whole(file, OPJ_CODEC_JP2);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.comps, 3);
    EXPECT_EQ(merged(d, {0, 1, 2}), w.samples);

    // An Indexed image: the indices, unscaled.
    JpxParams indexed;
    // For a PDF Indexed colour space the lookup is the PDF's own, so the decoder has to leave the
    // file's palette alone.
    indexed.indexed = true;
    const Decoded raw = decode(file, indexed);
    EXPECT_FALSE(raw.palette);
    EXPECT_EQ(raw.components, 1);
    Bytes indices;
    // An index is a number, not a shade: 15 must stay 15, where scaling from 4 bits to 8 would
    // make it 255.
    for (uint32_t y = 0; y < layout.height; ++y)
        for (uint32_t x = 0; x < layout.width; ++x)
            indices.push_back(static_cast<uint8_t>(sample(layout.comps[0], 0, x, y)));
    EXPECT_TRUE(raw.pixels == indices);

    // 16-bit palette columns give 16-bit rows.
    std::vector<std::vector<uint32_t>> deep;
    // The largest entry is 15 * 4000 + 7 = 60007, which still fits in 16 bits. The two bytes of an
    // entry differ, so swapped ones would show: entry 1 is 4007, or 0x0FA7.
    for (uint32_t e = 0; e < 16; ++e)
        deep.push_back({e * 4000 + 7});
    const Decoded d16 = decode(jp2_file(cs, {pclr_and_cmap(deep, 16)}));
    EXPECT_EQ(d16.bits, 16);
    EXPECT_EQ(d16.components, 1);
    // Two bytes a pixel; asserted because the first two are read below.
    ASSERT_EQ(d16.pixels.size(), std::size_t{layout.width} * layout.height * 2);
    const uint32_t v0 = deep[static_cast<std::size_t>(sample(layout.comps[0], 0, 0, 0))][0];
    EXPECT_EQ(d16.pixels[0] << 8 | d16.pixels[1], static_cast<int>(v0));
}

// sYCC data written here from RGB samples (4:4:4 and 4:2:0) comes back as
// RGB: within the forward transform's rounding of the source, and within one
// level of opj_decompress (which truncates where this rounds).
class JpxSycc : public ToolTest {};

// Colours computed from the pixel position are turned into sYCC here, encoded without loss and
// decoded. The 4:4:4 case is held against the source colours, and both cases against
// opj_decompress where that program can be run.
TEST_F(JpxSycc, SyccBecomesRgb)
{
    for (const bool subsampled : {false, true}) {
        JpxLayout layout{48, 32, {{}, {}, {}}, OPJ_CODEC_JP2, OPJ_CLRSPC_SYCC};
        if (subsampled)
            layout.comps = {{}, {2, 2}, {2, 2}};
        auto rgb = [](uint32_t x, uint32_t y) {
            return std::array<double, 3>{double(x * 5 % 256), double((y * 7 + x) % 256), double((x * y) % 256)};
        };
        const Bytes data = encode(layout, [&](opj_image_t *image) {
            for (int k = 0; k < 3; ++k) {
                opj_image_comp_t &c = image->comps[k];
                for (uint32_t y = 0; y < c.h; ++y)
                    for (uint32_t x = 0; x < c.w; ++x) {
                        // A subsampled component takes the colour of one pixel and does not
                        // average: at 2 x 2 its sample (3, 2) comes from pixel (6, 4).
                        const auto p = rgb(x * c.dx, y * c.dy);
                        // The usual full-range luma and chroma weights, component 0 being luma, 1
                        // blue difference and 2 red difference. The 128 centres the two
                        // differences in the unsigned range.
                        const double v = k == 0   ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]
                                         : k == 1 ? -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2] + 128
                                                  : 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2] + 128;
                        // The clamp is needed at the top: pure blue has a blue difference of 0.5 *
                        // 255 + 128 = 255.5, which rounds to 256 and would not fit in 8 bits.
                        c.data[y * c.w + x] = static_cast<int32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
                    }
            }
        });
        const Decoded d = decode(data);
        ASSERT_TRUE(d.started) << d.error;
        EXPECT_EQ(d.color, JpxColor::sYCC);
        EXPECT_EQ(d.components, 3);
        // The 4:2:0 case is left out because its colour differences were taken from one pixel in
        // four, so the other pixels cannot return to their source colours.
        if (!subsampled) {
            int worst = 0;
            for (uint32_t y = 0; y < layout.height; ++y)
                for (uint32_t x = 0; x < layout.width; ++x)
                    for (std::size_t k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(int(d.pixels[(y * layout.width + x) * 3 + k]) -
                                                         int(rgb(x, y)[k])));
            // Each of the three stored values was rounded, and the way back adds up those errors
            // and rounds again, so an exact match cannot be asked for.
            EXPECT_LE(worst, 2);
        }
        const std::string file = path(subsampled ? "sycc420.jp2" : "sycc444.jp2");
        write_bytes(file, std::string(data.begin(), data.end()));
        const std::string ppm = file + ".ppm";
        // A program that is missing and one that fails both give a non-zero status. Neither fails
        // the test; the loop goes on with the other sampling.
        if (std::system(("opj_decompress -i '" + file + "' -o '" + ppm + "' >/dev/null 2>&1").c_str()) != 0) {
            std::printf("opj_decompress is not there or fails: not compared\n");
            continue;
        }
        std::ifstream in(ppm, std::ios::binary);
        std::string magic, comment;
        uint32_t w = 0, h = 0, top = 0;
        in >> magic >> std::ws;
        // A PPM header may have comment lines after its magic number. The whitespace was skipped
        // just above so that peek() sees the # itself.
        while (in.peek() == '#')
            std::getline(in, comment);
        in >> w >> h >> top;
        // Exactly one whitespace byte parts the header from the samples. Skipping more could
        // swallow samples that happen to have the value of a space or a newline.
        in.get();
        Bytes theirs(std::size_t{w} * h * 3);
        in.read(reinterpret_cast<char *>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
        // Both sizes are asserted before the comparison, since the loop indexes our pixels by the
        // length of theirs.
        ASSERT_EQ(w, layout.width);
        ASSERT_EQ(h, layout.height);
        int differ = 0, most = 0;
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const int delta = std::abs(int(theirs[i]) - int(d.pixels[i]));
            differ += delta != 0;
            most = std::max(most, delta);
        }
        std::printf("sYCC %s: %d of %zu samples differ from opj_decompress, by at most %d\n",
                    subsampled ? "4:2:0" : "4:4:4", differ, theirs.size(), most);
        EXPECT_LE(most, 1);
    }
}

// One four-component codestream goes through every case, so what changes is the box around it. The
// colour space found decides how many components are colours: all four for CMYK or an unknown
// space, three for RGB, one for gray.
TEST(JpxDecoder, ColourFactsComeFromTheFirstUsableColourBox)
{
    JpxLayout layout{8, 8, {{}, {}, {}, {}}, OPJ_CODEC_J2K};
    const Bytes cs = encode(layout);
    // The smallest form of an ICC profile: the 128-byte header and a tag count of zero. The colour
    // space signature stands at offset 16, and it is the one field filled in.
    Bytes profile(132, 0);
    std::memcpy(profile.data() + 16, "CMYK", 4);
    Bytes grayProfile = profile;
    std::memcpy(grayProfile.data() + 16, "GRAY", 4);
    // Method 4, then precedence and approximation, then sixteen zero bytes where a vendor's UUID
    // would be.
    Bytes vendor = {4, 0, 0};
    vendor.resize(3 + 16, 0);
    const struct {
        const char *name;
        Bytes data;
        JpxColor color;
        uint32_t enumerated;
        // Null where no profile is expected. Otherwise it points at one of the profiles above,
        // which have to come back byte for byte.
        const Bytes *icc;
        int colors;
        bool alpha;
    } cases[] = {
        {"bare codestream", cs, JpxColor::Unknown, 0, nullptr, 4, false},
        {"no colour box", jp2_file(cs, {}), JpxColor::Unknown, 0, nullptr, 4, false},
        {"enumerated CMYK", jp2_file(cs, {colr_enumerated(12)}), JpxColor::CMYK, 12, nullptr, 4, false},
        {"ICC CMYK profile", jp2_file(cs, {colr_icc(profile)}), JpxColor::ICC, 0, &profile, 4, false},
        {"ICC, method 3", jp2_file(cs, {colr_icc(profile, 3)}), JpxColor::ICC, 0, &profile, 4, false},
        {"ICC gray profile: gray and alpha", jp2_file(cs, {colr_icc(grayProfile)}), JpxColor::ICC, 0, &grayProfile,
         1, true},
        {"vendor method passed over, the next one taken", jp2_file(cs, {box("colr", vendor), colr_enumerated(17)}),
         JpxColor::Gray, 17, nullptr, 1, true},
        {"the first of two wins", jp2_file(cs, {colr_enumerated(12), colr_enumerated(16)}), JpxColor::CMYK, 12,
         nullptr, 4, false},
        {"e-sRGB", jp2_file(cs, {colr_enumerated(20)}), JpxColor::RGB, 20, nullptr, 3, true},
        {"an enumeration of no known kind", jp2_file(cs, {colr_enumerated(21)}), JpxColor::Other, 21, nullptr, 4,
         false},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(c.data);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.color, c.color) << c.name;
        EXPECT_EQ(d.hasColorSpace, c.color != JpxColor::Unknown) << c.name;
        EXPECT_EQ(d.icc, c.icc ? *c.icc : Bytes{}) << c.name;
        EXPECT_EQ(d.components, c.colors) << c.name;
        EXPECT_EQ(d.alpha, c.alpha) << c.name;
    }
}

// A single tile holds the whole image's 32-bit planes; tiles, one row of
// them, whatever the height.
TEST(JpxDecoder, HeldBytesAreARowOfTiles)
{
    // Gives the bytes held and the length of the codestream. The held bytes include the
    // codestream, so the checks below subtract its length before they compare two images. No rows
    // are read.
    auto held = [](uint32_t height, uint32_t tile) {
        JpxLayout layout{256, height, {{}, {}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, tile};
        const Bytes data = encode(layout);
        JpxDecoder d(data.data(), data.size(), {});
        EXPECT_TRUE(d.start()) << d.error();
        return std::pair<uint64_t, uint64_t>{d.held_bytes(), data.size()};
    };
    // Twice the height: a single tile holds twice the planes; tiles of 64 x
    // 64 only the tables of the 32 tiles added (and the longer codestream).
    const uint64_t planes = uint64_t{3} * 256 * 512 * 4;
    const auto single = held(512, 0), singleTaller = held(1024, 0);
    // Tile size 0 means one tile for the whole image. The bounds leave room for working memory: at
    // least the planes and the codestream, at most a quarter more than the planes and 1 MiB
    // besides.
    EXPECT_GE(single.first, planes + single.second);
    EXPECT_LT(single.first, planes * 5 / 4 + single.second + 1024 * 1024);
    // The 512 rows added must cost at least as much again, with the codestreams taken out of both
    // sides.
    EXPECT_GE(singleTaller.first - singleTaller.second - (single.first - single.second), planes);
    const auto strips = held(512, 64), taller = held(1024, 64);
    // A row of tiles is 64 rows high, so its planes take 3 * 256 * 64 * 4 = 196608 bytes.
    EXPECT_GE(strips.first - strips.second, uint64_t{3} * 256 * 64 * 4);
    // 512 more rows make 8 more rows of 4 tiles. The 32 tiles are allowed 12 KiB each, 393216
    // bytes in all, well below the 1572864 that whole planes would add.
    EXPECT_LT(taller.first - taller.second - (strips.first - strips.second), 32u * 12 * 1024);
    EXPECT_LT(strips.first - strips.second, single.first - single.second - planes / 2);
    // The limits, from the header.
    JpxLayout layout{256, 512, {{}, {}, {}}, OPJ_CODEC_J2K};
    const Bytes data = encode(layout);
    JpxParams tight;
    // The layout just encoded is the one held(512, 0) measured, so its figure is exact here. One
    // byte below it must be refused in start() and the figure itself accepted, so the limit is
    // inclusive.
    tight.maxBytes = single.first - 1;
    EXPECT_FALSE(decode(data, tight).started);
    EXPECT_NE(decode(data, tight).error.find("above the limit of"), std::string::npos);
    tight.maxBytes = single.first;
    EXPECT_TRUE(decode(data, tight).started);
    JpxParams pixels;
    // The image has 131072 pixels, one more than this allows.
    pixels.maxPixels = 256 * 512 - 1;
    EXPECT_FALSE(decode(data, pixels).started);
}

// Cuts swept over the data: rows of whole tiles are the whole decode's rows;
// rows of a row of tiles cut short come (decoded from what there is) and
// the error says from where; nothing is read past the cut.
TEST(JpxDecoder, CutDataGivesTheRowsItCan)
{
    // The layouts differ in when a row can be finished: early with small tiles, at the very end
    // with one tile or where the tile-parts are sorted by resolution.
    const struct {
        const char *name;
        JpxLayout layout;
    } cases[] = {
        {"tiles 32 x 32", {100, 150, {{}, {}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 32}},
        {"tiles, JP2", {100, 150, {{}, {}, {}}, OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 32}},
        {"one tile", {100, 150, {{}, {}, {}}, OPJ_CODEC_J2K}},
        {"tile-parts by resolution", {100, 150, {{}, {}, {}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 64, 0, 0, OPJ_RLCP,
                                      true, 'R'}},
        {"4:2:0 tiles", {100, 150, {{}, {2, 2}, {2, 2}}, OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 32}},
    };
    for (const auto &c : cases) {
        const Bytes data = encode(c.layout);
        const Decoded whole = decode(data);
        ASSERT_EQ(whole.rows, c.layout.height) << c.name;
        // The count of whole rows at the cut before. More data must not lower it.
        uint32_t previous = 0;
        bool somePartial = false, someWhole = false;
        // Starts with no data at all and stops while more than the two-byte end marker is missing,
        // so each cut loses something that counts. The step keeps the number of decodes down.
        for (std::size_t keep = 0; keep + 2 < data.size(); keep += 97) {
            const Decoded d = decode(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep)));
            const std::string where = std::string(c.name) + ", " + std::to_string(keep) + " bytes";
            EXPECT_LE(d.whole, d.rows) << where;
            // Compares the bytes of the whole rows and no others, the row size being taken from
            // the full decode. At 100 RGB pixels a row is 300 bytes, so 64 whole rows are 19200
            // bytes. Rows after them come from incomplete tiles and may differ.
            EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + static_cast<std::ptrdiff_t>(
                                                          std::size_t{d.whole} * whole.pixels.size() / whole.rows),
                                   whole.pixels.begin()))
                << where;
            EXPECT_GE(d.whole, previous) << where;
            EXPECT_NE(d.error, "") << where;
            if (d.started) {
                // An image that starts from cut data must not claim all its rows.
                EXPECT_LT(d.whole, whole.rows) << where;
            }
            previous = d.whole;
            somePartial = somePartial || d.rows > d.whole;
            someWhole = someWhole || (d.whole > 0);
        }
        EXPECT_TRUE(somePartial) << c.name;
        // Guards the sweep itself: tiled layouts must have given whole rows at some cut, or the
        // comparison above compared nothing. A single tile is not complete at any of these cuts,
        // so there no row may count as whole.
        EXPECT_EQ(someWhole, c.layout.tile != 0) << c.name;
        // Only the end marker missing: every row, whole.
        const Decoded noEnd = decode(Bytes(data.begin(), data.end() - 2));
        EXPECT_EQ(noEnd.error, "") << c.name;
        EXPECT_EQ(noEnd.whole, whole.rows) << c.name;
        EXPECT_TRUE(noEnd.pixels == whole.pixels) << c.name;
    }
}

// Takes its data by value and returns the changed copy, so calls can be nested to patch several
// fields. The value is written high byte first, as JPEG 2000 headers have it; the four bytes from
// at have to lie inside the data.
Bytes with_u32(Bytes data, std::size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        data[at + std::size_t(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
    return data;
}

TEST(JpxDecoder, ForeignOrBrokenDataFailsCleanly)
{
    JpxLayout layout{64, 64, {{}, {}, {}}, OPJ_CODEC_J2K};
    const Bytes cs = encode(layout);
    const Bytes jp2 = jp2_file(cs, {colr_enumerated(16)});
    Bytes noise(3000);
    // A formula in place of random numbers, so each run sees the same bytes. They begin 00 BB,
    // which opens neither a JP2 signature box nor a codestream (FF 4F).
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    Bytes headerNoise(cs.begin(), cs.begin() + 47);   // SOC and SIZ, then noise
    headerNoise.insert(headerNoise.end(), noise.begin(), noise.end());
    // The signature box is 12 bytes: length, type and four bytes of content.
    Bytes signatureOnly(jp2.begin(), jp2.begin() + 12);
    // SIZ: Xsiz at 8, Ysiz at 12, XTsiz at 24, YTsiz at 28 from the codestream start.
    const Bytes huge = with_u32(with_u32(cs, 8, 60000), 12, 60000);
    // 100000 / 100 is 1000 tiles each way, so a million. Tile numbers have 16 bits in a
    // codestream, which makes the header impossible before any tile is looked for.
    const Bytes manyTiles = with_u32(with_u32(with_u32(with_u32(cs, 8, 100000), 12, 100000), 24, 100), 28, 100);
    // A right edge at 0 leaves the image no width.
    const Bytes empty = with_u32(cs, 8, 0);
    std::vector<std::vector<uint32_t>> palette = {{1, 2, 3}};
    Bytes badMap = pclr_and_cmap(palette);
    // The component mapping comes last and has four bytes for each channel: the component in two,
    // the mapping type, the palette column. So these two bytes are the component of the last
    // channel, and the codestream has components 0 to 2.
    badMap[badMap.size() - 4] = 0;
    badMap[badMap.size() - 3] = 7;   // component 7
    const struct {
        const char *name;
        Bytes data;
        // An empty text means that some error is required but its wording is left open, as it can
        // come from within the decoding.
        const char *error;
    } cases[] = {
        {"empty", {}, "no JPX data"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not JPEG 2000 data: neither a JP2 signature box nor a codestream start"},
        {"noise", noise, "not JPEG 2000 data: neither a JP2 signature box nor a codestream start"},
        {"signature box alone", signatureOnly, "no codestream box in the JP2 data"},
        {"JP2 header box cut", Bytes(jp2.begin(), jp2.begin() + 50), "the JP2 header box is cut"},
        {"codestream header cut", Bytes(cs.begin(), cs.begin() + 30), "the JPEG 2000 image header (SIZ) is cut"},
        {"header, then noise", headerNoise, ""},
        {"60000 x 60000", huge, ""},
        {"10^6 tiles", manyTiles, "the JPEG 2000 image has 1000000 tiles, more than a codestream can hold"},
        {"no image area", empty, "the JPEG 2000 image header (SIZ) gives no image area"},
        {"mapping to a missing component", jp2_file(cs, {badMap}),
         "the JP2 component mapping names a component or palette column that is not there"},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(c.data);
        // Such data may fail in start() or later, in the rows; what it must not do is pass for a
        // finished image. Whichever way it fails, no row may count as whole and there has to be a
        // message.
        EXPECT_FALSE(d.started && d.whole == d.height && d.error.empty()) << c.name;
        EXPECT_EQ(d.whole, 0u) << c.name;
        EXPECT_NE(d.error, "") << c.name;
        if (*c.error) {
            EXPECT_EQ(d.error, c.error) << c.name;
        }
    }
}

// --- the corpus, against pdfimages and mutool ---

struct CorpusImage {
    std::string file;
    int object;
    Bytes data;
};

// The JPX data of an image: its raw data through the filters before JPXDecode.
Bytes jpx_input(QPDF &pdf, QPDFObjectHandle image)
{
    const std::vector<std::string> filters = filter_names(image.getDict());
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    std::string data(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    // With a single filter the raw bytes are the JPX data already.
    if (filters.size() > 1) {
        QPDFObjectHandle filter = QPDFObjectHandle::newArray();
        // Stops before the last name: for [/FlateDecode /JPXDecode] the new array holds
        // /FlateDecode alone.
        for (std::size_t i = 0; i + 1 < filters.size(); ++i)
            filter.appendItem(QPDFObjectHandle::newName(filters[i]));
        // A stream made just for this carries the raw bytes under the shorter filter list, so that
        // qpdf undoes those filters. It gets null decode parameters, so filters that depend on
        // theirs are not covered.
        QPDFObjectHandle front = QPDFObjectHandle::newStream(&pdf, "");
        front.replaceStreamData(data, filter, QPDFObjectHandle::newNull());
        const std::shared_ptr<Buffer> inner = front.getStreamData(qpdf_dl_generalized);
        data.assign(reinterpret_cast<const char *>(inner->getBuffer()), inner->getSize());
    }
    return Bytes(data.begin(), data.end());
}

// A PAM or PNG file of mutool's as 8-bit samples of its own channels.
bool read_mutool(const std::string &file, uint32_t *w, uint32_t *h, int *channels, Bytes *samples)
{
    // The extension chooses the reader. A PAM keeps the channels it was written with; a PNG is
    // read as RGBA, so even a gray one comes back with four channels.
    if (file.size() > 4 && file.substr(file.size() - 4) == ".pam") {
        std::ifstream in(file, std::ios::binary);
        std::string word;
        *channels = 0;
        // Walks the header word by word. Keys not looked for, and their values, pass through the
        // loop unused until ENDHDR.
        while (in >> word && word != "ENDHDR") {
            if (word == "WIDTH") {
                in >> *w;
            } else if (word == "HEIGHT") {
                in >> *h;
            } else if (word == "DEPTH") {
                in >> *channels;
            }
        }
        // Drops the newline after ENDHDR; the samples start right behind it.
        in.get();
        // One byte a sample, so this suits 8-bit files; the header's MAXVAL is not looked at.
        samples->resize(std::size_t{*w} * *h * static_cast<std::size_t>(*channels));
        in.read(reinterpret_cast<char *>(samples->data()), static_cast<std::streamsize>(samples->size()));
        // False if the file had fewer bytes than its header promised.
        return bool(in);
    }
    Rgba8Image image;
    std::string error;
    if (!png_read_rgba8(file, &image, &error))
        return false;
    *w = image.width;
    *h = image.height;
    *channels = 4;
    *samples = image.pixels;
    return true;
}

// Our sample i (of components() per pixel) at 8 bits the way a peer takes
// 16-bit data down: poppler rounds (adds the next bit), MuPDF truncates.
int eight_bit(const Decoded &d, std::size_t i, bool rounds)
{
    if (d.bits == 8)
        return d.pixels[i];
    const int v = d.pixels[2 * i] << 8 | d.pixels[2 * i + 1];
    // 0x1280 becomes 0x13 with rounding and 0x12 without. The limit is for values such as 0xFFFF,
    // where 255 and the rounding bit would make 256.
    return rounds ? std::min(255, (v >> 8) + ((v >> 7) & 1)) : v >> 8;
}

// The first n values at most, for the printed lines about very small images; a shorter or empty
// list gives what it has.
std::string samples_text(const Bytes &b, std::size_t n)
{
    std::string t;
    for (std::size_t i = 0; i < std::min(n, b.size()); ++i)
        t += std::to_string(b[i]) + " ";
    return t;
}

class JpxCorpus : public ToolTest {};

TEST_F(JpxCorpus, CorpusImagesMatchPdfimagesAndMutool)
{
    if (!std::filesystem::exists(PDFI_CORPUS_DIR))
        GTEST_SKIP() << "corpus missing: " << PDFI_CORPUS_DIR;
    // Each tool is optional. Without it its comparison is left out, while decoding the images and
    // counting them is still checked.
    const bool havePdfimages = std::system("command -v pdfimages >/dev/null 2>&1") == 0;
    const bool haveMutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
    int images = 0, againstPdfimages = 0, againstMutool = 0;
    for (const char *name : {"pikepdf-pike-jp2.pdf", "pdfjs-jpx_smaskindata.pdf", "pdfcpu-testImage.pdf",
                             "pypdf-Seige_of_Vicksburg_Sample_OCR.pdf"}) {
        const std::string file = std::string(PDFI_CORPUS_DIR) + "/" + name;
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(file.c_str());
        // A directory for each PDF, because both tools use the same file names for every document.
        const std::string dir = path(name);
        std::filesystem::create_directories(dir + "/pdfimages");
        std::filesystem::create_directories(dir + "/mutool");
        if (havePdfimages)
            (void)std::system(("pdfimages -png '" + file + "' '" + dir + "/pdfimages/img' >/dev/null 2>&1").c_str());
        // mutool extract writes into the current directory, so the shell changes to the one meant
        // for it; the test's own directory stays as it was. The corpus path has to be absolute to
        // be found from there.
        if (haveMutool)
            (void)std::system(("cd '" + dir + "/mutool' && mutool extract '" + file + "' >/dev/null 2>&1").c_str());
        // pdfimages numbers images in the order pages draw them; its -list gives the objects.
        std::vector<int> listed;
        // Fills listed so that listed[n] is the object number of the image that pdfimages wrote as
        // number n, with -1 for numbers not taken.
        if (havePdfimages) {
            const std::string list = dir + "/list.txt";
            (void)std::system(("pdfimages -list '" + file + "' > '" + list + "' 2>/dev/null").c_str());
            std::ifstream in(list);
            std::string line;
            for (int n = 0; std::getline(in, line); ++n) {
                // The first two lines are the column titles and a rule.
                if (n < 2)
                    continue;
                std::istringstream fields(line);
                // Of the columns, 1 is the image number, 2 the type and 10 the object number.
                std::string f[12];
                for (auto &x : f)
                    fields >> x;
                if (f[2] != "image")
                    continue;   // a soft mask, listed with its image's object
                // Grows the list to reach this number and fills the gap with -1, which matches no
                // object. If the first image kept is number 3, entries 0 to 2 are -1. The max()
                // keeps a lower number from cutting the list short.
                listed.resize(std::max<std::size_t>(listed.size(), std::size_t(std::atoi(f[1].c_str())) + 1), -1);
                listed[std::size_t(std::atoi(f[1].c_str()))] = std::atoi(f[10].c_str());
            }
        }
        // getAllObjects() returns a list of its own, so the streams that jpx_input() adds to the
        // document during the loop are not visited.
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                continue;
            const std::vector<std::string> filters = filter_names(object.getDict());
            // The data is JPX where that is the last filter; any before it are undone by
            // jpx_input().
            if (filters.empty() || filters.back() != "/JPXDecode")
                continue;
            const Bytes data = jpx_input(pdf, object);
            const Decoded d = decode(data);
            const std::string where = std::string(name) + " " + object.unparse();
            ASSERT_TRUE(d.started) << where << ": " << d.error;
            EXPECT_EQ(d.error, "") << where;
            EXPECT_EQ(d.rows, d.height) << where;
            ++images;
            std::printf("%s: %u x %u, %d colours%s, %d bits, %s, held %llu bytes\n", where.c_str(), d.width,
                        d.height, d.components, d.alpha ? " + alpha" : "", d.bits, d.jp2 ? "JP2" : "codestream",
                        static_cast<unsigned long long>(d.held));
            const int id = object.getObjectID();
            // pdfimages: the colours (it drops the opacity channel but with /SMaskInData).
            for (std::size_t n = 0; n < listed.size(); ++n) {
                // An image drawn several times is listed several times, and each copy written is
                // compared.
                if (listed[n] != id)
                    continue;
                char png[64];
                std::snprintf(png, sizeof png, "/pdfimages/img-%03zu.png", n);
                Rgba8Image theirs;
                std::string error;
                // An unreadable or missing PNG is reported and passed over, not counted as a
                // failure.
                if (!png_read_rgba8(dir + png, &theirs, &error)) {
                    std::printf("  pdfimages wrote nothing readable: %s\n", error.c_str());
                    continue;
                }
                // Asserted, since the loops below index their pixels by our width and height.
                ASSERT_EQ(theirs.width, d.width) << where;
                ASSERT_EQ(theirs.height, d.height) << where;
                // The PNG is read as RGB with opacity, so four colours have nothing there to be
                // set against.
                if (d.components != 3 && d.components != 1) {
                    std::printf("  pdfimages: %d colours, not compared\n", d.components);
                    continue;
                }
                if (object.getDict().getKey("/SMaskInData").isInteger() &&
                    object.getDict().getKey("/SMaskInData").getIntValue() != 0) {
                    // poppler hands the opacity on with the colours, and pdfimages takes the
                    // four samples of each pixel as RGB: only the first pixel lines up.
                    for (int k = 0; k < 3; ++k)
                        EXPECT_EQ(eight_bit(d, std::size_t(k), true), theirs.pixels[std::size_t(k)]) << where;
                    std::printf("  pdfimages: /SMaskInData, the first pixel compared\n");
                    continue;
                }
                int differing = 0;
                // A gray image has one sample for each pixel, and it is compared with red, green
                // and blue in turn. The fourth byte of theirs, the opacity, is left out.
                for (std::size_t p = 0; p < std::size_t{d.width} * d.height; ++p)
                    for (int k = 0; k < 3; ++k)
                        differing += eight_bit(d, p * std::size_t(d.components) + std::size_t(d.components == 1 ? 0 : k),
                                               true) != theirs.pixels[p * 4 + std::size_t(k)];
                // For images of up to four pixels the samples themselves are printed, since they
                // fit on a line.
                if (d.width * d.height <= 4)
                    std::printf("  ours %s alpha %s, pdfimages RGBA %s\n", samples_text(d.pixels, 12).c_str(),
                                samples_text(d.alphas, 4).c_str(), samples_text(theirs.pixels, 16).c_str());
                EXPECT_EQ(differing, 0) << where << " against pdfimages";
                ++againstPdfimages;
            }
            // mutool: colours, and its alpha where it keeps one.
            for (const char *ext : {".png", ".pam"}) {
                char out[64];
                // mutool names its files by object number, so no list is needed: object 12 is
                // image-0012 with either extension.
                std::snprintf(out, sizeof out, "/mutool/image-%04d%s", id, ext);
                if (!std::filesystem::exists(dir + out))
                    continue;
                uint32_t w = 0, h = 0;
                int channels = 0;
                Bytes theirs;
                ASSERT_TRUE(read_mutool(dir + out, &w, &h, &channels, &theirs)) << where;
                ASSERT_EQ(w, d.width) << where;
                ASSERT_EQ(h, d.height) << where;
                // A PNG comes back as RGBA; mutool writes the colours where the
                // opacity is 0 as 0 (it premultiplies, and undoes that for the PNG).
                const bool png = channels == 4 && d.components != 4;
                const int colours = png ? 3 : d.components;
                int differing = 0;
                for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
                    const uint8_t *t = theirs.data() + p * std::size_t(channels);
                    // Where the opacity is 0 the colours are not compared, but the opacity itself
                    // still is.
                    const bool transparent = d.alpha && d.alphas[p] == 0;
                    for (int k = 0; k < colours && !transparent; ++k)
                        differing += eight_bit(d, p * std::size_t(d.components) + std::size_t(d.components == 1 ? 0 : k),
                                               false) != t[k];
                    // The opacity is the last channel in both formats. One byte for each pixel is
                    // taken from ours, so this is for 8-bit opacity.
                    if (d.alpha)
                        differing += d.alphas[p] != t[channels - 1];
                }
                if (d.width * d.height <= 4)
                    std::printf("  mutool (%d channels) %s\n", channels, samples_text(theirs, 16).c_str());
                EXPECT_EQ(differing, 0) << where << " against mutool";
                ++againstMutool;
            }
        }
    }
    std::printf("%d JPX images, %d compared with pdfimages, %d with mutool\n", images, againstPdfimages, againstMutool);
    // The number of JPX images in the four files. It catches images that the conditions above
    // would silently leave out, and holds whether or not the tools are there.
    EXPECT_EQ(images, 18);
}

} // namespace
