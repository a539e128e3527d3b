// The fast colour kernels against the exported converters, pixel by pixel,
// over every input they can take, at every dispatch level this machine
// runs.  The module's objects are linked in, so the kernels and the table
// builders are called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "simd/dispatch.h"
#include "simd/fast_lines.h"
#include "pdfi_steps.h"
#include "tests/host_records.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// SSE2 is taken for granted and AVX2 added only where the machine has it, since running that
// kernel elsewhere would stop on an illegal instruction. kDispatchReference is left out because
// the kernels are compared with the converters themselves.
std::vector<uint32_t> fast_levels()
{
    std::vector<uint32_t> levels{kDispatchSse2};
    if (dispatch_machine_level() >= kDispatchAvx2)
        levels.push_back(kDispatchAvx2);
    return levels;
}

std::string level_name(uint32_t level)
{
    return level == kDispatchAvx2 ? "AVX2" : "SSE2";
}

// The 2^24 three-byte inputs, as one line; the sanitizer build takes every
// 61st pixel of it (the full set takes minutes there) and the others all.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kTripleStride = 13;
#else
constexpr uint32_t kTripleStride = 1;
#endif

std::vector<uint8_t> every_triple()
{
    std::vector<uint8_t> line;
    // The + 1 covers the remainder of the division: with a stride of 13, 16777216 / 13 rounds down
    // to 1290555, but the loop, starting at 0, takes 1290556 pixels.
    line.reserve(3 * ((UINT32_C(1) << 24) / kTripleStride + 1));
    for (uint32_t v = 0; v < (UINT32_C(1) << 24); v += kTripleStride) {
        line.push_back(static_cast<uint8_t>(v >> 16));
        line.push_back(static_cast<uint8_t>(v >> 8));
        line.push_back(static_cast<uint8_t>(v));
    }
    return line;
}

using ConvertFn = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);

// Runs the exported converter on each pixel to get the wanted line. The length of in must be a
// multiple of 3, or the last call would reach past both buffers; an empty line gives an empty
// result.
std::vector<uint8_t> reference_triples(ConvertFn convert, const std::vector<uint8_t> &in,
                                       const CalibrationInfo &cal, int32_t max)
{
    std::vector<uint8_t> out(in.size());
    for (std::size_t p = 0; p < in.size(); p += 3)
        convert(&in[p], &out[p], &cal, max, nullptr);
    return out;
}

// The first pixel where two lines differ, for the failure message.
std::string first_difference(const std::vector<uint8_t> &want, const std::vector<uint8_t> &got,
                             const std::vector<uint8_t> &in, std::size_t inBytes, std::size_t outBytes)
{
    // got must be at least as long as want, as want.size() alone bounds the walk. Input and output
    // sizes are separate because a CMYK pixel has 4 bytes in and 3 out.
    for (std::size_t p = 0; p * outBytes < want.size(); ++p) {
        if (std::memcmp(&want[p * outBytes], &got[p * outBytes], outBytes) != 0) {
            std::string s = "pixel " + std::to_string(p) + " in";
            for (std::size_t i = 0; i < inBytes; ++i)
                s += " " + std::to_string(in[p * inBytes + i]);
            s += ": want";
            for (std::size_t i = 0; i < outBytes; ++i)
                s += " " + std::to_string(want[p * outBytes + i]);
            s += ", got";
            for (std::size_t i = 0; i < outBytes; ++i)
                s += " " + std::to_string(got[p * outBytes + i]);
            return s;
        }
    }
    return "same";
}

// Line lengths that leave every kernel a different tail.
const std::size_t kTailLengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 13, 17, 31, 33, 63, 65, 101};

} // namespace

