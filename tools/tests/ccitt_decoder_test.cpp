// The CCITT row decoder (host/ccitt_fax.h): bilevel images encoded here
// with libtiff's Group 3 and Group 4 encoders, their rows cut from
// libtiff's output and framed every way PDF allows (EOLs or none, byte
// alignment, end-of-block or none), decoded against their source bits;
// cut, damaged and oversized data; the parameters from /DecodeParms; the
// corpus's CCITT images against poppler's pdfimages, MuPDF's mutool and
// libtiff's decoder, and our framings against pdfimages and mutool.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "ccitt_decoder.h"
#include "ccitt_writer.h"
#include "stream_data.h"
#include "tool_support.h"

namespace {

using namespace ccitt_writer;
using Bits = std::string;   // '0' and '1', first bit first

struct ImageCase {
    const char *kind;
    uint32_t width, height;
};

const ImageCase kImages[] = {
    {"letters", 150, 40}, {"noise", 61, 17},   {"checker", 33, 9}, {"long runs", 5300, 6}, {"runs", 2700, 200},
    {"circle", 64, 64},   {"one column", 1, 10}, {"seven", 7, 5},  {"white", 1728, 4},     {"black", 1728, 4},
};

Bilevel image_of(const ImageCase &c)
{
    const std::string kind = c.kind;
    return make_image(kind == "one column" || kind == "seven" ? "noise" : kind, c.width, c.height);
}

Bits to_bits(const Bytes &bytes)
{
    Bits bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i)
            bits += ((b >> i) & 1) ? '1' : '0';
    return bits;
}

Bytes to_bytes(const Bits &bits)
{
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

Bilevel rows_of(const Bilevel &image, uint32_t first, uint32_t count)
{
    Bilevel part = image;
    part.height = count;
    part.rows.assign(image.rows.begin() + static_cast<std::ptrdiff_t>(first * image.stride()),
                     image.rows.begin() + static_cast<std::ptrdiff_t>((first + count) * image.stride()));
    return part;
}

const std::string kEol = "000000000001";

// Where the first EOL starts: the last eleven 0 bits before a 1 that
// follows eleven or more (no code holds eleven 0 bits).
size_t first_line_end(const Bits &bits, size_t from = 0)
{
    size_t zeros = 0;
    for (size_t i = from; i < bits.size(); ++i) {
        if (bits[i] == '0') {
            ++zeros;
            continue;
        }
        if (zeros >= 11)
            return i - 11;
        zeros = 0;
    }
    return Bits::npos;
}

// Each row's code (with K > 0, its tag bit first), cut at the EOLs of
// libtiff's Group 3 output (EOLs, no fill).  A row more is encoded for its
// EOL to end the last one: the 0 bits that follow a row are its own or
// padding, and only an EOL tells which.
std::vector<Bits> g3_row_codes(const Bilevel &image, bool twoD)
{
    Bilevel more = image;
    more.height += 1;
    more.rows.resize(more.rows.size() + image.stride(), 0xFF);
    const Bits bits = to_bits(tiff_encode(more, COMPRESSION_CCITTFAX3, twoD ? GROUP3OPT_2DENCODING : 0, FAXMODE_NORTC));
    std::vector<Bits> rows;
    size_t at = first_line_end(bits);
    while (at != Bits::npos && rows.size() < image.height) {
        const size_t start = at + kEol.size(), next = first_line_end(bits, start);
        if (next == Bits::npos)
            break;
        rows.push_back(bits.substr(start, next - start));
        at = next;
    }
    return rows;
}

// Each row's Group 4 code: the encoding of the row under the one above,
// cut from libtiff's encodings of the two rows and of the one above alone
// (each ends with EOFB).
std::vector<Bits> g4_row_codes(const Bilevel &image)
{
    std::vector<Bits> rows;
    size_t above = 0;   // the code of the row above, coded under white
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint32_t first = y > 0 ? y - 1 : 0;
        const Bits bits = to_bits(tiff_encode(rows_of(image, first, y - first + 1), COMPRESSION_CCITTFAX4, 0,
                                              FAXMODE_NORTC));
        const size_t end = first_line_end(bits);
        if (end == Bits::npos || end < above)
            return {};
        rows.push_back(bits.substr(above, end - above));
        // This row coded under white, for the next row.
        above = first_line_end(to_bits(tiff_encode(rows_of(image, y, 1), COMPRESSION_CCITTFAX4, 0, FAXMODE_NORTC)));
    }
    return rows;
}

// How rows are framed in the data.
struct Framing {
    const char *name;
    bool eol = false;          // an EOL before each row
    bool align = false;        // EncodedByteAlign
    bool eolOnBoundary = false;  // with align and eol: the EOL starts on a byte (else it ends on one)
    bool endMarker = false;    // EOFB (K < 0) or RTC after the rows
};

struct Framed {
    Bytes data;
    std::vector<uint64_t> rowEnds;   // in bits
};

Framed frame(const std::vector<Bits> &rows, int64_t k, const Framing &f)
{
    Bits out;
    Framed framed;
    for (const Bits &code : rows) {
        if (f.eol) {
            if (f.align)
                while ((out.size() + (f.eolOnBoundary ? 0 : kEol.size())) % 8 != 0)
                    out += '0';
            out += kEol;
        } else if (f.align) {
            while (out.size() % 8 != 0)
                out += '0';
        }
        out += code;
        framed.rowEnds.push_back(out.size());
    }
    if (f.endMarker)
        for (int i = 0; i < (k < 0 ? 2 : 6); ++i)
            out += kEol + (k > 0 ? "1" : "");
    framed.data = to_bytes(out);
    return framed;
}

