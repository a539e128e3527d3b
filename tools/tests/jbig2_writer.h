// A JBIG2 writer for the tests: as much of T.88 as they need (generic
// regions coded by an arithmetic encoder after its Annex E, segments and
// pages laid out by hand), and the rows a PDF reader's filter gives for them.
#ifndef PDFI_TOOLS_TESTS_JBIG2_WRITER_H
#define PDFI_TOOLS_TESTS_JBIG2_WRITER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jbig2_writer {

using Bytes = std::vector<uint8_t>;

// The MQ coder's probability states (T.88 Table E.1).
struct QeState {
    uint16_t qe;
    uint8_t nmps, nlps, swap;
};
inline constexpr QeState kQe[47] = {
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

inline Bitmap pattern(uint32_t width, uint32_t height, uint32_t seed)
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

inline void put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// An immediate generic region's data (T.88 7.4.6): template 0 at its nominal
// adaptive pixels, no typical prediction, arithmetic coding.
inline Bytes generic_region(const Bitmap &b, uint32_t x, uint32_t y)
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
inline Bytes segment(uint32_t number, int type, uint32_t page, const Bytes &data, const std::vector<uint32_t> &refs = {})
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
inline Bytes page_info(uint32_t width, uint32_t height, uint16_t stripe = 0, uint8_t flags = 0)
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

inline Bytes row_number(uint32_t row)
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
inline Bytes pdf_rows(uint32_t width, uint32_t height, const std::vector<Placed> &regions)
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

// A page of regions, without end-of-page (as PDF has it) or with.
inline Stream page_stream(uint32_t width, uint32_t height, const std::vector<Placed> &regions, bool endOfPage = false,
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

} // namespace jbig2_writer

#endif