TEST(FastCmyk, EveryValueAndBlackAtEveryLevel)
{
    // Pixel i carries v = i mod 256 in cyan and k = i / 256 in black, and
    // other values beside them, so every (v, k) pair is converted.
    std::vector<uint8_t> in(4 * 65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        in[4 * i] = static_cast<uint8_t>(i);
        in[4 * i + 1] = static_cast<uint8_t>(255 - (i & 255));
        in[4 * i + 2] = static_cast<uint8_t>((i * 7) ^ 0x5A);
        in[4 * i + 3] = static_cast<uint8_t>(i >> 8);
    }
    std::vector<uint8_t> want(3 * 65536);
    for (uint32_t i = 0; i < 65536; ++i)
        CMYK2RGB(&in[4 * i], &want[3 * i], 255, nullptr);
    for (uint32_t level : fast_levels()) {
        std::vector<uint8_t> got(want.size());
        cmyk_line(level, in.data(), got.data(), 65536);
        EXPECT_EQ(want, got) << level_name(level) << ": " << first_difference(want, got, in, 4, 3);
        // Short lines, each in a buffer of its own size so that a write
        // beyond it shows up under the sanitizers.
        for (std::size_t n : kTailLengths) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[3 * n + 1]);
            // Starts at pixel 1000, which has v = 232 and k = 3, so that even a line of one pixel
            // has ink in it; the result is compared with the same place in want.
            cmyk_line(level, in.data() + 4 * 1000, out.get(), n);
            EXPECT_EQ(0, std::memcmp(out.get(), &want[3 * 1000], 3 * n)) << level_name(level) << " n " << n;
        }
    }
}

// The maximum is fixed at 255, as build_decode_table takes none. Pairs that go out of range or are
// not finite are included, because the table has to repeat what DecodeByte makes of them too.
TEST(FastByteTables, DecodeTableIsDecodeByteOfEveryByte)
{
    const struct { const char *name; double dmin, dmax; } pairs[] = {
        {"identity", 0, 1},     {"inverted", 1, 0},        {"flat", 0.5, 0.5},
        {"over range", 0, 100}, {"wide", -1, 2},           {"narrow", 0.2, 0.8},
        {"nan", kNaN, 1},       {"infinite", 0, kInf},     {"negative", -3, -1},
    };
    for (const auto &pair : pairs) {
        uint8_t table[256];
        build_decode_table(pair.dmin, pair.dmax, table);
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t byte = static_cast<uint8_t>(v);
            ASSERT_EQ(DecodeByte(&byte, pair.dmin, pair.dmax, 255), table[v]) << pair.name << " byte " << v;
        }
    }
}

// The table has an entry for every byte even at max 15 or 0, so samples above the maximum must
// match the converter as well.
TEST(FastByteTables, CalGrayTableIsCalG2RGBOfEveryByte)
{
    const struct { const char *name; double white, gamma; int32_t max; } cases[] = {
        {"gamma 2.2", 0.9505, 2.2, 255}, {"gamma 1", 0.9505, 1.0, 255}, {"gamma 0", 0.9505, 0.0, 255},
        {"negative", 0.9642, -1.0, 255}, {"reciprocal", 0.9642, -2.2, 255}, {"nan", 0.9505, kNaN, 255},
        {"white above 1", 1.0985, 1.8, 255}, {"max 15", 0.9505, 2.2, 15}, {"max 0", 0.9505, 2.2, 0},
    };
    for (const auto &c : cases) {
        CalibrationInfo cal = calibration(c.white, 1.0, 1.089);
        cal.gamma[0] = c.gamma;
        uint8_t table[256];
        build_cal_gray_table(&cal, c.max, table);
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t byte = static_cast<uint8_t>(v);
            uint8_t want = 0;
            CalG2RGB(&byte, &want, &cal, c.max, nullptr);
            ASSERT_EQ(want, table[v]) << c.name << " byte " << v;
        }
    }
}

