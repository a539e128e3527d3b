// The row decoder on Flate data: the rows inflated before a cut or a fault
// come back, PNG and TIFF predictors undone the way qpdf undoes them on
// whole data.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoded_stream.h"
#include "row_decoder.h"

namespace {

struct RowsBack {
    std::vector<uint8_t> bytes;   // the rows' real bytes, without zero padding
    std::string error;
    std::vector<std::string> warnings;
};

// The rows of a stream's data, rowBytes each, as the tool decodes them.
RowsBack decode_rows(QPDFObjectHandle stream, uint64_t rowBytes, uint32_t rows, bool inMemory = false)
{
    RowsBack back;
    EncodedData data;
    std::string error;
    EXPECT_TRUE(read_encoded(stream, inMemory, &data, &error)) << error;
    StreamRowDecoder decoder(data, rowBytes, rows);
    std::vector<uint8_t> row(static_cast<std::size_t>(rowBytes));
    while (decoder.next_row(row.data()))
        back.bytes.insert(back.bytes.end(), row.begin(), row.end());
    decoder.finish();
    back.bytes.resize(static_cast<std::size_t>(decoder.bytes_done()));
    back.error = decoder.error();
    back.warnings = decoder.warnings();
    return back;
}

// A stream holding these raw bytes under /FlateDecode with these decode
// parameters, its data in memory.
QPDFObjectHandle raw_stream(QPDF &pdf, const std::string &raw, const std::string &parms)
{
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceStreamData(raw, QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::parse("<< " + parms + " >>"));
    return stream;
}

std::string deflate_bytes(const std::vector<uint8_t> &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(StreamData, CutFlateDataKeepsTheWholeRowsBeforeTheCut)
{
    // 40 rows of 30 bytes (10 RGB pixels) of varied bytes, each behind the
    // PNG tag 0 (no prediction); the tags themselves are the next test's.
    const std::size_t rows = 40, rowBytes = 30;
    std::vector<uint8_t> plain, predicted;
    uint32_t noise = 7;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> row(rowBytes);
        for (auto &b : row) {
            noise = noise * 1103515245u + 12345u;
            b = static_cast<uint8_t>(noise >> 24);
        }
        predicted.push_back(0);
        predicted.insert(predicted.end(), row.begin(), row.end());
        plain.insert(plain.end(), row.begin(), row.end());
    }
    const std::string deflated = deflate_bytes(predicted);
    // The rows are noise, so the deflated data is about as long as the rows
    // and half of it holds about half of them (20); the inflater may still
    // hold back the last few bytes it decoded, so 18 at least.
    const struct { const char *name; std::size_t keep; bool complete; std::size_t rows; } cases[] = {
        {"whole", deflated.size(), true, rows},
        {"half", deflated.size() / 2, false, rows / 2 - 2},
        {"nothing", 0, false, 0},
    };
    for (const auto &c : cases) {
        QPDF pdf;
        pdf.emptyPDF();
        const RowsBack back = decode_rows(
            raw_stream(pdf, deflated.substr(0, c.keep), "/Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 10"),
            rowBytes, static_cast<uint32_t>(rows));
        // Data cut short decodes with a complaint, not a fault.
        EXPECT_EQ(back.error, "") << c.name;
        if (c.keep != 0) {
            EXPECT_EQ(back.warnings.empty(), c.complete) << c.name;
        }
        EXPECT_LE(back.bytes.size(), plain.size()) << c.name;
        EXPECT_GE(back.bytes.size() / rowBytes, c.rows) << c.name;
        // Whole rows, and the partial one a cut leaves comes padded: only
        // the rows before it are the plain rows.
        const std::size_t whole = back.bytes.size() / rowBytes * rowBytes;
        const std::size_t real = c.complete || whole == 0 ? whole : whole - rowBytes;
        EXPECT_TRUE(std::equal(back.bytes.begin(), back.bytes.begin() + static_cast<std::ptrdiff_t>(real),
                               plain.begin()))
            << c.name;
    }
}

TEST(StreamData, PngPredictorsAreUndone)
{
    // One 3-byte-per-pixel row of 4 pixels under each tag, on top of a
    // known previous row.
    const std::vector<uint8_t> previous = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const std::vector<uint8_t> row = {1, 2, 3, 200, 100, 50, 7, 7, 7, 255, 0, 128};
    auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (uint8_t tag = 0; tag <= 4; ++tag) {
        std::vector<uint8_t> data = {0};
        data.insert(data.end(), previous.begin(), previous.end());
        data.push_back(tag);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = previous[i], c = i >= 3 ? previous[i - 3] : 0;
            const int predictor = tag == 1 ? a : tag == 2 ? b : tag == 3 ? (a + b) / 2 : tag == 4 ? paeth(a, b, c) : 0;
            data.push_back(static_cast<uint8_t>(row[i] - predictor));
        }
        QPDF pdf;
        pdf.emptyPDF();
        const RowsBack back = decode_rows(raw_stream(pdf, deflate_bytes(data), "/Predictor 12 /Colors 3 /Columns 4"),
                                          12, 2);
        ASSERT_EQ(back.bytes.size(), 24u) << int{tag};
        EXPECT_EQ(back.error, "");
        EXPECT_TRUE(back.warnings.empty());
        EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin() + 12, back.bytes.end()), row) << "tag " << int{tag};
    }
}

