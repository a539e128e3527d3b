// The JBIG2 row decoder: pages written here (generic regions coded by an
// arithmetic encoder after Annex E of T.88, the segments laid out by hand)
// against the bitmaps they were made from; stripes, pages of unknown
// height, further pages, the limits, cut and failing segments; the
// corpus's JBIG2 images against pdfimages and mutool, cut every few bytes.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "jbig2_decoder.h"
#include "stream_data.h"
#include "tool_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- A JBIG2 writer: as much of T.88 as the tests need.

// The MQ coder's probability states (T.88 Table E.1).
struct QeState {
    uint16_t qe;
    uint8_t nmps, nlps, swap;
};
const QeState kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The arithmetic encoder (T.88 E.2); a context is its state index and, in bit
// 7, its more probable symbol.
class MqEncoder {
public:
    void encode(int bit, uint8_t &context)
    {
        const QeState &q = kQe[context & 0x7f];
        int mps = context >> 7;
        a_ -= q.qe;
        if (bit == mps) {
            if (a_ & 0x8000) {
                c_ += q.qe;
                return;
            }
            if (a_ < q.qe)
                a_ = q.qe;
            else
                c_ += q.qe;
            context = static_cast<uint8_t>(q.nmps | mps << 7);
        } else {
            if (a_ < q.qe)
                c_ += q.qe;
            else
                a_ = q.qe;
            if (q.swap)
                mps = 1 - mps;
            context = static_cast<uint8_t>(q.nlps | mps << 7);
        }
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0)
                byte_out();
        } while ((a_ & 0x8000) == 0);
    }

    // Flushes, ends with the marker FF AC.
    Bytes finish()
    {
        const uint32_t sum = c_ + a_;
        c_ |= 0xffff;
        if (c_ >= sum)
            c_ -= 0x8000;
        c_ <<= ct_;
        byte_out();
        c_ <<= ct_;
        byte_out();
        if (out_.back() != 0xff)
            out_.push_back(0xff);
        out_.push_back(0xac);
        EXPECT_EQ(out_[0], 0) << "a carry into the byte before the data";
        return Bytes(out_.begin() + 1, out_.end());
    }

private:
    void put(uint32_t v) { out_.push_back(static_cast<uint8_t>(v & 0xff)); }
    void byte_out()
    {
        if (out_.back() == 0xff) {
            put(c_ >> 20);
            c_ &= 0xfffff;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            put(c_ >> 19);
            c_ &= 0x7ffff;
            ct_ = 8;
        } else {
            ++out_.back();
            if (out_.back() == 0xff) {
                c_ &= 0x7ffffff;
                put(c_ >> 20);
                c_ &= 0xfffff;
                ct_ = 7;
            } else {
                put(c_ >> 19);
                c_ &= 0x7ffff;
                ct_ = 8;
            }
        }
    }

    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    Bytes out_{0};   // the byte before the data, never written out
};