TEST(FastByteTables, LineWalksAtEveryLevel)
{
    uint8_t table[256];
    // 151 is odd, so v * 151 takes 256 different values modulo 256, and the XOR keeps them
    // different. A lookup at a wrong index therefore cannot give the right byte by chance.
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = static_cast<uint8_t>((v * 151u) ^ 0x3Cu); // every entry differs
    std::vector<uint8_t> in(256 * 5 + 17);
    // 37 is odd, so each run of 256 positions holds every byte once, and i >> 8 shifts the values
    // from one run to the next: position 0 holds 0, position 256 holds 1.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
    for (uint32_t level : fast_levels()) {
        // 31, 32 and 33 lie around the 32 bytes of an AVX2 register, and the full 1297 bytes leave
        // a tail of 17 after such steps.
        for (std::size_t n : {in.size(), std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{0}}) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[n + 1]);
            byte_table_line(level, table, in.data(), out.get(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(table[in[i]], out[i]) << level_name(level) << " byte " << i << " of " << n;
        }
        // In place, as the Decode step runs.
        std::vector<uint8_t> line = in;
        // Input and output are the same memory, so a kernel that read a byte again after writing
        // it would look it up twice; in stays unchanged for the comparison.
        byte_table_line(level, table, line.data(), line.data(), line.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(table[in[i]], line[i]) << level_name(level) << " in place, byte " << i;
    }
    // Several tables by component, part-pixels at the end included.
    uint8_t tables[4][256];
    // The tables differ by 64 at each byte, so a lookup in the wrong component's table shows: byte
    // 0 becomes 1, 65, 129 or 193.
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            tables[k][v] = static_cast<uint8_t>(v + 64 * k + 1);
    for (uint32_t n = 1; n <= 4; ++n) {
        std::vector<uint8_t> line = in;
        byte_tables_line(tables, n, line.data(), line.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(tables[i % n][in[i]], line[i]) << n << " components, byte " << i;
    }
}

namespace {

// The name is more than a label: the form test lets a case go without a form only if its name
// begins with "random".
struct GrayCase {
    std::string name;
    double white, gamma;
    int32_t max;
};

// The named calibrations, each gamma beside each white point's X, then
// pseudo-random ones over counts 1 and 2 and a wide range of X.
std::vector<GrayCase> gray_form_cases()
{
    std::vector<GrayCase> cases;
    for (double gamma : {0.6, 1.0, 1.2, 1.8, 2.2, 2.45})
        for (double white : {0.9505, 0.9642, 1.0, 1.0985, 1.5})
            cases.push_back({"gamma " + std::to_string(gamma) + " X " + std::to_string(white), white, gamma, 255});
    uint32_t x = 12345;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Dividing by 2^32 gives a value between 0 and 1, so the gammas below lie between 0.51 and
        // 2.49 and the white points between 0.05 and 3.05.
        return x / 4294967296.0;
    };
    for (int i = 0; i < 400; ++i) {
        const double gamma = 0.51 + 1.98 * next();
        const double white = 0.05 + 3.0 * next();
        cases.push_back({"random " + std::to_string(i), white, gamma, 255});
    }
    cases.push_back({"max 15, gamma 1", 0.9505, 1.0, 15});
    cases.push_back({"max 15, gamma 2.2", 0.9505, 2.2, 15});
    return cases;
}

// A calibration's table, and its form where it has one.
struct GrayTable {
    CalibrationInfo cal;
    uint8_t table[256];
    CalGrayForm form;
    bool found;
};

// The table has to be built first, as find_cal_gray_form takes it as an input. Where found is
// false the form is not to be used; the table and the calibration still are.
GrayTable gray_table(double white, double gamma, int32_t max)
{
    GrayTable t{};
    t.cal = calibration(white, 1.0, 1.089);
    t.cal.gamma[0] = gamma;
    build_cal_gray_table(&t.cal, max, t.table);
    t.found = find_cal_gray_form(&t.cal, max, t.table, &t.form);
    return t;
}

} // namespace

TEST(FastCalGray, FormGivesTheTableForEveryByteAtEveryLevel)
{
    // Every byte, in an order that puts each beside many others, long
    // enough for several vector steps and a tail.
    std::vector<uint8_t> in(256 * 3 + 29);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
    // Counted so that the test cannot pass by finding nothing: of 30 named, 400 random and 2 max
    // 15 cases, 432 in all, more than 324 must have a form.
    uint32_t found = 0;
    uint32_t patched = 0;
    const std::vector<GrayCase> cases = gray_form_cases();
    for (const GrayCase &c : cases) {
        const GrayTable t = gray_table(c.white, c.gamma, c.max);
        const CalGrayForm &form = t.form;
        // rfind from position 0 matches only at the start of the name: it gives 0 for a random
        // case, which is then skipped, and npos for a named one, which fails.
        if (!t.found) {
            // Every named calibration has a form.
            EXPECT_EQ(0u, c.name.rfind("random", 0)) << c.name;
            continue;
        }
        ++found;
        patched += form.patches != 0 ? 1u : 0u;
        ASSERT_LE(form.patches, kCalGrayPatches) << c.name;
        for (uint32_t level : fast_levels()) {
            for (std::size_t n : {in.size(), std::size_t{256 * 3}, std::size_t{47}, std::size_t{15},
                                  std::size_t{1}, std::size_t{0}}) {
                std::unique_ptr<uint8_t[]> out(new uint8_t[n + 1]);
                cal_gray_line(level, form, t.table, in.data(), out.get(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    uint8_t want = 0;
                    // The wanted byte comes from the converter itself, not from the table, so an
                    // error shared by the table and the form still shows.
                    CalG2RGB(&in[i], &want, &t.cal, c.max, nullptr);
                    ASSERT_EQ(want, out[i]) << c.name << ", " << level_name(level) << ", byte " << int{in[i]}
                                            << " of " << n << ", " << form.patches << " patches";
                }
            }
        }
    }
    // The random calibrations find forms too, some of them with patches.
    EXPECT_GT(found, cases.size() * 3 / 4);
    // Without a patched form among the cases, the kernels' patches would go untested.
    EXPECT_GT(patched, 0u);
}

// A form found for one of these would let cal_gray_line run where it has to stay out. The
// whole-image tests show the other side: gamma 0 and gamma 3 are planned there as CalGray, not as
// CalGrayForm.
TEST(FastCalGray, NoFormWhereTheProductCannotHold)
{
    const struct { const char *name; double white, gamma; int32_t max; } cases[] = {
        {"gamma 0", 0.9505, 0.0, 255},      {"gamma 3", 0.9505, 3.0, 255},
        {"negative gamma", 0.9505, -1.0, 255}, {"gamma nan", 0.9505, kNaN, 255},
        {"white 0", 0.0, 2.2, 255},         {"negative white", -0.9505, 1.0, 255},
        {"white nan", kNaN, 2.2, 255},      {"white infinite", kInf, 1.0, 255},
        {"white 128, count 1", 128.0, 1.0, 255}, {"max 0", 0.9505, 2.2, 0},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(gray_table(c.white, c.gamma, c.max).found) << c.name;
}

namespace {

struct CieCase {
    const char *name;
    CalibrationInfo cal;
};

// The ordinary calibration has to stay in front, as ShortLinesWriteNoFurther takes element 0 of
// this list and of cal_rgb_cases. The later ones bring in zero, negative and not-a-number values
// that the tables must carry through.
std::vector<CieCase> lab_cases()
{
    std::vector<CieCase> cases;
    CalibrationInfo d65 = calibration(0.9505, 1.0, 1.089);
    PdfiSetLabRange(&d65, -128, 127, -128, 127);
    cases.push_back({"D65, full range", d65});
    CalibrationInfo narrow = calibration(0.9642, 1.0, 0.8249);
    PdfiSetLabRange(&narrow, -50, 50, -20, 80);
    cases.push_back({"D50, narrow range", narrow});
    CalibrationInfo odd = calibration(0.0, 0.0, 0.0); // w = 0: every quotient infinite or not a number
    PdfiSetLabRange(&odd, kNaN, 100, -100, kNaN);
    cases.push_back({"zero white, nan range", odd});
    CalibrationInfo dim = calibration(5.0, -2.0, 0.001);
    PdfiSetLabRange(&dim, 10, -10, 127, -128); // bounds the wrong way round
    cases.push_back({"odd white, crossed range", dim});
    return cases;
}

std::vector<CieCase> cal_rgb_cases()
{
    std::vector<CieCase> cases;
    const double srgb[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    CalibrationInfo usual = calibration(0.9505, 1.0, 1.089);
    usual.gamma[0] = 2.2;
    usual.gamma[1] = 1.8;
    usual.gamma[2] = 1.0;
    std::memcpy(usual.matrix, srgb, sizeof srgb);
    cases.push_back({"sRGB-like, gammas 2.2 1.8 1", usual});
    CalibrationInfo limits = usual;
    limits.gamma[0] = 0.0;
    limits.gamma[1] = -2.2; // reciprocal: 1 / 0 at byte 0
    limits.gamma[2] = kNaN;
    cases.push_back({"gammas 0, -2.2, nan", limits});
    CalibrationInfo wild = calibration(0.0, 1.0, 0.0);
    wild.gamma[0] = 7.0;
    wild.gamma[1] = 0.51;
    wild.gamma[2] = -0.6;
    // An infinite entry times a component of 0 is not a number, and 1e300 would overflow a float;
    // the kernels must still end at the converter's byte.
    const double crossed[9] = {-1.0, 2.0, 0.5, 3.0, -0.25, 1e300, 0.0, kInf, -7.0};
    std::memcpy(wild.matrix, crossed, sizeof crossed);
    cases.push_back({"zero white X and Z, huge and infinite matrix", wild});
    return cases;
}

} // namespace

TEST(FastLab, EveryInputAtEveryLevel)
{
    const std::vector<uint8_t> in = every_triple();
    const std::size_t pixels = in.size() / 3;
    // One set of tables is built over again for each case, so build_lab_tables must replace
    // whatever the calibration before left in them.
    std::unique_ptr<LabTables> tables(new LabTables);
    for (const CieCase &c : lab_cases()) {
        const std::vector<uint8_t> want = reference_triples(&Lab2RGB, in, c.cal, 255);
        build_lab_tables(&c.cal, tables.get());
        for (uint32_t level : fast_levels()) {
            std::vector<uint8_t> got(in.size());
            lab_line(level, *tables, in.data(), got.data(), pixels);
            EXPECT_TRUE(want == got) << c.name << ", " << level_name(level) << ": "
                                     << first_difference(want, got, in, 3, 3);
        }
    }
}

TEST(FastCalRgb, EveryInputAtEveryLevel)
{
    const std::vector<uint8_t> in = every_triple();
    const std::size_t pixels = in.size() / 3;
    CalRgbTables tables;
    for (const CieCase &c : cal_rgb_cases()) {
        for (int32_t max : {255, 15}) {
            // At max 15 only the inputs up to 15 are in range; the rest
            // still convert as the converter does (limited to 1).
            const std::vector<uint8_t> want = reference_triples(&CalRGB2RGB, in, c.cal, max);
            // The maximum goes into the tables and cal_rgb_line takes none, so tables built for
            // 255 cannot serve a line of maximum 15.
            build_cal_rgb_tables(&c.cal, max, &tables);
            for (uint32_t level : fast_levels()) {
                std::vector<uint8_t> got(in.size());
                cal_rgb_line(level, tables, in.data(), got.data(), pixels);
                EXPECT_TRUE(want == got) << c.name << ", max " << max << ", " << level_name(level)
                                         << ": " << first_difference(want, got, in, 3, 3);
            }
        }
    }
}

TEST(FastCie, ShortLinesWriteNoFurther)
{
    // The kernels' last pixel stores three bytes, never four.
    const CieCase lab = lab_cases()[0];
    std::unique_ptr<LabTables> labTables(new LabTables);
    build_lab_tables(&lab.cal, labTables.get());
    const CieCase rgb = cal_rgb_cases()[0];
    CalRgbTables rgbTables;
    build_cal_rgb_tables(&rgb.cal, 255, &rgbTables);
    std::vector<uint8_t> in(3 * 101);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 89 + 7);
    for (uint32_t level : fast_levels()) {
        for (std::size_t n : kTailLengths) {
            // A copy of exactly 3 * n bytes, so that a read past the last pixel shows under the
            // sanitizers.
            const std::vector<uint8_t> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(3 * n));
            std::unique_ptr<uint8_t[]> out(new uint8_t[3 * n + 1]);
            // The marker stands just behind the line: for n = 1 that is byte 3, where a four-byte
            // store would land. It is set once and must survive both kernels, which write to the
            // same buffer.
            out[3 * n] = 0xEE;
            lab_line(level, *labTables, part.data(), out.get(), n);
            EXPECT_EQ(0xEE, out[3 * n]) << "Lab " << level_name(level) << " n " << n;
            EXPECT_EQ(reference_triples(&Lab2RGB, part, lab.cal, 255),
                      std::vector<uint8_t>(out.get(), out.get() + 3 * n));
            cal_rgb_line(level, rgbTables, part.data(), out.get(), n);
            EXPECT_EQ(0xEE, out[3 * n]) << "CalRGB " << level_name(level) << " n " << n;
            EXPECT_EQ(reference_triples(&CalRGB2RGB, part, rgb.cal, 255),
                      std::vector<uint8_t>(out.get(), out.get() + 3 * n));
        }
    }
}

TEST(Dispatch, CeilingHoldsTheLevelDown)
{
    const uint32_t machine = dispatch_machine_level();
    EXPECT_GE(machine, static_cast<uint32_t>(kDispatchSse2));
    // The level is the lower of the ceiling and what the machine runs, so a ceiling above every
    // level, such as 99 below, does not hold anything down.
    EXPECT_EQ(machine, dispatch_level(kDispatchBest));
    EXPECT_EQ(static_cast<uint32_t>(kDispatchReference), dispatch_level(kDispatchReference));
    EXPECT_EQ(static_cast<uint32_t>(kDispatchSse2), dispatch_level(kDispatchSse2));
    // Holds on an SSE2 machine, where both sides are SSE2, and on an AVX2 one; a level added above
    // AVX2 would break it on machines that run that level.
    EXPECT_EQ(machine, dispatch_level(kDispatchAvx2));
    EXPECT_EQ(machine, dispatch_level(99));
}