// --- predictors against qpdf ------------------------------------------------

struct Geometry {
    int colors, bitsPerComponent, columns;
};

// Colours and depths whose pixels are below, at and above one byte, and
// widths of one pixel, a few, and more than a byte's worth of small ones.
std::vector<Geometry> geometries()
{
    std::vector<Geometry> all;
    for (int colors : {1, 2, 3, 4})
        for (int bits : {1, 2, 4, 8, 16})
            for (int columns : {1, 3, 17})
                all.push_back({colors, bits, columns});
    return all;
}

std::string describe(const Geometry &g)
{
    return "/Colors " + std::to_string(g.colors) + " /BitsPerComponent " + std::to_string(g.bitsPerComponent) +
           " /Columns " + std::to_string(g.columns);
}

std::size_t row_bytes(const Geometry &g)
{
    return (static_cast<std::size_t>(g.colors * g.bitsPerComponent * g.columns) + 7) / 8;
}

std::vector<uint8_t> noise_bytes(std::size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// PNG-filters each row of plain with the tag tags[r % tags.size()].
std::vector<uint8_t> png_encode(const std::vector<uint8_t> &plain, std::size_t rowBytes, std::size_t bpp,
                                const std::vector<uint8_t> &tags)
{
    std::vector<uint8_t> out;
    const std::vector<uint8_t> zeros(rowBytes, 0);
    for (std::size_t r = 0; r * rowBytes < plain.size(); ++r) {
        const uint8_t *row = &plain[r * rowBytes];
        const uint8_t *up = r == 0 ? zeros.data() : row - rowBytes;
        const uint8_t tag = tags[r % tags.size()];
        out.push_back(tag);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            const int predicted = tag == 1 ? a : tag == 2 ? b : tag == 3 ? (a + b) / 2 : tag == 4 ? paeth(a, b, c) : 0;
            out.push_back(static_cast<uint8_t>(row[i] - predicted));
        }
    }
    return out;
}

// Sample j of a row at 1, 2, 4, 8 or 16 bits (16 big-endian).
uint32_t sample_at(const uint8_t *row, std::size_t j, int bits)
{
    if (bits == 16)
        return uint32_t{row[2 * j]} << 8 | row[2 * j + 1];
    const std::size_t bit = j * static_cast<std::size_t>(bits);
    return (uint32_t{row[bit / 8]} >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
}

void set_sample(uint8_t *row, std::size_t j, int bits, uint32_t value)
{
    if (bits == 16) {
        row[2 * j] = static_cast<uint8_t>(value >> 8);
        row[2 * j + 1] = static_cast<uint8_t>(value);
        return;
    }
    const std::size_t bit = j * static_cast<std::size_t>(bits);
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// TIFF predictor 2: each sample less the same component of the pixel
// before it, modulo the sample range.
std::vector<uint8_t> tiff_encode(const std::vector<uint8_t> &plain, const Geometry &g)
{
    const std::size_t rowBytes = row_bytes(g);
    std::vector<uint8_t> out(plain.size(), 0);
    const uint32_t mask = g.bitsPerComponent == 16 ? 0xFFFFu : (1u << g.bitsPerComponent) - 1;
    const auto colors = static_cast<std::size_t>(g.colors);
    for (std::size_t at = 0; at < plain.size(); at += rowBytes)
        for (std::size_t j = 0; j < colors * static_cast<std::size_t>(g.columns); ++j) {
            const uint32_t left = j >= colors ? sample_at(&plain[at], j - colors, g.bitsPerComponent) : 0;
            set_sample(&out[at], j, g.bitsPerComponent, (sample_at(&plain[at], j, g.bitsPerComponent) - left) & mask);
        }
    return out;
}

// zlib data of the first `keep` bytes of data, flushed to a byte boundary,
// then a block of the reserved type: inflating it gives those bytes and
// then fails, as qpdf's decoder does.
std::string deflate_then_break(const std::vector<uint8_t> &data, std::size_t keep)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(keep)) + 16, '\0');
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(keep);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out + '\x07'; // final block, type 3
}

// A Flate stream of this data with these decode parameters.
QPDFObjectHandle flate_stream(QPDF &pdf, const std::string &deflated, const std::string &parms)
{
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceStreamData(deflated, QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::parse("<< " + parms + " >>"));
    return stream;
}

std::vector<uint8_t> qpdf_decode(QPDFObjectHandle stream)
{
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::vector<uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize());
}