// One byte per pixel, 1 for black as JBIG2 has it.
struct Bitmap {
    uint32_t width = 0, height = 0;
    Bytes bits;
    int at(int64_t x, int64_t y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return bits[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    }
};

Bitmap pattern(uint32_t width, uint32_t height, uint32_t seed)
{
    Bitmap b{width, height, Bytes(size_t{width} * height)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Shapes, lines and some noise: every context kind shows up.
            const uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (seed * 977u);
            const bool ring = ((x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2)) % 97 < 30;
            b.bits[size_t{y} * width + x] = static_cast<uint8_t>(ring != ((h >> 13) % 11 == 0) || x % 17 == seed % 17);
        }
    return b;
}

void put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// An immediate generic region's data (T.88 7.4.6): template 0 at its nominal
// adaptive pixels, no typical prediction, arithmetic coding.
Bytes generic_region(const Bitmap &b, uint32_t x, uint32_t y)
{
    Bytes out;
    put32(out, b.width);
    put32(out, b.height);
    put32(out, x);
    put32(out, y);
    out.push_back(0);   // combination OR
    out.push_back(0);   // MMR 0, template 0, TPGDON 0
    for (int at : {3, -1, -3, -1, 2, -2, -2, -2})
        out.push_back(static_cast<uint8_t>(at));
    std::vector<uint8_t> contexts(1 << 16);
    MqEncoder mq;
    for (int64_t py = 0; py < b.height; ++py)
        for (int64_t px = 0; px < b.width; ++px) {
            const unsigned context =
                unsigned(b.at(px - 1, py)) | unsigned(b.at(px - 2, py)) << 1 | unsigned(b.at(px - 3, py)) << 2 |
                unsigned(b.at(px - 4, py)) << 3 | unsigned(b.at(px + 3, py - 1)) << 4 |
                unsigned(b.at(px + 2, py - 1)) << 5 | unsigned(b.at(px + 1, py - 1)) << 6 |
                unsigned(b.at(px, py - 1)) << 7 | unsigned(b.at(px - 1, py - 1)) << 8 |
                unsigned(b.at(px - 2, py - 1)) << 9 | unsigned(b.at(px - 3, py - 1)) << 10 |
                unsigned(b.at(px + 2, py - 2)) << 11 | unsigned(b.at(px + 1, py - 2)) << 12 |
                unsigned(b.at(px, py - 2)) << 13 | unsigned(b.at(px - 1, py - 2)) << 14 |
                unsigned(b.at(px - 2, py - 2)) << 15;
            mq.encode(b.at(px, py), contexts[context]);
        }
    const Bytes coded = mq.finish();
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

constexpr int kPageInfo = 48, kEndOfPage = 49, kEndOfStripe = 50, kEndOfFile = 51, kGenericRegion = 38;

// A segment (T.88 7.2) in the short forms: page association in one byte.
Bytes segment(uint32_t number, int type, uint32_t page, const Bytes &data, const std::vector<uint32_t> &refs = {})
{
    Bytes out;
    put32(out, number);
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(refs.size() << 5));
    for (uint32_t r : refs)
        out.push_back(static_cast<uint8_t>(r));
    out.push_back(static_cast<uint8_t>(page));
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Page information (T.88 7.4.8); stripe > 0 makes it striped with that maximum.
Bytes page_info(uint32_t width, uint32_t height, uint16_t stripe = 0, uint8_t flags = 0)
{
    Bytes out;
    put32(out, width);
    put32(out, height);
    put32(out, 0);
    put32(out, 0);
    out.push_back(flags);
    const uint16_t striping = stripe ? static_cast<uint16_t>(0x8000 | stripe) : 0;
    out.push_back(static_cast<uint8_t>(striping >> 8));
    out.push_back(static_cast<uint8_t>(striping));
    return out;
}

Bytes row_number(uint32_t row)
{
    Bytes out;
    put32(out, row);
    return out;
}

// A stream made of segments, with where each one ends.
struct Stream {
    Bytes bytes;
    std::vector<size_t> ends;
    uint32_t next = 0;
    void add(int type, const Bytes &data, uint32_t page = 1)
    {
        const Bytes s = segment(next++, type, page, data);
        bytes.insert(bytes.end(), s.begin(), s.end());
        ends.push_back(bytes.size());
    }
};

struct Placed {
    Bitmap bitmap;
    uint32_t x, y;
};

// The page a PDF reader's filter gives for regions ORed onto a white page:
// 0 for black, padding bits 1.
Bytes pdf_rows(uint32_t width, uint32_t height, const std::vector<Placed> &regions)
{
    const size_t rowBytes = (size_t{width} + 7) / 8;
    Bytes out(rowBytes * height, 0xff);
    for (const Placed &r : regions)
        for (uint32_t y = 0; y < r.bitmap.height; ++y)
            for (uint32_t x = 0; x < r.bitmap.width; ++x) {
                const uint64_t px = uint64_t{r.x} + x, py = uint64_t{r.y} + y;
                if (px < width && py < height && r.bitmap.at(x, y))
                    out[py * rowBytes + px / 8] &= static_cast<uint8_t>(~(0x80 >> (px % 8)));
            }
    return out;
}

// --- Decoding.

struct Page {
    bool started = false;
    uint32_t width = 0, height = 0;
    uint32_t rows = 0;
    Bytes pixels;   // the rows handed out
    bool partial = false;
    std::string error;
    std::vector<std::string> warnings;
    uint64_t held = 0;
    uint64_t liveAfter = 0;   // what jbig2dec still held after the last call
};

Page decode(const Bytes &data, const Bytes &globals = {}, Jbig2Params params = {})
{
    Page d;
    Jbig2Decoder decoder(data.data(), data.size(), globals.data(), globals.size(), params);
    d.started = decoder.start();
    if (d.started) {
        d.width = decoder.width();
        d.height = decoder.height();
        EXPECT_EQ(decoder.components(), 1);
        EXPECT_EQ(decoder.bits(), 1);
        EXPECT_EQ(decoder.row_bytes(), (uint64_t{d.width} + 7) / 8);
        Bytes row(decoder.row_bytes());
        while (decoder.next_row(row.data()))
            d.pixels.insert(d.pixels.end(), row.begin(), row.end());
        EXPECT_EQ(d.pixels.size(), decoder.rows_done() * decoder.row_bytes());
        EXPECT_FALSE(decoder.next_row(row.data())) << "a row after the end";
    }
    d.rows = decoder.rows_done();
    d.partial = decoder.partial();
    d.error = decoder.error();
    d.warnings = decoder.warnings();
    d.held = decoder.held_bytes();
    d.liveAfter = decoder.live_bytes();
    return d;
}

bool has_warning(const Page &d, const std::string &part)
{
    return std::any_of(d.warnings.begin(), d.warnings.end(),
                       [&](const std::string &w) { return w.find(part) != std::string::npos; });
}

std::string all_warnings(const Page &d)
{
    std::string text;
    for (const std::string &w : d.warnings)
        text += "\n  " + w;
    return text;
}

// A page of regions, without end-of-page (as PDF has it) or with.
Stream page_stream(uint32_t width, uint32_t height, const std::vector<Placed> &regions, bool endOfPage = false,
                   uint8_t flags = 0)
{
    Stream s;
    s.add(kPageInfo, page_info(width, height, 0, flags));
    for (const Placed &r : regions)
        s.add(kGenericRegion, generic_region(r.bitmap, r.x, r.y));
    if (endOfPage)
        s.add(kEndOfPage, {});
    return s;
}

TEST(Jbig2Decoder, PagesGiveTheirBitmapsInverted)
{
    const struct {
        const char *name;
        uint32_t width, height;
        std::vector<Placed> regions;
        bool endOfPage;
    } cases[] = {
        {"one pixel", 1, 1, {{pattern(1, 1, 0), 0, 0}}, false},
        {"one black pixel", 1, 1, {{Bitmap{1, 1, {1}}, 0, 0}}, false},
        {"whole bytes", 64, 40, {{pattern(64, 40, 1), 0, 0}}, false},
        {"rows with padding", 203, 37, {{pattern(203, 37, 2), 0, 0}}, true},
        {"a region inside the page", 300, 120, {{pattern(101, 33, 3), 57, 40}}, false},
        {"two regions, overlapping", 160, 90, {{pattern(100, 60, 4), 0, 0}, {pattern(100, 60, 5), 50, 25}}, false},
        {"a region past the page's edges", 80, 50, {{pattern(70, 40, 6), 40, 30}}, false},
        {"no region: white", 75, 9, {}, true},
    };
    for (const auto &c : cases) {
        const Stream s = page_stream(c.width, c.height, c.regions, c.endOfPage);
        const Page d = decode(s.bytes);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.width, c.width) << c.name;
        EXPECT_EQ(d.height, c.height) << c.name;
        EXPECT_EQ(d.rows, c.height) << c.name;
        EXPECT_EQ(d.error, "") << c.name;
        EXPECT_FALSE(d.partial) << c.name;
        EXPECT_TRUE(d.warnings.empty()) << c.name << all_warnings(d);
        EXPECT_TRUE(d.pixels == pdf_rows(c.width, c.height, c.regions)) << c.name;
        EXPECT_EQ(d.liveAfter, 0u) << c.name;
        EXPECT_GE(d.held, (uint64_t{c.width} + 7) / 8 * c.height) << c.name;
    }
}

TEST(Jbig2Decoder, BlackDefaultPixelMakesABlackPage)
{
    const Stream s = page_stream(20, 3, {}, false, 0x04);
    const Page d = decode(s.bytes);
    ASSERT_TRUE(d.started) << d.error;
    // 0 samples, the 4 padding bits of each row's last byte 1.
    EXPECT_EQ(d.pixels, (Bytes{0, 0, 0x0f, 0, 0, 0x0f, 0, 0, 0x0f}));
}

// Striped pages: regions stripe by stripe, each ended by its end-of-stripe
// segment.  Of unknown height, the page ends with its last stripe; jbig2dec
// holds at least the stripe size.
struct StripedPage {
    Stream stream;
    uint32_t width, height;
    std::vector<Placed> regions;
    std::vector<uint32_t> endRows;   // after each region
};

StripedPage striped_page(uint32_t declaredHeight, uint16_t stripe, const std::vector<uint32_t> &stripeRows,
                         uint32_t width = 90)
{
    StripedPage p;
    p.width = width;
    p.stream.add(kPageInfo, page_info(width, declaredHeight, stripe));
    uint32_t y = 0;
    for (size_t i = 0; i < stripeRows.size(); ++i) {
        Placed r{pattern(width, stripeRows[i], static_cast<uint32_t>(7 + i)), 0, y};
        p.stream.add(kGenericRegion, generic_region(r.bitmap, r.x, r.y));
        p.regions.push_back(r);
        y += stripeRows[i];
        p.stream.add(kEndOfStripe, row_number(y - 1));
        p.endRows.push_back(y);
    }
    p.height = declaredHeight == 0xffffffff ? y : declaredHeight;
    return p;
}

TEST(Jbig2Decoder, StripedPagesOfKnownAndUnknownHeight)
{
    const struct {
        const char *name;
        uint32_t declaredHeight;
        uint16_t stripe;
        std::vector<uint32_t> stripeRows;
    } cases[] = {
        {"known height, three stripes", 42, 16, {16, 16, 10}},
        {"unknown height, three stripes", 0xffffffff, 16, {16, 16, 10}},
        {"unknown height, one stripe below the stripe size", 0xffffffff, 64, {20}},
        {"unknown height, stripes below the stripe size", 0xffffffff, 32, {20, 7, 30}},
    };
    for (const auto &c : cases) {
        const StripedPage p = striped_page(c.declaredHeight, c.stripe, c.stripeRows);
        const Page d = decode(p.stream.bytes);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.height, p.height) << c.name;
        EXPECT_EQ(d.rows, p.height) << c.name;
        EXPECT_FALSE(d.partial) << c.name;
        EXPECT_TRUE(d.pixels == pdf_rows(p.width, p.height, p.regions)) << c.name << all_warnings(d);
    }
}

