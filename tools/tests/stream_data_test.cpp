// Salvage of Flate data that ends early: the rows inflated before the cut
// come back, PNG predictors undone.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "stream_data.h"

namespace {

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
        bool complete = true;
        const std::vector<uint8_t> out =
            inflate_salvage(deflated.substr(0, c.keep), plain.size(), 15, 3, 8, 10, &complete);
        EXPECT_EQ(complete, c.complete) << c.name;
        EXPECT_EQ(out.size() % rowBytes, 0u) << c.name;
        EXPECT_LE(out.size(), plain.size()) << c.name;
        EXPECT_GE(out.size() / rowBytes, c.rows) << c.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin())) << c.name;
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
        bool complete = false;
        const std::vector<uint8_t> out = inflate_salvage(deflate_bytes(data), 24, 12, 3, 8, 4, &complete);
        ASSERT_EQ(out.size(), 24u) << int{tag};
        EXPECT_TRUE(complete);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.end()), row) << "tag " << int{tag};
    }
}

} // namespace