bool starts_with(const std::vector<uint8_t> &whole, const std::vector<uint8_t> &part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(StreamData, PngPredictorUndoMatchesQpdf)
{
    // Each /Predictor with its own tag on every row, and with the tags
    // mixed (the row tags decide, whatever the number says); the mix puts
    // every tag after every other and on the first row.
    const std::vector<uint8_t> mixed = {2, 4, 1, 3, 0, 4, 2, 3, 1, 0, 3, 4, 0, 2, 1, 4};
    struct Kind { int predictor; std::vector<uint8_t> tags; };
    std::vector<Kind> kinds;
    for (int predictor = 10; predictor <= 15; ++predictor) {
        if (predictor < 15)
            kinds.push_back({predictor, {static_cast<uint8_t>(predictor - 10)}});
        kinds.push_back({predictor, mixed});
    }
    const std::size_t rows = mixed.size() + 1, keptRows = rows / 2;
    uint32_t seed = 1;
    for (const Geometry &g : geometries()) {
        const std::size_t rowBytes = row_bytes(g);
        const std::size_t bpp = (static_cast<std::size_t>(g.colors * g.bitsPerComponent) + 7) / 8;
        const std::vector<uint8_t> plain = noise_bytes(rows * rowBytes, seed++);
        for (const Kind &kind : kinds) {
            SCOPED_TRACE("/Predictor " + std::to_string(kind.predictor) + " " + describe(g) +
                         (kind.tags.size() > 1 ? ", tags mixed" : ", one tag"));
            const std::vector<uint8_t> filtered = png_encode(plain, rowBytes, bpp, kind.tags);
            const std::string deflated = deflate_bytes(filtered);
            const std::string parms = "/Predictor " + std::to_string(kind.predictor) + " " + describe(g);
            QPDF pdf;
            pdf.emptyPDF();
            const std::vector<uint8_t> theirs = qpdf_decode(flate_stream(pdf, deflated, parms));
            ASSERT_EQ(theirs, plain) << "qpdf does not read back what the test encoded";
            const RowsBack ours = decode_rows(flate_stream(pdf, deflated, parms), rowBytes, static_cast<uint32_t>(rows));
            EXPECT_EQ(ours.error, "");
            EXPECT_EQ(ours.bytes, theirs);

            // The same rows failing after the first half: qpdf gives up, the
            // tool brings back at least the rows before the fault.
            const RowsBack damaged = decode_rows(
                flate_stream(pdf, deflate_then_break(filtered, keptRows * (rowBytes + 1)), parms), rowBytes,
                static_cast<uint32_t>(rows), true);
            EXPECT_EQ(damaged.error, "stream inflate: inflate: data: invalid block type");
            EXPECT_GE(damaged.bytes.size(), keptRows * rowBytes);
            EXPECT_TRUE(starts_with(theirs, damaged.bytes)) << damaged.bytes.size() << " bytes back";
        }
    }
}

TEST(StreamData, TiffPredictorIsUndoneAsQpdfUndoesItAndNeverPassedOnPredicted)
{
    // TIFF predictor 2 data decodes as qpdf decodes it; when it fails
    // partway the tool must not pass the still-predicted bytes off as
    // samples.
    const std::size_t rows = 6, keptRows = 3;
    uint32_t seed = 99;
    for (const Geometry &g : geometries()) {
        SCOPED_TRACE("/Predictor 2 " + describe(g));
        const std::size_t rowBytes = row_bytes(g);
        const std::vector<uint8_t> noise = noise_bytes(rows * rowBytes, seed++);
        // Samples from the noise; the bits past the last sample of a row
        // stay 0, as a decoder writes them.
        std::vector<uint8_t> plain(noise.size(), 0);
        const std::size_t samples = static_cast<std::size_t>(g.colors * g.columns);
        for (std::size_t at = 0; at < plain.size(); at += rowBytes)
            for (std::size_t j = 0; j < samples; ++j)
                set_sample(&plain[at], j, g.bitsPerComponent, sample_at(&noise[at], j, g.bitsPerComponent));
        const std::vector<uint8_t> predicted = tiff_encode(plain, g);
        const std::string parms = "/Predictor 2 " + describe(g);

        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle whole = flate_stream(pdf, deflate_bytes(predicted), parms);
        ASSERT_EQ(qpdf_decode(whole), plain) << "qpdf does not read back what the test encoded";
        const RowsBack decoded = decode_rows(whole, rowBytes, static_cast<uint32_t>(rows));
        EXPECT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.bytes, plain);

        const RowsBack damaged =
            decode_rows(flate_stream(pdf, deflate_then_break(predicted, keptRows * rowBytes), parms), rowBytes,
                        static_cast<uint32_t>(rows), true);
        EXPECT_NE(damaged.error, "");
        EXPECT_GE(damaged.bytes.size(), (keptRows - 1) * rowBytes);
        EXPECT_TRUE(starts_with(plain, damaged.bytes)) << damaged.bytes.size() << " bytes back, not the samples";
    }
}

} // namespace