TEST(Jbig2Decoder, OnlyTheFirstPageIsDecoded)
{
    const std::vector<Placed> first = {{pattern(40, 20, 11), 0, 0}};
    const Bytes expected = pdf_rows(40, 20, first);
    auto with_second_page = [&](bool endOfPage) {
        Stream s = page_stream(40, 20, first, endOfPage);
        s.add(kPageInfo, page_info(3000, 3000), 2);
        s.add(kGenericRegion, generic_region(pattern(50, 50, 12), 0, 0), 2);
        s.add(kEndOfPage, {}, 2);
        return s.bytes;
    };
    Stream withEnd = page_stream(40, 20, first, true);
    Stream withFileEnd = page_stream(40, 20, first, true);
    withFileEnd.add(kEndOfFile, {}, 0);
    Bytes junk = withEnd.bytes;
    junk.insert(junk.end(), {'\r', '\n', 'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm', '\n', 0, 0});
    Bytes shortJunk = page_stream(40, 20, first).bytes;
    shortJunk.insert(shortJunk.end(), {'\r', '\n'});
    const struct {
        const char *name;
        Bytes data;
        const char *warning;   // empty: none
    } cases[] = {
        {"end of page, then a second page", with_second_page(true), "bytes after the end of the page ignored"},
        {"a second page without end of page", with_second_page(false), "bytes of further pages ignored"},
        {"end of page, end of file", withFileEnd.bytes, ""},
        {"end of page, then junk", junk, "14 bytes after the end of the page ignored"},
        {"a line end after the last segment", shortJunk, "2 bytes after the last whole segment ignored"},
    };
    for (const auto &c : cases) {
        const Page d = decode(c.data);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.width, 40u) << c.name;
        EXPECT_EQ(d.rows, 20u) << c.name;
        EXPECT_FALSE(d.partial) << c.name;
        EXPECT_TRUE(d.pixels == expected) << c.name;
        if (*c.warning) {
            EXPECT_TRUE(has_warning(d, c.warning)) << c.name << all_warnings(d);
        } else {
            EXPECT_TRUE(d.warnings.empty()) << c.name << all_warnings(d);
        }
        // The second page's 3000 x 3000 bitmap was never made.
        EXPECT_LT(d.held, 200000u) << c.name;
    }
}