struct Decoded {
    bool started = false;
    uint32_t rows = 0, height = 0, replaced = 0;
    Bytes pixels;   // the rows it gave
    std::string error;
    std::vector<std::string> warnings;
    uint64_t held = 0;
};

Decoded decode(const Bytes &data, const CcittParams &params)
{
    Decoded d;
    CcittDecoder decoder(data.data(), data.size(), params);
    d.started = decoder.start();
    if (d.started) {
        d.held = decoder.held_bytes();
        Bytes row(static_cast<size_t>(decoder.row_bytes()));
        while (decoder.next_row(row.data()))
            d.pixels.insert(d.pixels.end(), row.begin(), row.end());
        EXPECT_EQ(d.pixels.size(), decoder.rows_done() * decoder.row_bytes());
        EXPECT_FALSE(decoder.next_row(row.data())) << "a row after the end";
    }
    d.rows = decoder.rows_done();
    d.height = decoder.height();
    d.replaced = decoder.rows_replaced();
    d.error = decoder.error();
    d.warnings = decoder.warnings();
    return d;
}

// The filter's output for the image's rows: 0 is black unless BlackIs1.
Bytes expected_rows(const Bilevel &image, bool blackIs1, uint32_t first = 0, uint32_t count = UINT32_MAX)
{
    count = std::min(count, image.height - first);
    Bytes out(image.rows.begin() + static_cast<std::ptrdiff_t>(first * image.stride()),
              image.rows.begin() + static_cast<std::ptrdiff_t>((first + count) * image.stride()));
    if (!blackIs1)
        for (uint8_t &b : out)
            b = static_cast<uint8_t>(~b);
    return out;
}

CcittParams params_for(int64_t k, const Framing &f, uint32_t columns, int64_t rows, bool blackIs1)
{
    CcittParams p;
    p.k = k;
    p.columns = columns;
    p.encodedByteAlign = f.align;
    p.endOfLine = f.eol;
    p.endOfBlock = true;
    p.rows = rows;
    p.blackIs1 = blackIs1;
    return p;
}

struct Mode {
    const char *name;
    int64_t k;
};
const Mode kModes[] = {{"K < 0 (Group 4)", -1}, {"K = 0 (Group 3 1-D)", 0}, {"K > 0 (Group 3 2-D)", 4}};

const Framing kFramings[] = {
    {"plain"},
    {"end marker", false, false, false, true},
    {"rows on bytes", false, true},
    {"rows on bytes, end marker", false, true, false, true},
    {"EOLs", true},
    {"EOLs, end marker", true, false, false, true},
    {"EOLs ending on bytes", true, true},
    {"EOLs ending on bytes, end marker", true, true, false, true},
    {"EOLs starting on bytes", true, true, true},
    {"EOLs starting on bytes, end marker", true, true, true, true},
};

std::vector<Bits> row_codes(const Bilevel &image, int64_t k)
{
    return k < 0 ? g4_row_codes(image) : g3_row_codes(image, k > 0);
}