TEST(Jbig2Decoder, LimitsRefuseCleanly)
{
    const Bytes small = page_stream(400, 400, {{pattern(400, 400, 13), 0, 0}}).bytes;
    const Page whole = decode(small);
    ASSERT_TRUE(whole.started) << whole.error;
    Jbig2Params fewPixels, fewBytes, justThePage, underWhatItTook;
    fewPixels.maxPixels = 400 * 399;
    fewBytes.maxBytes = 10000;          // less than the page's 20000 bytes: refused from its size
    justThePage.maxBytes = 50 * 400 + 2000;   // the page fits, jbig2dec's other blocks do not
    underWhatItTook.maxBytes = whole.held - sizeof(void *) - 5000;
    Stream huge;
    huge.add(kPageInfo, page_info(100000, 100000));
    // A region header claiming 70000 x 70000 pixels over a few bytes of data.
    Bytes region;
    put32(region, 70000);
    put32(region, 70000);
    put32(region, 0);
    put32(region, 0);
    region.insert(region.end(), {0, 0, 3, 0xff, 0xfd, 0xff, 2, 0xfe, 0xfe, 0xfe, 0x12, 0x34, 0xff, 0xac});
    Stream hugeRegion;
    hugeRegion.add(kPageInfo, page_info(100, 100));
    hugeRegion.add(kGenericRegion, region);
    Stream unstripedUnknown;
    unstripedUnknown.add(kPageInfo, page_info(100000, 0xffffffff));
    Jbig2Params megabyte;
    megabyte.maxBytes = 1000000;
    Stream wideUnknown;
    wideUnknown.add(kPageInfo, page_info(0x7fffffff, 0xffffffff, 1000));
    const struct {
        const char *name;
        Bytes data;
        Jbig2Params params;
        const char *error;
    } cases[] = {
        {"100000 x 100000 page", huge.bytes, {}, "the JBIG2 page of 100000 x 100000 pixels is past the limit of 4294967296 pixels"},
        {"a pixel over maxPixels", small, fewPixels, "the JBIG2 page of 400 x 400 pixels is past the limit of 159600 pixels"},
        {"the page over maxBytes", small, fewBytes, "the JBIG2 page of 400 x 400 pixels takes 20000 bytes, above the limit of 10000"},
        {"jbig2dec's blocks over maxBytes", small, justThePage, "decoding the JBIG2 image needs more than the limit of 22000 bytes"},
        {"just under what the page took", small, underWhatItTook, "decoding the JBIG2 image needs more than the limit of"},
        {"a region past maxPixels", hugeRegion.bytes, {}, "a JBIG2 region of 70000 x 70000 pixels is past the limit"},
        {"unknown height, 2^31 pixels wide", wideUnknown.bytes, {},
         "the JBIG2 page of 2147483647 pixels by stripes of 1000 rows is past the limit of 4294967296 pixels"},
        {"unknown height, not striped, over maxBytes", unstripedUnknown.bytes, megabyte,
         "the JBIG2 page of 100000 pixels by stripes of 32767 rows takes 409587500 bytes, above the limit of 1000000"},
        {"nothing", {}, {}, "no JBIG2 data"},
        {"no page", segment(0, kGenericRegion, 1, generic_region(pattern(8, 8, 1), 0, 0)), {},
         "no JBIG2 page in the data"},
    };
    for (const auto &c : cases) {
        const Page d = decode(c.data, {}, c.params);
        EXPECT_FALSE(d.started) << c.name;
        EXPECT_EQ(d.rows, 0u) << c.name;
        EXPECT_EQ(d.error.substr(0, std::strlen(c.error)), c.error) << c.name;
        EXPECT_EQ(d.liveAfter, 0u) << c.name;
        if (c.params.maxBytes < Jbig2Params{}.maxBytes) {
            EXPECT_LE(d.held, c.params.maxBytes + 8192) << c.name;
        }
    }
}

// An immediate generic region may leave its length unknown (0xffffffff):
// its data then ends at its end marker and a row count.  Without the
// marker, jbig2dec takes the rest of the data.
TEST(Jbig2Decoder, GenericRegionOfUnknownLength)
{
    const Bitmap b = pattern(120, 30, 21);
    Bytes region = generic_region(b, 0, 0);
    put32(region, 30);   // the row count after the marker
    Bytes header = segment(1, kGenericRegion, 1, {});
    std::fill(header.end() - 4, header.end(), uint8_t{0xff});
    Stream s;
    s.add(kPageInfo, page_info(120, 30));
    Bytes unknown = s.bytes;
    unknown.insert(unknown.end(), header.begin(), header.end());
    unknown.insert(unknown.end(), region.begin(), region.end());
    Bytes secondPage = unknown;
    const Bytes page2 = segment(2, kPageInfo, 2, page_info(5000, 5000));
    secondPage.insert(secondPage.end(), page2.begin(), page2.end());
    Bytes noMarker = unknown;
    noMarker.resize(noMarker.size() - 6);   // the marker and the row count
    const Bytes expected = pdf_rows(120, 30, {{b, 0, 0}});
    const struct {
        const char *name;
        Bytes data;
        const char *warning;
    } cases[] = {
        {"ended by its marker", unknown, ""},
        {"then a second page", secondPage, "bytes of further pages ignored"},
        {"no marker", noMarker, "jbig2dec: "},
    };
    for (const auto &c : cases) {
        const Page d = decode(c.data);
        ASSERT_TRUE(d.started) << c.name << ": " << d.error;
        EXPECT_EQ(d.rows, 30u) << c.name;
        EXPECT_TRUE(d.pixels == expected) << c.name;
        if (*c.warning) {
            EXPECT_TRUE(has_warning(d, c.warning)) << c.name << all_warnings(d);
        } else {
            EXPECT_TRUE(d.warnings.empty()) << c.name << all_warnings(d);
        }
        EXPECT_LT(d.held, 100000u) << c.name;
    }
}