// The framing behind the tests holds: framed as libtiff frames them, the
// cut rows are libtiff's own output, byte for byte.  (Its RTC is left out:
// libtiff pads to a byte before it, and its tag bits there follow its own
// count rather than T.4's 1.)
TEST(CcittDecoder, RowsCutFromLibtiffReframeToLibtiffsOwnOutput)
{
    const struct {
        const char *name;
        uint16_t compression;
        uint32_t t4Options;
        int faxMode;
        int64_t k;
        Framing framing;
    } cases[] = {
        {"G3 1-D, EOLs", COMPRESSION_CCITTFAX3, 0, FAXMODE_NORTC, 0, {"", true}},
        {"G3 1-D, EOLs ending on bytes", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FAXMODE_NORTC, 0, {"", true, true}},
        {"G3 1-D, no EOLs", COMPRESSION_CCITTFAX3, 0, FAXMODE_NORTC | FAXMODE_NOEOL, 0, {""}},
        {"G3 1-D, rows on bytes", COMPRESSION_CCITTFAX3, 0, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN, 0,
         {"", false, true}},
        {"G3 2-D, EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_NORTC, 4, {"", true}},
        {"G3 2-D, EOLs ending on bytes", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
         FAXMODE_NORTC, 4, {"", true, true}},
        {"G4, EOFB", COMPRESSION_CCITTFAX4, 0, FAXMODE_NORTC, -1, {"", false, false, false, true}},
    };
    for (const ImageCase &ic : kImages) {
        const Bilevel image = image_of(ic);
        for (const auto &c : cases) {
            const std::vector<Bits> rows = row_codes(image, c.k);
            ASSERT_EQ(rows.size(), image.height) << ic.kind << ", " << c.name;
            EXPECT_TRUE(frame(rows, c.k, c.framing).data == tiff_encode(image, c.compression, c.t4Options, c.faxMode))
                << ic.kind << ", " << c.name;
        }
    }
}

// Every mode in every framing, rows known or not, BlackIs1 or not: the
// source's bits exactly.
TEST(CcittDecoder, EveryModeAndFramingGivesTheSourceRows)
{
    int decoded = 0;
    for (const ImageCase &ic : kImages) {
        const Bilevel image = image_of(ic);
        for (const Mode &mode : kModes) {
            const std::vector<Bits> rows = row_codes(image, mode.k);
            ASSERT_EQ(rows.size(), image.height) << ic.kind << ", " << mode.name;
            for (const Framing &f : kFramings) {
                const Bytes data = frame(rows, mode.k, f).data;
                struct Variant {
                    const char *name;
                    int64_t rows;
                    bool blackIs1, endOfBlock, endOfLine;
                };
                std::vector<Variant> variants = {
                    {"Rows given", image.height, false, true, f.eol},
                    {"Rows given, BlackIs1", image.height, true, true, f.eol},
                    {"Rows given, EndOfBlock false", image.height, false, false, f.eol},
                    {"Rows 0", 0, false, true, f.eol},
                    {"Rows 0, BlackIs1, EndOfBlock false", 0, true, false, f.eol},
                };
                // EOLs are accepted where EndOfLine does not promise them
                // (with alignment, as the first row has one).
                if (f.eol)
                    variants.push_back({"EOLs not promised", image.height, false, true, false});
                for (const Variant &v : variants) {
                    CcittParams p = params_for(mode.k, f, image.width, v.rows, v.blackIs1);
                    p.endOfBlock = v.endOfBlock;
                    p.endOfLine = v.endOfLine;
                    const Decoded d = decode(data, p);
                    const std::string where =
                        std::string(ic.kind) + ", " + mode.name + ", " + f.name + ", " + v.name;
                    ASSERT_TRUE(d.started) << where << ": " << d.error;
                    EXPECT_EQ(d.error, "") << where;
                    EXPECT_EQ(d.warnings, std::vector<std::string>{}) << where;
                    EXPECT_EQ(d.rows, image.height) << where;
                    EXPECT_EQ(d.height, image.height) << where;
                    EXPECT_TRUE(d.pixels == expected_rows(image, v.blackIs1)) << where;
                    ++decoded;
                }
            }
        }
    }
    std::printf("%d decodes against their source\n", decoded);
}

Bilevel letters() { return make_image("letters", 150, 40); }

// Where decoding stops: Rows (unless EndOfBlock goes on past it), the
// end-of-block, the data's end; what ends early is an error after its
// rows, damage past every /Rows row is not.
TEST(CcittDecoder, RowsEndOfBlockAndTheDataDecideWhereDecodingStops)
{
    const Bilevel image = letters();
    const std::vector<Bits> g4 = g4_row_codes(image), g3 = g3_row_codes(image, false);
    const Bytes g4Eofb = frame(g4, -1, {"", false, false, false, true}).data;
    const Bytes g4Plain = frame(g4, -1, {""}).data;
    const Bytes g3Rtc = frame(g3, 0, {"", true, false, false, true}).data;
    const Bytes g3NoEol = frame(g3, 0, {""}).data;
    // Right after the last row, an extension code: uncompressed mode.
    Bits joined;
    for (const Bits &code : g4)
        joined += code;
    const Bytes g4Junk = to_bytes(joined + "0000001" + "1110101010");
    const std::string junkError =
        "CCITT data is damaged after 40 rows: uncompressed mode, which is not supported at byte " +
        std::to_string(joined.size() / 8);
    // libtiff pads to a byte before its RTC: aligned rows, then RTC after the fill.
    const Bytes g3AlignedRtc = tiff_encode(image, COMPRESSION_CCITTFAX3, 0, FAXMODE_NOEOL | FAXMODE_BYTEALIGN);
    enum Flags { kNone = 0, kAlign = 1, kEndOfLine = 2 };
    const struct {
        const char *name;
        Bytes data;
        int64_t k, rows;
        bool endOfBlock;
        int flags;
        uint32_t wantRows, wantHeight;
        std::string error;
        const char *warning;
    } cases[] = {
        {"EndOfBlock false stops at Rows", g4Eofb, -1, 10, false, kNone, 10, 10, "", ""},
        {"EndOfBlock true goes past Rows to EOFB", g4Eofb, -1, 10, true, kNone, 40, 40, "", ""},
        {"EndOfBlock true goes past Rows to RTC", g3Rtc, 0, 10, true, kNone, 40, 40, "", ""},
        {"EOFB before Rows", g4Eofb, -1, 50, true, kNone, 40, 50, "CCITT data has its end-of-block after 40 of 50 rows",
         ""},
        {"RTC before Rows, EndOfBlock false", g3Rtc, 0, 50, false, kNone, 40, 50,
         "CCITT data has its end-of-block after 40 of 50 rows", ""},
        {"RTC after the fill of aligned rows", g3AlignedRtc, 0, 0, true, kAlign, 40, 40, "", ""},
        {"the data's end before Rows", g4Plain, -1, 50, false, kNone, 40, 50, "CCITT data ends after 40 of 50 rows",
         ""},
        {"the data's end, Rows 0", g4Plain, -1, 0, true, kNone, 40, 40, "", ""},
        {"EOFB, Rows 0", g4Eofb, -1, 0, false, kNone, 40, 40, "", ""},
        {"damage after every /Rows row", g4Junk, -1, 40, true, kNone, 40, 40, "",
         "damaged CCITT data after the last of the /Rows rows"},
        {"damage after the rows, Rows 0", g4Junk, -1, 0, true, kNone, 40, 40, junkError, ""},
        {"no data, Rows given", {}, -1, 5, true, kNone, 0, 5, "CCITT data ends after 0 of 5 rows", ""},
        {"no data, Rows 0", {}, -1, 0, true, kNone, 0, 0, "", ""},
        {"only 0 bits, Rows 0", Bytes(30, 0), 0, 0, true, kNone, 0, 0, "", ""},
        {"1-D rows without the EOLs EndOfLine promises", g3NoEol, 0, 40, true, kEndOfLine, 40, 40, "",
         "a row without the end-of-line pattern /EndOfLine promises (40 times)"},
    };
    for (const auto &c : cases) {
        CcittParams p;
        p.k = c.k;
        p.rows = c.rows;
        p.columns = image.width;
        p.endOfBlock = c.endOfBlock;
        p.encodedByteAlign = (c.flags & kAlign) != 0;
        p.endOfLine = (c.flags & kEndOfLine) != 0;
        const Decoded d = decode(c.data, p);
        EXPECT_EQ(d.rows, c.wantRows) << c.name;
        EXPECT_EQ(d.height, c.wantHeight) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(d.warnings, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.name;
        EXPECT_TRUE(d.pixels == expected_rows(image, false, 0, d.rows)) << c.name;
    }
}

struct Stream {
    const char *name;
    int64_t k;
    Framing framing;
};

const Stream kDamageStreams[] = {
    {"G4", -1, {""}},
    {"G4 on bytes", -1, {"", false, true}},
    {"G3 1-D, EOLs", 0, {"", true}},
    {"G3 1-D, no EOLs", 0, {""}},
    {"G3 2-D, EOLs", 4, {"", true}},
    {"G3 2-D, no EOLs, on bytes", 4, {"", false, true}},
};

// Data cut anywhere: the rows wholly before the cut, exactly, and an
// error when Rows promised more.
TEST(CcittDecoder, CutDataGivesTheRowsBeforeTheCut)
{
    const Bilevel image = letters();
    for (const Stream &s : kDamageStreams) {
        const Framed framed = frame(row_codes(image, s.k), s.k, s.framing);
        for (size_t keep = 0; keep <= framed.data.size(); ++keep) {
            const Bytes cut(framed.data.begin(), framed.data.begin() + static_cast<std::ptrdiff_t>(keep));
            const uint32_t whole = static_cast<uint32_t>(std::count_if(framed.rowEnds.begin(), framed.rowEnds.end(),
                                                                       [&](uint64_t end) { return end <= keep * 8; }));
            for (const int64_t rows : {int64_t{image.height}, int64_t{0}}) {
                const Decoded d = decode(cut, params_for(s.k, s.framing, image.width, rows, false));
                const std::string where = std::string(s.name) + ", " + std::to_string(keep) + " bytes, Rows " +
                                          std::to_string(rows);
                EXPECT_EQ(d.rows, whole) << where;
                EXPECT_TRUE(d.pixels == expected_rows(image, false, 0, d.rows)) << where;
                if (rows > 0 && whole < image.height) {
                    EXPECT_NE(d.error, "") << where;
                }
            }
        }
    }
}

// A byte damaged anywhere (a bit flipped, or all of them): every row that
// ends before it comes out exactly; nothing else is promised but a bounded
// decode.
TEST(CcittDecoder, DamagedBytesKeepTheRowsBeforeTheDamage)
{
    const Bilevel image = letters();
    for (const Stream &s : kDamageStreams) {
        const Framed framed = frame(row_codes(image, s.k), s.k, s.framing);
        for (size_t at = 0; at < framed.data.size(); ++at)
            for (const uint8_t flip : {uint8_t{0x10}, uint8_t{0xFF}, uint8_t{0x81}}) {
                Bytes damaged = framed.data;
                damaged[at] ^= flip;
                const uint32_t intact = static_cast<uint32_t>(std::count_if(
                    framed.rowEnds.begin(), framed.rowEnds.end(), [&](uint64_t end) { return end <= at * 8; }));
                CcittParams p = params_for(s.k, s.framing, image.width, image.height, false);
                p.endOfBlock = false;
                const Decoded d = decode(damaged, p);
                const std::string where = std::string(s.name) + ", byte " + std::to_string(at);
                ASSERT_GE(d.rows, intact) << where;
                EXPECT_LE(d.rows, image.height) << where;
                EXPECT_TRUE(std::equal(d.pixels.begin(),
                                       d.pixels.begin() + static_cast<std::ptrdiff_t>(intact * image.stride()),
                                       expected_rows(image, false, 0, intact).begin()))
                    << where;
            }
    }
}

// DamagedRowsBeforeError as PDF defines it (EndOfLine and K >= 0 only): a
// damaged row ends at the next EOL and is replaced by the row above, or by
// white when that one was replaced too; one damaged row more than allowed
// is the error, after the rows before it.
TEST(CcittDecoder, DamagedRowsBeforeErrorReplacesRowsAsPdfDefines)
{
    const Bilevel image = letters();
    const std::vector<Bits> g3 = g3_row_codes(image, false), g3TwoD = g3_row_codes(image, true);
    const Bits noCode = "000000000010";   // ten 0 bits and a 1: no code
    // No code, or a 1-D row that stops short at the next row's EOL (a
    // white run of 10 where 150 pixels are due).
    auto damage = [&](std::vector<Bits> rows, std::vector<uint32_t> at, bool lineEnd = false) {
        for (uint32_t r : at)
            rows[r] = lineEnd ? Bits("00111") : noCode + rows[r];
        return rows;
    };
    // A 2-D row just above a 1-D one, so only the replaced row differs.
    uint32_t twoDRow = 1;
    while (twoDRow + 1 < image.height && !(g3TwoD[twoDRow][0] == '0' && g3TwoD[twoDRow + 1][0] == '1'))
        ++twoDRow;
    const Bytes white(image.stride(), 0xFF);
    auto row = [&](uint32_t y) { return expected_rows(image, false, y, 1); };
    const struct {
        const char *name;
        std::vector<Bits> rows;
        int64_t k;
        bool endOfLine;
        int64_t tolerated;
        uint32_t wantRows, wantReplaced;
        std::map<uint32_t, Bytes> replaced;   // rows given in place of the damaged ones
        bool error;
    } cases[] = {
        {"none tolerated", damage(g3, {7}), 0, true, 0, 7, 0, {}, true},
        {"one tolerated", damage(g3, {7}), 0, true, 1, 40, 1, {{7, row(6)}}, false},
        {"an EOL inside the row", damage(g3, {7}, true), 0, true, 1, 40, 1, {{7, row(6)}}, false},
        {"two in a row: the second white", damage(g3, {7, 8}), 0, true, 2, 40, 2, {{7, row(6)}, {8, white}}, false},
        {"the first row: white", damage(g3, {0}), 0, true, 1, 40, 1, {{0, white}}, false},
        {"more than tolerated", damage(g3, {7, 20}), 0, true, 1, 20, 1, {{7, row(6)}}, true},
        {"2-D rows", damage(g3TwoD, {twoDRow}), 4, true, 1, 40, 1, {{twoDRow, row(twoDRow - 1)}}, false},
        {"not without EndOfLine", damage(g3, {7}), 0, false, 5, 7, 0, {}, true},
    };
    for (const auto &c : cases) {
        CcittParams p = params_for(c.k, {"", true}, image.width, image.height, false);
        p.endOfLine = c.endOfLine;
        p.damagedRowsBeforeError = c.tolerated;
        const Decoded d = decode(frame(c.rows, c.k, {"", true}).data, p);
        EXPECT_EQ(d.rows, c.wantRows) << c.name;
        EXPECT_EQ(d.replaced, c.wantReplaced) << c.name;
        EXPECT_EQ(!d.error.empty(), c.error) << c.name << ": " << d.error;
        for (uint32_t y = 0; y < d.rows; ++y) {
            const Bytes got(d.pixels.begin() + static_cast<std::ptrdiff_t>(y * image.stride()),
                            d.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * image.stride()));
            const auto it = c.replaced.find(y);
            EXPECT_TRUE(got == (it != c.replaced.end() ? it->second : row(y))) << c.name << ", row " << y;
        }
        if (c.wantReplaced > 0) {
            EXPECT_EQ(d.warnings.front().find("a damaged row replaced"), 0u) << c.name;
        }
    }
    // A Group 4 stream is not tolerant, whatever it says.
    CcittParams p = params_for(-1, {"", true}, image.width, image.height, false);
    p.damagedRowsBeforeError = 5;
    std::vector<Bits> g4 = g4_row_codes(image);
    g4[3] = noCode + g4[3];
    const Decoded d = decode(frame(g4, -1, {"", true}).data, p);
    EXPECT_EQ(d.rows, 3u);
    EXPECT_EQ(d.error, "CCITT data is damaged after 3 rows: a code that is no CCITT code at byte " +
                           std::to_string((frame(g4, -1, {"", true}).rowEnds[2] + kEol.size()) / 8));
}

// Sizes are refused before anything is allocated; with Rows 0 the pixel
// limit stops decoding after the rows within it.
TEST(CcittDecoder, ParametersAndLimitsAreCheckedBeforeDecoding)
{
    const Bilevel image = letters();
    const Bytes g4 = frame(g4_row_codes(image), -1, {""}).data;
    auto with = [](int64_t columns, int64_t rows, uint64_t maxBytes, uint64_t maxPixels) {
        CcittParams p;
        p.k = -1;
        p.columns = columns;
        p.rows = rows;
        p.maxBytes = maxBytes;
        p.maxPixels = maxPixels;
        return p;
    };
    constexpr uint64_t kGiB = uint64_t{1} << 30, kPixels = uint64_t{1} << 32;
    const struct {
        const char *name;
        CcittParams params;
        bool starts;
        uint32_t rows;
        const char *error;
    } cases[] = {
        {"no columns", with(0, 40, kGiB, kPixels), false, 0, "/Columns 0 is not a CCITT image width"},
        {"negative columns", with(-8, 40, kGiB, kPixels), false, 0, "/Columns -8 is not a CCITT image width"},
        {"negative rows", with(150, -1, kGiB, kPixels), false, 0, "/Rows -1 is not a CCITT image height"},
        {"rows past 32 bits", with(150, int64_t{1} << 33, kGiB, kPixels), false, 0,
         "/Rows 8589934592 is not a CCITT image height"},
        {"columns past 32 bits", with(int64_t{1} << 32, 0, kGiB, kPixels), false, 0,
         "/Columns 4294967296 is not a CCITT image width"},
        {"more pixels than allowed", with(150, 40, kGiB, 150 * 40 - 1), false, 0,
         "the 150 x 40 CCITT image has more than 5999 pixels"},
        {"a row past the bytes allowed", with(2000000000, 0, kGiB, kPixels), false, 0,
         "decoding CCITT rows of 2000000000 pixels takes 16000000032 bytes, above the limit of 1073741824"},
        {"the held bytes just allowed", with(150, 40, 2 * 154 * 4, kPixels), true, 40, ""},
        {"just past them", with(150, 40, 2 * 154 * 4 - 1, kPixels), false, 0,
         "decoding CCITT rows of 150 pixels takes 1232 bytes, above the limit of 1231"},
        {"Rows 0: decoding stops at the pixel limit", with(150, 0, kGiB, 150 * 12 + 149), true, 12,
         "the CCITT image has more than 1949 pixels"},
    };
    for (const auto &c : cases) {
        const Decoded d = decode(g4, c.params);
        EXPECT_EQ(d.started, c.starts) << c.name;
        EXPECT_EQ(d.rows, c.rows) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        if (d.started) {
            EXPECT_EQ(d.held, 2 * (uint64_t(c.params.columns) + 4) * 4) << c.name;
            EXPECT_TRUE(d.pixels == expected_rows(image, false, 0, d.rows)) << c.name;
        }
    }
}

TEST(CcittDecoder, ParametersComeFromDecodeParmsAsPdfReadersTakeThem)
{
    const struct {
        const char *name;
        const char *parms;
        int64_t k, rows, columns, damaged;
        bool align, blackIs1, endOfBlock, endOfLine;
    } cases[] = {
        {"absent", "null", 0, 0, 1728, 0, false, false, true, false},
        {"empty", "<< >>", 0, 0, 1728, 0, false, false, true, false},
        {"every entry",
         "<< /K -1 /Columns 134 /Rows 39 /BlackIs1 true /EndOfBlock false /EndOfLine true /EncodedByteAlign true "
         "/DamagedRowsBeforeError 3 >>",
         -1, 39, 134, 3, true, true, false, true},
        {"wrong types keep the defaults",
         "<< /K 1.5 /Columns (wide) /Rows 2.0 /BlackIs1 1 /EndOfBlock /false /EndOfLine [true] >>", 0, 0, 1728, 0,
         false, false, true, false},
        {"negative and huge integers pass on to the decoder", "<< /Columns -3 /Rows 99999999999 /K 7 >>", 7,
         99999999999, -3, 0, false, false, true, false},
    };
    for (const auto &c : cases) {
        const CcittParams p = ccitt_params(QPDFObjectHandle::parse(c.parms), 1234, 5678);
        EXPECT_EQ(p.k, c.k) << c.name;
        EXPECT_EQ(p.rows, c.rows) << c.name;
        EXPECT_EQ(p.columns, c.columns) << c.name;
        EXPECT_EQ(p.damagedRowsBeforeError, c.damaged) << c.name;
        EXPECT_EQ(p.encodedByteAlign, c.align) << c.name;
        EXPECT_EQ(p.blackIs1, c.blackIs1) << c.name;
        EXPECT_EQ(p.endOfBlock, c.endOfBlock) << c.name;
        EXPECT_EQ(p.endOfLine, c.endOfLine) << c.name;
        EXPECT_EQ(p.maxBytes, 1234u) << c.name;
        EXPECT_EQ(p.maxPixels, 5678u) << c.name;
    }
}

// ---- Peers ----

std::string capture(const std::string &command)
{
    std::string output;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// pdfimages' images in drawing order, with their object numbers.
std::vector<int> pdfimages_objects(const std::string &file)
{
    std::vector<int> objects;
    std::istringstream lines(capture("pdfimages -list '" + file + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (f.size() >= 11 && f[0].find_first_not_of("0123456789") == std::string::npos)
            objects.push_back(std::atoi(f[10].c_str()));
    }
    return objects;
}

// Pixels of a peer's PNG that disagree with the filter's output bits (a
// gray at or above 128 for a 1 bit; stencils come out inverted).
long png_differences(const std::string &png, const Bytes &ours, uint32_t width, uint32_t height, bool inverted,
                     std::string *note)
{
    Rgba8Image theirs;
    std::string error;
    if (!png_read_rgba8(png, &theirs, &error)) {
        *note = error;
        return -1;
    }
    if (theirs.width != width || theirs.height != height) {
        *note = std::to_string(theirs.width) + " x " + std::to_string(theirs.height);
        return -1;
    }
    const size_t stride = (width + 7) / 8;
    long differing = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const bool bit = (ours[y * stride + x / 8] >> (7 - x % 8)) & 1;
            const bool light = theirs.pixels[(uint64_t{y} * width + x) * 4] >= 128;
            differing += bit != (light != inverted);
        }
    return differing;
}

// libtiff's decoder over an in-memory TIFF around the data: Group 4, or
// Group 3 with an EOL before every row (its decoder looks for one), 2-D
// and byte-aligned as the parameters say.  Empty when it fails.
struct MemoryTiff {
    Bytes bytes;
    toff_t at = 0;
};

Bytes libtiff_decode(const Bytes &data, const CcittParams &p, uint32_t height)
{
    quiet_libtiff();
    const uint32_t width = static_cast<uint32_t>(p.columns);
    MemoryTiff m;
    auto put16 = [&](unsigned v) { m.bytes.push_back(uint8_t(v)); m.bytes.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    auto entry = [&](unsigned tag, unsigned type, uint32_t value) {
        put16(tag);
        put16(type);
        put32(1);
        if (type == TIFF_SHORT) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    const unsigned entries = 11;
    m.bytes = {'I', 'I', 42, 0};
    put32(8);
    put16(entries);
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, height);
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, p.k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE);
    entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 8 + 2 + entries * 12 + 4);
    entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
    entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height);
    entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, static_cast<uint32_t>(data.size()));
    entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, PLANARCONFIG_CONTIG);
    entry(TIFFTAG_GROUP3OPTIONS, TIFF_LONG,
          (p.k > 0 ? GROUP3OPT_2DENCODING : 0u) | (p.encodedByteAlign ? GROUP3OPT_FILLBITS : 0u));
    put32(0);
    m.bytes.insert(m.bytes.end(), data.begin(), data.end());
    auto read = [](thandle_t h, tdata_t buf, tmsize_t n) -> tmsize_t {
        MemoryTiff *t = static_cast<MemoryTiff *>(h);
        const size_t left = t->at < t->bytes.size() ? t->bytes.size() - static_cast<size_t>(t->at) : 0;
        const size_t k = std::min(static_cast<size_t>(n), left);
        std::memcpy(buf, t->bytes.data() + t->at, k);
        t->at += k;
        return static_cast<tmsize_t>(k);
    };
    auto write = [](thandle_t, tdata_t, tmsize_t) -> tmsize_t { return -1; };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        MemoryTiff *t = static_cast<MemoryTiff *>(h);
        t->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? t->at + off : t->bytes.size() + off;
        return t->at;
    };
    auto close = [](thandle_t) { return 0; };
    auto size = [](thandle_t h) -> toff_t { return static_cast<MemoryTiff *>(h)->bytes.size(); };
    auto map = [](thandle_t, tdata_t *, toff_t *) { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFF *t = TIFFClientOpen("memory", "rm", &m, read, write, seek, close, size, map, unmap);
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_FAXMODE, FAXMODE_NORTC | (p.encodedByteAlign && p.k < 0 ? FAXMODE_BYTEALIGN : 0));
    Bytes out, row((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
            out.clear();
            break;
        }
        for (uint8_t &b : row)
            b = static_cast<uint8_t>(p.blackIs1 ? b : ~b);   // libtiff's 1 is black
        // Its bits past the row's end are whatever its last run left; ours white.
        const unsigned spare = static_cast<unsigned>(row.size() * 8 - width);
        const uint8_t mask = static_cast<uint8_t>((1u << spare) - 1);
        row.back() = static_cast<uint8_t>(p.blackIs1 ? row.back() & ~mask : row.back() | mask);
        out.insert(out.end(), row.begin(), row.end());
    }
    TIFFClose(t);
    return out;
}

// The last /DecodeParms entry (CCITT ends its chain) and the data before it.
QPDFObjectHandle ccitt_parms(QPDFObjectHandle dict)
{
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray())
        parms =
            parms.getArrayNItems() > 0 ? parms.getArrayItem(parms.getArrayNItems() - 1) : QPDFObjectHandle::newNull();
    return parms;
}

Bytes ccitt_input(QPDF &pdf, QPDFObjectHandle image, const std::vector<std::string> &filters)
{
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    std::string data(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    if (filters.size() > 1) {
        QPDFObjectHandle filter = QPDFObjectHandle::newArray(), parms = QPDFObjectHandle::newArray();
        QPDFObjectHandle allParms = image.getDict().getKey("/DecodeParms");
        for (size_t i = 0; i + 1 < filters.size(); ++i) {
            filter.appendItem(QPDFObjectHandle::newName(filters[i]));
            parms.appendItem(allParms.isArray() ? allParms.getArrayItem(static_cast<int>(i))
                                                : QPDFObjectHandle::newNull());
        }
        QPDFObjectHandle front = QPDFObjectHandle::newStream(&pdf, "");
        front.replaceStreamData(data, filter, parms);
        const std::shared_ptr<Buffer> inner = front.getStreamData(qpdf_dl_generalized);
        data.assign(reinterpret_cast<const char *>(inner->getBuffer()), inner->getSize());
    }
    return Bytes(data.begin(), data.end());
}

class CcittPeers : public ToolTest {};

// The corpus's CCITT images (inline ones made objects, so that mutool
// extracts them too) against pdfimages and mutool, pixel for pixel, and
// libtiff's decoder where it decodes the data (Group 4, Group 3 with EOLs).
TEST_F(CcittPeers, CorpusImagesMatchPdfimagesMutoolAndLibtiff)
{
    if (!std::filesystem::exists(PDFI_CORPUS_DIR))
        GTEST_SKIP() << "corpus missing: " << PDFI_CORPUS_DIR;
    const bool pdfimages = have("pdfimages"), mutool = have("mutool");
    // Where a peer is known to differ: libtiff's Group 3 decoder, which
    // needs an EOL before each row (ccitt_EndOfBlock_false's K = 0 images
    // have none).  (pdfimages writes the inline stencil of
    // images_1bit_grayscale blank, "Bad two dim code", when it reads it
    // from the content stream; made an object, it decodes as ours.)
    const struct {
        const char *file;
        int images;
        std::set<int> libtiffFails;   // by the image's place in the file
    } files[] = {
        {"pdfjs-ccitt_EndOfBlock_false.pdf", 6, {2, 3}},
        {"pdfjs-images_1bit_grayscale.pdf", 3, {}},
        {"pdfjs-issue5747.pdf", 1, {}},
        {"govdocs-455746.pdf", 6, {}},
    };
    int compared = 0;
    for (const auto &f : files) {
        const std::string source = std::string(PDFI_CORPUS_DIR) + "/" + f.file;
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(source.c_str());
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages())
            page.externalizeInlineImages();
        const std::string file = path(std::string("made-") + f.file);
        {
            QPDFWriter writer(pdf, file.c_str());
            writer.setStreamDataMode(qpdf_s_preserve);
            writer.write();
        }
        QPDF made;
        made.setSuppressWarnings(true);
        made.processFile(file.c_str());
        const std::string out = path(std::string("peers-") + f.file);
        std::filesystem::create_directories(out);
        if (pdfimages)
            capture("pdfimages -png '" + file + "' '" + out + "/pi' 2>&1");
        if (mutool)
            capture("cd '" + out + "' && mutool extract '" + file + "' 2>&1");
        const std::vector<int> order = pdfimages_objects(file);
        int index = 0;
        for (QPDFObjectHandle object : made.getAllObjects()) {
            QPDFObjectHandle dict = object.isStream() ? object.getDict() : QPDFObjectHandle::newNull();
            if (!object.isStream() || !dict.getKey("/Subtype").isNameAndEquals("/Image"))
                continue;
            const std::vector<std::string> filters = filter_names(dict);
            if (filters.empty() || (filters.back() != "/CCITTFaxDecode" && filters.back() != "/CCF"))
                continue;
            const int place = index++;
            const std::string where = std::string(f.file) + " " + object.unparse();
            const Bytes data = ccitt_input(made, object, filters);
            const CcittParams params = ccitt_params(ccitt_parms(dict), uint64_t{1} << 30, uint64_t{1} << 32);
            const Decoded ours = decode(data, params);
            long long width = 0, height = 0;
            dict.getKey("/Width").getValueAsInt(width);
            dict.getKey("/Height").getValueAsInt(height);
            EXPECT_EQ(ours.error, "") << where;
            EXPECT_EQ(ours.rows, static_cast<uint32_t>(height)) << where;
            const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
            std::printf("%s: K %lld, %u x %u%s, %zu bytes\n", where.c_str(), static_cast<long long>(params.k),
                        static_cast<unsigned>(width), ours.rows, stencil ? ", stencil" : "", data.size());
            std::string note;
            if (pdfimages) {
                const auto it = std::find(order.begin(), order.end(), object.getObjectID());
                ASSERT_NE(it, order.end()) << where;
                char name[32];
                std::snprintf(name, sizeof name, "/pi-%03d.png", static_cast<int>(it - order.begin()));
                const long d =
                    png_differences(out + name, ours.pixels, static_cast<uint32_t>(width), ours.rows, stencil, &note);
                std::printf("  pdfimages: %ld pixels differ %s\n", d, note.c_str());
                EXPECT_EQ(d, 0) << where;
            }
            if (mutool) {
                char name[32];
                std::snprintf(name, sizeof name, "/image-%04d.png", object.getObjectID());
                const long d =
                    png_differences(out + name, ours.pixels, static_cast<uint32_t>(width), ours.rows, stencil, &note);
                std::printf("  mutool: %ld pixels differ %s\n", d, note.c_str());
                EXPECT_EQ(d, 0) << where;
            }
            const Bytes theirs = libtiff_decode(data, params, ours.rows);
            std::printf("  libtiff: %s\n", theirs.empty() ? "fails" : theirs == ours.pixels ? "the same" : "differs");
            if (f.libtiffFails.count(place)) {
                EXPECT_TRUE(theirs != ours.pixels) << where;
            } else {
                EXPECT_TRUE(theirs == ours.pixels) << where;
            }
            ++compared;
        }
        EXPECT_EQ(index, f.images) << f.file;
    }
    EXPECT_EQ(compared, 16);
}