// Everything jbig2dec holds is given back: after the last row, and when
// the decoder goes before it (under the sanitizer, a leak would show).
TEST(Jbig2Decoder, MemoryIsGivenBack)
{
    const Stream s = page_stream(300, 200, {{pattern(300, 200, 3), 0, 0}});
    Jbig2Decoder decoder(s.bytes.data(), s.bytes.size(), nullptr, 0, {});
    ASSERT_TRUE(decoder.start()) << decoder.error();
    EXPECT_GE(decoder.live_bytes(), 38u * 200);   // the page, until its last row
    Bytes row(decoder.row_bytes());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(decoder.next_row(row.data()));
    EXPECT_GE(decoder.live_bytes(), 38u * 200);
    {
        Jbig2Decoder abandoned(s.bytes.data(), s.bytes.size(), nullptr, 0, {});
        ASSERT_TRUE(abandoned.start());
        ASSERT_TRUE(abandoned.next_row(row.data()));
    }
    while (decoder.next_row(row.data())) {
    }
    EXPECT_EQ(decoder.rows_done(), 200u);
    EXPECT_EQ(decoder.live_bytes(), 0u);
}

// Held bytes: the page and jbig2dec's own blocks, the data's copy included.
TEST(Jbig2Decoder, HeldBytesFollowThePage)
{
    const Stream smallStream = page_stream(400, 100, {{pattern(400, 100, 1), 0, 0}});
    const Stream tallStream = page_stream(400, 1000, {{pattern(400, 1000, 1), 0, 0}});
    const Page small = decode(smallStream.bytes);
    const Page tall = decode(tallStream.bytes);
    ASSERT_TRUE(small.started && tall.started);
    // The page and the region's bitmap, 5000 bytes each per 100 rows, and
    // jbig2dec's copy of the data (in a block of a power of 2 bytes).
    const uint64_t tallData = tallStream.bytes.size(), smallData = smallStream.bytes.size();
    EXPECT_GE(tall.held - small.held, 2 * 45000 + tallData - 2 * smallData);
    EXPECT_LT(tall.held - small.held, 2 * 45000 + 2 * tallData);
    // The arithmetic coder's 64 KiB of contexts besides.
    EXPECT_GE(small.held, 2 * 5000 + 65536 + smallData);
    EXPECT_LT(small.held, 2 * 5000 + 65536 + 2 * smallData + 16384);
}

// Cut data: nothing of the segment cut is drawn.  Striped, the rows of the
// stripes ended before it come, then an error; without stripes, every row,
// marked partial.
TEST(Jbig2Decoder, CutDataKeepsWhatTheWholeSegmentsDrew)
{
    const StripedPage striped = striped_page(0xffffffff, 16, {16, 16, 10});
    const StripedPage knownHeight = striped_page(42, 16, {16, 16, 10});
    const Stream plain = page_stream(90, 42, {{pattern(90, 20, 1), 0, 0}, {pattern(90, 22, 2), 0, 20}});
    const struct {
        const char *name;
        const Stream &stream;
        bool striped;
        std::vector<uint32_t> endRows;   // per segment: rows ended once it is whole
    } cases[] = {
        {"striped, unknown height", striped.stream, true, {0, 0, 16, 16, 32, 32, 42}},
        {"striped, known height", knownHeight.stream, true, {0, 0, 16, 16, 32, 32, 42}},
        {"not striped", plain, false, {}},
    };
    for (const auto &c : cases) {
        const Page whole = decode(c.stream.bytes);
        ASSERT_TRUE(whole.started) << c.name;
        const size_t pageInfoEnd = c.stream.ends[0];
        for (size_t keep = 0; keep < c.stream.bytes.size(); keep += 3) {
            const Bytes cut(c.stream.bytes.begin(), c.stream.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            const Page d = decode(cut);
            const std::string where = std::string(c.name) + ", " + std::to_string(keep) + " bytes";
            EXPECT_EQ(d.liveAfter, 0u) << where;
            if (keep < pageInfoEnd) {
                EXPECT_FALSE(d.started) << where;
                continue;
            }
            ASSERT_TRUE(d.started) << where << ": " << d.error;
            // Segments whole in the cut, and whether it ends inside one.
            size_t wholeSegments = 0;
            while (wholeSegments < c.stream.ends.size() && c.stream.ends[wholeSegments] <= keep)
                ++wholeSegments;
            const size_t lastEnd = c.stream.ends[wholeSegments - 1];
            // Zero bytes after the last segment pass for padding.
            const bool inside = std::any_of(c.stream.bytes.begin() + static_cast<std::ptrdiff_t>(lastEnd),
                                            c.stream.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
                                            [](uint8_t b) { return b != 0; });
            EXPECT_EQ(d.partial, inside) << where;
            if (!c.striped) {
                EXPECT_EQ(d.rows, 42u) << where;
                EXPECT_EQ(has_warning(d, "the page lacks what the segments from there on draw"), inside) << where;
                continue;
            }
            // Cut between segments, the page is what they drew: a page of
            // unknown height ends with the stripes there are.
            const uint32_t ended = c.endRows[wholeSegments - 1];
            if (!inside || ended >= d.height) {
                EXPECT_EQ(d.error, "") << where;
                EXPECT_EQ(d.rows, d.height) << where;
                EXPECT_EQ(has_warning(d, "JBIG2 data ends early in "), inside) << where;
            } else {
                EXPECT_EQ(d.rows, ended) << where;
                // Cut in the segment's data, or in its header.
                const bool inData = keep - lastEnd >= 11;
                const std::string start = inData ? "JBIG2 data ends early in segment " + std::to_string(wholeSegments) + " ("
                                                 : "JBIG2 data ends early in a segment header";
                const std::string end = ": rows from " + std::to_string(ended) + " on are missing";
                EXPECT_EQ(d.error.substr(0, start.size()), start) << where;
                EXPECT_TRUE(d.error.size() > end.size() && d.error.substr(d.error.size() - end.size()) == end)
                    << where << ": " << d.error;
            }
            if (inside) {
                // The rows handed out are the whole page's.
                EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), whole.pixels.begin())) << where;
            }
        }
    }
}

// A segment jbig2dec fails ends the page there, as a cut does.
TEST(Jbig2Decoder, AFailedSegmentEndsThePageThere)
{
    const StripedPage p = striped_page(42, 16, {16, 16, 10});
    // The second region's data cut to its first 10 bytes, the length told to match.
    Stream s;
    s.add(kPageInfo, page_info(90, 42, 16));
    s.add(kGenericRegion, generic_region(p.regions[0].bitmap, 0, 0));
    s.add(kEndOfStripe, row_number(15));
    Bytes stub = generic_region(p.regions[1].bitmap, 0, 16);
    stub.resize(10);
    s.add(kGenericRegion, stub);
    s.add(kEndOfStripe, row_number(31));
    s.add(kGenericRegion, generic_region(p.regions[2].bitmap, 0, 32));
    s.add(kEndOfStripe, row_number(41));
    const Page d = decode(s.bytes);
    ASSERT_TRUE(d.started) << d.error;
    EXPECT_TRUE(d.partial);
    EXPECT_EQ(d.rows, 16u);
    EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.end(), pdf_rows(90, 42, {p.regions[0]}).begin()));
    EXPECT_EQ(d.error.substr(0, 57), "JBIG2 segment 3 (generic region) could not be decoded (se");
    EXPECT_NE(d.error.find("rows from 16 on are missing"), std::string::npos) << d.error;
    EXPECT_TRUE(has_warning(d, "jbig2dec: ")) << all_warnings(d);
}

// --- The corpus.

// The bytes the JBIG2 filter of an image gets: its raw data through the
// filters before it (decoded by qpdf in a stream of their own).
Bytes jbig2_input(QPDF &pdf, QPDFObjectHandle image, const std::vector<std::string> &filters)
{
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    std::string data(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    if (filters.size() > 1) {
        QPDFObjectHandle filter = QPDFObjectHandle::newArray();
        for (size_t i = 0; i + 1 < filters.size(); ++i)
            filter.appendItem(QPDFObjectHandle::newName(filters[i]));
        QPDFObjectHandle front = QPDFObjectHandle::newStream(&pdf, "");
        front.replaceStreamData(data, filter, QPDFObjectHandle::newNull());
        const std::shared_ptr<Buffer> inner = front.getStreamData(qpdf_dl_generalized);
        data.assign(reinterpret_cast<const char *>(inner->getBuffer()), inner->getSize());
    }
    return Bytes(data.begin(), data.end());
}

Bytes globals_of(QPDFObjectHandle image)
{
    QPDFObjectHandle parms = image.getDict().getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() > 0)
        parms = parms.getArrayItem(parms.getArrayNItems() - 1);
    if (!parms.isDictionary() || !parms.getKey("/JBIG2Globals").isStream())
        return {};
    const std::shared_ptr<Buffer> b = parms.getKey("/JBIG2Globals").getStreamData(qpdf_dl_generalized);
    return Bytes(b->getBuffer(), b->getBuffer() + b->getSize());
}

struct CorpusImage {
    std::string name;   // file and object
    int object = 0;
    std::vector<int> smaskOf;         // the images whose /SMask it is
    uint32_t width = 0, height = 0;   // of the dictionary
    bool decodeInverted = false;      // /Decode [1 0]
    bool mask = false;
    Bytes data, globals;
};

const char *const kCorpusFiles[] = {"pikepdf-jbig2global.pdf", "pdfium-bug_674771.pdf",
                                    "pypdf-Seige_of_Vicksburg_Sample_OCR.pdf"};

std::vector<CorpusImage> corpus_images(const std::string &file)
{
    std::vector<CorpusImage> out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(file.c_str());
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
            continue;
        const std::vector<std::string> filters = filter_names(object.getDict());
        if (filters.empty() || filters.back() != "/JBIG2Decode")
            continue;
        CorpusImage image;
        image.name = std::filesystem::path(file).filename().string() + " " + object.unparse();
        image.object = object.getObjectID();
        image.width = static_cast<uint32_t>(object.getDict().getKey("/Width").getIntValue());
        image.height = static_cast<uint32_t>(object.getDict().getKey("/Height").getIntValue());
        QPDFObjectHandle decode = object.getDict().getKey("/Decode");
        image.decodeInverted = decode.isArray() && decode.getArrayNItems() == 2 &&
                               decode.getArrayItem(0).getNumericValue() == 1;
        image.mask = object.getDict().getKey("/ImageMask").isBool() &&
                     object.getDict().getKey("/ImageMask").getBoolValue();
        image.data = jbig2_input(pdf, object, filters);
        image.globals = globals_of(object);
        out.push_back(image);
    }
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/SMask").isStream())
            continue;
        for (CorpusImage &image : out)
            if (image.object == object.getDict().getKey("/SMask").getObjectID())
                image.smaskOf.push_back(object.getObjectID());
    }
    return out;
}

std::string corpus_path(const char *name) { return std::string(PDFI_CORPUS_DIR) + "/" + name; }

// The filter's output as PDF readers take it: a stream of bytes cut into
// the dictionary's rows, whatever the JBIG2 page's own width; what is
// missing is white (1 bits).
Bytes as_image_rows(const Page &d, uint32_t width, uint32_t height)
{
    const size_t rowBytes = (size_t{width} + 7) / 8;
    Bytes out(d.pixels.begin(), d.pixels.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(d.pixels.size(), rowBytes * height)));
    out.resize(rowBytes * height, 0xff);
    return out;
}

// The sample (0 or 1) of pixel (x, y) of packed rows.
int sample_at(const Bytes &rows, uint32_t width, uint32_t x, uint32_t y)
{
    const size_t rowBytes = (size_t{width} + 7) / 8;
    return rows[y * rowBytes + x / 8] >> (7 - x % 8) & 1;
}