// Our framings in a PDF of our own against pdfimages and mutool: the
// peers decode what PDF defines, but each framing that one of them takes
// otherwise is listed with the reason.
TEST_F(CcittPeers, FramingsMatchPdfimagesAndMutool)
{
    const bool pdfimages = have("pdfimages"), mutool = have("mutool");
    if (!pdfimages && !mutool)
        GTEST_SKIP() << "neither pdfimages (poppler-utils) nor mutool (mupdf-tools) is installed";
    const Bilevel image = letters();
    struct Made {
        std::string name;
        Bytes pixels;
    };
    std::vector<Made> made;
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;
    for (const Mode &mode : kModes) {
        const std::vector<Bits> rows = row_codes(image, mode.k);
        for (const Framing &f : kFramings) {
            struct Variant {
                const char *name;
                bool rowsGiven, blackIs1, endOfLine;
            };
            std::vector<Variant> variants = {{"", true, false, f.eol}, {", Rows 0, BlackIs1", false, true, f.eol}};
            if (f.eol && f.align)
                variants.push_back({", EOLs not promised", true, false, false});
            for (const Variant &v : variants) {
                const std::string name = std::string(mode.name) + ", " + f.name + v.name;
                const Bytes data = frame(rows, mode.k, f).data;
                CcittParams params = params_for(mode.k, f, image.width, v.rowsGiven ? image.height : 0, v.blackIs1);
                params.endOfLine = v.endOfLine;
                const Decoded d = decode(data, params);
                ASSERT_TRUE(d.pixels == expected_rows(image, v.blackIs1)) << name;
                made.push_back({name, d.pixels});
                const std::string parms =
                    "/K " + std::to_string(mode.k) + " /Columns 150" + (v.rowsGiven ? " /Rows 40" : "") +
                    (f.align ? " /EncodedByteAlign true" : "") + (v.endOfLine ? " /EndOfLine true" : "") +
                    (v.blackIs1 ? " /BlackIs1 true" : "");
                images.push_back(pdf.image("<< /Width 150 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                           "/Filter /CCITTFaxDecode /DecodeParms << " + parms + " >> >>",
                                           data, false));
            }
        }
    }
    pdf.page(images);
    const std::string file = write_pdf(pdf, "framings.pdf");
    const std::vector<int> order = pdfimages_objects(file);
    if (pdfimages)
        capture("pdfimages -png '" + file + "' '" + path("pi") + "' 2>&1");
    if (mutool)
        capture("cd '" + path("") + "' && mutool extract '" + file + "' 2>&1");
    // With EncodedByteAlign MuPDF looks for EOLs that end on a byte when
    // EndOfLine is true, and aligns past them otherwise: an EOL that starts
    // on a byte loses its first bits in the one case, an EOL that ends on
    // one is not found in the other.
    const std::set<std::string> mutoolDiffers = [] {
        std::set<std::string> s;
        for (const Mode &mode : kModes) {
            for (const char *f : {"EOLs starting on bytes", "EOLs starting on bytes, end marker"})
                for (const char *v : {"", ", Rows 0, BlackIs1"})
                    s.insert(std::string(mode.name) + ", " + f + v);
            for (const char *f : {"EOLs ending on bytes", "EOLs ending on bytes, end marker"})
                s.insert(std::string(mode.name) + ", " + f + ", EOLs not promised");
        }
        return s;
    }();
    const std::set<std::string> pdfimagesDiffers;
    ASSERT_EQ(order.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        std::string note;
        if (pdfimages) {
            char name[32];
            std::snprintf(name, sizeof name, "pi-%03zu.png", i);
            const long d = png_differences(path(name), made[i].pixels, 150, 40, false, &note);
            EXPECT_EQ(d != 0, pdfimagesDiffers.count(made[i].name) != 0)
                << "pdfimages, " << made[i].name << ": " << d << " " << note;
        }
        if (mutool) {
            char name[32];
            std::snprintf(name, sizeof name, "image-%04d.png", order[i]);
            const long d = png_differences(path(name), made[i].pixels, 150, 40, false, &note);
            EXPECT_EQ(d != 0, mutoolDiffers.count(made[i].name) != 0)
                << "mutool, " << made[i].name << ": " << d << " " << note;
        }
    }
}

} // namespace