class Jbig2Peers : public ToolTest {};

// Our rows against pdfimages -png and mutool extract, which both write the
// samples through the image's /Decode, a stencil as its mask (1 where it
// paints).  A JBIG2 page of another size than the image's (one of
// the corpus's) is taken as readers take it, a stream of bytes.
TEST_F(Jbig2Peers, CorpusImagesMatchPdfimagesAndMutool)
{
    if (!std::filesystem::exists(PDFI_CORPUS_DIR))
        GTEST_SKIP() << "corpus missing: " << PDFI_CORPUS_DIR;
    const bool havePdfimages = std::system("command -v pdfimages >/dev/null 2>&1") == 0;
    const bool haveMutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
    int compared = 0;
    for (const char *name : kCorpusFiles) {
        const std::string file = corpus_path(name);
        if (!std::filesystem::exists(file))
            continue;
        const std::vector<CorpusImage> images = corpus_images(file);
        ASSERT_FALSE(images.empty()) << name;
        const std::string stem = std::filesystem::path(name).stem().string();
        std::filesystem::create_directories(path(stem + "-mutool"));
        if (havePdfimages) {
            ASSERT_EQ(std::system(("pdfimages -png '" + file + "' '" + path(stem) + "' >/dev/null 2>&1").c_str()), 0);
        }
        if (haveMutool) {
            ASSERT_EQ(std::system(("cd '" + path(stem + "-mutool") + "' && mutool extract '" + file +
                                   "' >/dev/null 2>&1").c_str()),
                      0);
        }
        // pdfimages numbers the images in the order the pages draw them,
        // and lists a soft mask under the object of its image.
        struct Drawn {
            int object;
            bool smask;
        };
        std::vector<Drawn> drawn;
        if (havePdfimages) {
            FILE *list = popen(("pdfimages -list '" + file + "' 2>/dev/null").c_str(), "r");
            ASSERT_NE(list, nullptr);
            char line[512];
            while (std::fgets(line, sizeof line, list)) {
                int page, num, object;
                char type[32];
                if (std::sscanf(line, "%d %d %31s %*d %*d %*s %*d %*d %*s %*s %d", &page, &num, type, &object) == 4)
                    drawn.push_back({object, std::strcmp(type, "smask") == 0});
            }
            pclose(list);
        }
        for (const CorpusImage &image : images) {
            const Page d = decode(image.data, image.globals);
            ASSERT_TRUE(d.started) << image.name << ": " << d.error;
            std::printf("%s: JBIG2 page %u x %u (image %u x %u), %zu + %zu bytes, held %llu bytes%s\n",
                        image.name.c_str(), d.width, d.height, image.width, image.height, image.data.size(),
                        image.globals.size(), static_cast<unsigned long long>(d.held),
                        d.warnings.empty() ? "" : all_warnings(d).c_str());
            EXPECT_EQ(d.error, "") << image.name;
            EXPECT_FALSE(d.partial) << image.name;
            EXPECT_EQ(d.rows, d.height) << image.name;
            const Bytes rows = as_image_rows(d, image.width, image.height);
            // A stencil is written as its mask, 1 where it paints: where the
            // sample is 0 with /Decode [0 1].
            const bool inverted = image.mask != image.decodeInverted;
            auto count_differing = [&](const Rgba8Image &png) {
                EXPECT_EQ(png.width, image.width) << image.name;
                EXPECT_EQ(png.height, image.height) << image.name;
                if (png.width != image.width || png.height != image.height)
                    return -1;
                int differing = 0;
                for (uint32_t y = 0; y < image.height; ++y)
                    for (uint32_t x = 0; x < image.width; ++x) {
                        const int expected = sample_at(rows, image.width, x, y) ^ (inverted ? 1 : 0);
                        const uint8_t *p = png.pixels.data() + (size_t{y} * png.width + x) * 4;
                        differing += (p[0] >= 128 ? 1 : 0) != expected;
                    }
                return differing;
            };
            for (size_t n = 0; n < drawn.size(); ++n) {
                const bool listed = drawn[n].smask ? std::count(image.smaskOf.begin(), image.smaskOf.end(),
                                                                drawn[n].object) > 0
                                                   : drawn[n].object == image.object;
                if (!listed)
                    continue;
                char png[64];
                std::snprintf(png, sizeof png, "%s-%03zu.png", stem.c_str(), n);
                Rgba8Image theirs;
                std::string error;
                ASSERT_TRUE(png_read_rgba8(path(png), &theirs, &error)) << image.name << ": " << error;
                EXPECT_EQ(count_differing(theirs), 0) << image.name << " against pdfimages " << png;
                ++compared;
            }
            char png[64];
            std::snprintf(png, sizeof png, "%s-mutool/image-%04d.png", stem.c_str(), image.object);
            if (haveMutool) {
                Rgba8Image theirs;
                std::string error;
                ASSERT_TRUE(png_read_rgba8(path(png), &theirs, &error)) << image.name << ": " << error;
                EXPECT_EQ(count_differing(theirs), 0) << image.name << " against mutool";
                ++compared;
            }
        }
    }
    std::printf("%d comparisons with pdfimages and mutool\n", compared);
}

// The globals count against the limit with the page.
TEST(Jbig2Decoder, CorpusGlobalsCountAgainstTheLimit)
{
    const std::string file = corpus_path("pikepdf-jbig2global.pdf");
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "corpus file missing: " << file;
    const CorpusImage image = corpus_images(file).front();
    const Page whole = decode(image.data, image.globals);
    ASSERT_TRUE(whole.started) << whole.error;
    const uint64_t page = 500 * 2864;
    for (uint64_t limit : {uint64_t{20000}, page, whole.held - 50000}) {
        Jbig2Params params;
        params.maxBytes = limit;
        const Page d = decode(image.data, image.globals, params);
        EXPECT_FALSE(d.started) << limit;
        EXPECT_NE(d.error, "") << limit;
        EXPECT_EQ(d.liveAfter, 0u) << limit;
        EXPECT_LE(d.held, limit + 8192) << limit;
        std::printf("limit %llu: %s\n", static_cast<unsigned long long>(limit), d.error.c_str());
    }
}

// The corpus's streams cut every few bytes, the page's data and the
// globals': never a crash or a leak, every block given back, and the rows
// of a cut page (no stripes there) all handed out, marked partial.
TEST(Jbig2Decoder, CorpusStreamsCutShort)
{
    if (!std::filesystem::exists(PDFI_CORPUS_DIR))
        GTEST_SKIP() << "corpus missing: " << PDFI_CORPUS_DIR;
    int cuts = 0;
    for (const char *name : kCorpusFiles) {
        const std::string file = corpus_path(name);
        if (!std::filesystem::exists(file))
            continue;
        const std::vector<CorpusImage> images = corpus_images(file);
        // One image a file: the six of one file are alike.
        const CorpusImage &image = images.front();
        const Page whole = decode(image.data, image.globals);
        ASSERT_TRUE(whole.started) << image.name;
        auto check = [&](const Page &d, const std::string &where) {
            ++cuts;
            EXPECT_EQ(d.liveAfter, 0u) << where;
            if (!d.started) {
                EXPECT_NE(d.error, "") << where;
                return;
            }
            EXPECT_EQ(d.width, whole.width) << where;
            EXPECT_EQ(d.rows, d.height) << where << ": " << d.error;
        };
        const size_t step = std::max<size_t>(1, image.data.size() / 40);
        for (size_t keep = 0; keep < image.data.size(); keep += step) {
            const Page d = decode(Bytes(image.data.begin(), image.data.begin() + static_cast<std::ptrdiff_t>(keep)),
                                  image.globals);
            check(d, image.name + ", page data cut to " + std::to_string(keep) + " bytes");
        }
        if (image.globals.empty())
            continue;
        const size_t globalsStep = std::max<size_t>(1, image.globals.size() / 25);
        for (size_t keep = 0; keep < image.globals.size(); keep += globalsStep) {
            const Page d =
                decode(image.data, Bytes(image.globals.begin(), image.globals.begin() + static_cast<std::ptrdiff_t>(keep)));
            check(d, image.name + ", globals cut to " + std::to_string(keep) + " bytes");
            if (d.started && keep > 0) {
                EXPECT_TRUE(d.partial) << all_warnings(d);
                EXPECT_TRUE(has_warning(d, "JBIG2Globals")) << all_warnings(d);
            }
        }
    }
    std::printf("%d cut streams decoded\n", cuts);
}

// Pages written here, in a PDF: pdfimages and mutool read them as we do.
TEST_F(Jbig2Peers, HandMadePagesMatchPdfimagesAndMutool)
{
    const bool havePdfimages = std::system("command -v pdfimages >/dev/null 2>&1") == 0;
    const bool haveMutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
    if (!havePdfimages && !haveMutool)
        GTEST_SKIP() << "neither pdfimages nor mutool is installed";
    const StripedPage striped = striped_page(0xffffffff, 16, {16, 16, 10});
    const struct {
        const char *name;
        Bytes data;
        uint32_t width, height;
    } cases[] = {
        {"rows with padding", page_stream(203, 37, {{pattern(203, 37, 2), 0, 0}}).bytes, 203, 37},
        {"two regions", page_stream(160, 90, {{pattern(100, 60, 4), 0, 0}, {pattern(100, 60, 5), 50, 25}}).bytes,
         160, 90},
        {"striped, unknown height", striped.stream.bytes, 90, 42},
    };
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;
    std::vector<Page> ours;
    for (const auto &c : cases) {
        ours.push_back(decode(c.data));
        ASSERT_TRUE(ours.back().started) << c.name;
        images.push_back(pdf.image(dict_of(c.width, c.height, "/DeviceGray", 1, "/Filter /JBIG2Decode"), c.data, false));
    }
    pdf.page(images);
    const std::string file = write_pdf(pdf, "jbig2.pdf");
    std::filesystem::create_directories(path("mutool"));
    if (havePdfimages) {
        ASSERT_EQ(std::system(("pdfimages -png '" + file + "' '" + path("img") + "' 2>&1").c_str()), 0);
    }
    if (haveMutool) {
        ASSERT_EQ(std::system(("cd '" + path("mutool") + "' && mutool extract '" + file + "' >/dev/null 2>&1").c_str()), 0);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        std::vector<std::string> pngs;
        char name[64];
        if (havePdfimages) {
            std::snprintf(name, sizeof name, "img-%03zu.png", i);
            pngs.push_back(path(name));
        }
        if (haveMutool) {
            // The file's objects are numbered anew when written: the sizes tell the images apart.
            for (const auto &entry : std::filesystem::directory_iterator(path("mutool"))) {
                Rgba8Image image;
                std::string error;
                if (png_read_rgba8(entry.path().string(), &image, &error) && image.width == c.width &&
                    image.height == c.height)
                    pngs.push_back(entry.path().string());
            }
            EXPECT_EQ(pngs.size(), havePdfimages ? 2u : 1u) << c.name;
        }
        for (const std::string &png : pngs) {
            Rgba8Image theirs;
            std::string error;
            ASSERT_TRUE(png_read_rgba8(png, &theirs, &error)) << c.name << ": " << error;
            ASSERT_EQ(theirs.width, c.width) << c.name;
            ASSERT_EQ(theirs.height, c.height) << c.name;
            int differing = 0;
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x)
                    differing += (theirs.pixels[(size_t{y} * c.width + x) * 4] >= 128 ? 1 : 0) !=
                                 sample_at(ours[i].pixels, c.width, x, y);
            EXPECT_EQ(differing, 0) << c.name << " against " << png;
        }
    }
}

} // namespace
