// Lab, CalRGB and CalGray to device values, XYZ to RGB, and the gamma power.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host_records.h"
#include "module_fixture.h"
#include "pdfi_steps.h"
#include "reference_color.h"

namespace {

using Xyz2RgbFn = void (*)(const double *, double *, const CalibrationInfo *, int32_t);
using ConvertFn = int32_t (*)(const uint8_t *, uint8_t *, const CalibrationInfo *, int32_t, PdfiProc *);
using PowXyFn = double (*)(double, double);

// NaN plays two parts below: an input, and in the tables of wanted doubles a mark for "not a
// number expected". It compares unequal even to itself, so a plain EXPECT_EQ against it would
// fail; the tests go through std::isnan instead.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

CalibrationInfo d65()
{
    return calibration(0.9505, 1.0, 1.089);
}

// The range limits a* and b*. With -128 to 127 no byte value is cut; a narrower range such as -50
// to 50 cuts the a* of 127 that byte 255 stands for down to 50.
CalibrationInfo lab(double amin, double amax, double bmin, double bmax)
{
    CalibrationInfo c = d65();
    PdfiSetLabRange(&c, amin, amax, bmin, bmax);
    return c;
}

// The matrix is taken by reference to an array of exactly nine doubles, so sizeof in the body
// covers the whole array. With a pointer parameter it would be the size of a pointer and most of
// the matrix would stay uncopied. The const reference also lets callers pass a braced list.
CalibrationInfo cal_rgb(double ga, double gb, double gc, const double (&matrix)[9])
{
    CalibrationInfo c = d65();
    c.gamma[0] = ga;
    c.gamma[1] = gb;
    c.gamma[2] = gc;
    std::memcpy(c.matrix, matrix, sizeof matrix);
    return c;
}

// Only the white point's X and the first gamma vary, as the expected bytes of the CalGray tests
// depend on these two: white at 255 with X 0.9505 gives 0.9505 * 255 = 242.3775, stored as 242.
CalibrationInfo cal_gray(double whiteX, double gamma)
{
    CalibrationInfo c = calibration(whiteX, 1.0, 1.089);
    c.gamma[0] = gamma;
    return c;
}

// The nine entries are three XYZ triples, one per component. Components (1, 1, 1) add up to the
// d65() white point in both matrices; in kSrgbLike, X is 0.4124 + 0.3576 + 0.1805 = 0.9505. With
// the diagonal each component feeds a single XYZ value, which keeps expected results easy to work
// out.
const double kDiagonal[9] = {0.9505, 0, 0, 0, 1.0, 0, 0, 0, 1.089};
const double kSrgbLike[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};

class CieColorTest : public ModuleTest {
protected:
    // The base set-up runs first, since fn and proc come from the base class. Routines are fetched
    // by name, so the alias given to fn has to match the named routine's real signature; the name
    // alone does not tie the two together.
    void SetUp() override
    {
        ModuleTest::SetUp();
        xyz2rgb = fn<Xyz2RgbFn>("XYZ2RGB");
        lab2rgb = fn<ConvertFn>("Lab2RGB");
        calRgb = fn<ConvertFn>("CalRGB2RGB");
        calGray = fn<ConvertFn>("CalG2RGB");
        powXy = fn<PowXyFn>("PowXY");
    }

    // Converts one sample with the calibration in guarded host memory.
    std::vector<uint8_t> convert(ConvertFn f, std::vector<uint8_t> in, const CalibrationInfo &cal,
                                 int32_t max, std::size_t outBytes)
    {
        HostRecord<CalibrationInfo> record(cal);
        // One byte more than the converter may write, filled with 0xEE. That last byte must
        // survive the call, and is then cut off so that callers compare just the outBytes of
        // output: 3 for Lab and CalRGB, 1 for CalGray.
        std::vector<uint8_t> out(outBytes + 1, 0xEE);
        EXPECT_EQ(f(in.data(), out.data(), record.get(), max, proc), 0);
        EXPECT_EQ(out[outBytes], 0xEE) << "wrote past the output";
        out.resize(outBytes);
        return out;
    }

    Xyz2RgbFn xyz2rgb = nullptr;
    ConvertFn lab2rgb = nullptr;
    ConvertFn calRgb = nullptr;
    ConvertFn calGray = nullptr;
    PowXyFn powXy = nullptr;
};

using Bytes = std::vector<uint8_t>;

// The comparison is exact, with no tolerance, so the white point has to land precisely on full
// scale. Only the low eight bits of max count: 0x1FF scales to 255, while 100 stays 100.
TEST_F(CieColorTest, XyzWhitePointIsFullScaleAndBlackIsZero)
{
    HostRecord<CalibrationInfo> cal(d65());
    for (int32_t max : {255, 15, 1, 100, 0x1FF}) {
        const double white[3] = {0.9505, 1.0, 1.089};
        double rgb[3];
        xyz2rgb(white, rgb, cal.get(), max);
        for (double v : rgb)
            EXPECT_EQ(v, max & 0xFF) << "max " << max;
        const double black[3] = {0, 0, 0};
        xyz2rgb(black, rgb, cal.get(), max);
        for (double v : rgb)
            EXPECT_EQ(v, 0.0) << "max " << max;
    }
}

// Ordered comparisons with NaN are false, so limiting by comparison lets it through, whereas
// infinities are cut to 0 or max. The two zero white point rows show both: a nonzero amount over 0
// gives infinities and 255, 0, 255; black gives 0 over 0, which is NaN in all three channels.
TEST_F(CieColorTest, XyzLimitsAndNotANumber)
{
    const struct {
        const char *name;
        CalibrationInfo cal;
        double xyz[3];
        double want[3]; // NaN: not a number expected
    } cases[] = {
        {"over range is limited to max", d65(), {2, 2, 2}, {255, 255, 255}},
        {"negative red is limited to 0", d65(), {0, 1, 0}, {0, 255, 0}},
        {"not a number passes the limits", d65(), {kNaN, 0, 0}, {kNaN, kNaN, kNaN}},
        {"zero white point: infinite quotients are limited", calibration(0, 0, 0), {1, 0, 0}, {255, 0, 255}},
        {"zero white point on black: not a number", calibration(0, 0, 0), {0, 0, 0}, {kNaN, kNaN, kNaN}},
    };
    for (const auto &c : cases) {
        HostRecord<CalibrationInfo> cal(c.cal);
        double rgb[3];
        xyz2rgb(c.xyz, rgb, cal.get(), 255);
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(c.want[i]))
                EXPECT_TRUE(std::isnan(rgb[i])) << c.name << " channel " << i;
            else
                EXPECT_EQ(rgb[i], c.want[i]) << c.name << " channel " << i;
        }
    }
}

// Mid gray can be worked from the first row. Byte 128 is L* 50.2, and ((50.2 + 16) / 116) cubed is
// about 0.186; 0.186 of 241 and of 231 gives the 44 and 43. Red is 57 rather than 0.186 * 255 =
// 47, because full-scale red was above 255 before it was limited.
TEST_F(CieColorTest, LabEdgeCases)
{
    const struct {
        const char *name;
        CalibrationInfo cal;
        Bytes in;
        Bytes want;
    } cases[] = {
        {"full L*: XYZ 1, red limited", lab(-128, 127, -128, 127), {255, 128, 128}, {255, 241, 231}},
        {"L* byte 0 is black", lab(-128, 127, -128, 127), {0, 128, 128}, {0, 0, 0}},
        {"L* byte 2 is black", lab(-128, 127, -128, 127), {2, 128, 128}, {0, 0, 0}},
        {"L* byte 2 ignores a* and b*", lab(-128, 127, -128, 127), {2, 255, 0}, {0, 0, 0}},
        {"L* byte 3 stays below 1", lab(-128, 127, -128, 127), {3, 128, 128}, {0, 0, 0}},
        {"mid gray", lab(-128, 127, -128, 127), {128, 128, 128}, {57, 44, 43}},
        {"a* low", lab(-128, 127, -128, 127), {255, 0, 128}, {0, 255, 223}},
        {"a* high", lab(-128, 127, -128, 127), {255, 255, 128}, {255, 1, 245}},
        {"b* low", lab(-128, 127, -128, 127), {255, 128, 28}, {5, 255, 255}},
        {"b* high", lab(-128, 127, -128, 127), {255, 128, 228}, {255, 232, 0}},
        {"a* limited to the range", lab(-50, 50, -128, 127), {255, 255, 128}, {255, 160, 236}},
        {"not-a-number range passes a* through", lab(kNaN, kNaN, -128, 127), {255, 255, 128}, {255, 1, 245}},
    };
    for (const auto &c : cases) {
        // The wanted bytes are the same for all four maxima: Lab samples are read and written on
        // the 8-bit scale whatever max says, and a max of 0 does not turn them black.
        for (int32_t max : {255, 15, 0, 1}) {
            EXPECT_EQ(convert(lab2rgb, c.in, c.cal, max, 3), c.want) << c.name << ", max " << max;
        }
    }
}

// Each component is divided by max and limited to 1 before the gamma: 200 / 15 is 13.3, which
// counts as 1 and comes out as 15. A max of 256 has low eight bits of 0 and so behaves as max 0,
// giving black. Where NaN arises, from the matrix or from infinity times 0, the stored byte is 0.
TEST_F(CieColorTest, CalRgbEdgeCases)
{
    const struct {
        const char *name;
        CalibrationInfo cal;
        Bytes in;
        int32_t max;
        Bytes want;
    } cases[] = {
        {"white on the diagonal", cal_rgb(1, 1, 1, kDiagonal), {255, 255, 255}, 255, {255, 255, 255}},
        {"black", cal_rgb(1, 1, 1, kDiagonal), {0, 0, 0}, 255, {0, 0, 0}},
        {"4-bit white", cal_rgb(1, 1, 1, kDiagonal), {15, 15, 15}, 15, {15, 15, 15}},
        {"bytes above max are limited to 1", cal_rgb(1, 1, 1, kDiagonal), {200, 200, 200}, 15, {15, 15, 15}},
        {"gamma 2.2 on white", cal_rgb(2.2, 2.2, 2.2, kDiagonal), {255, 255, 255}, 255, {255, 255, 255}},
        {"max 0", cal_rgb(1, 1, 1, kDiagonal), {255, 128, 0}, 0, {0, 0, 0}},
        {"max 0, gamma 2.2", cal_rgb(2.2, 2.2, 2.2, kSrgbLike), {1, 2, 3}, 0, {0, 0, 0}},
        {"max 256 counts as 0", cal_rgb(1, 1, 1, kDiagonal), {255, 255, 255}, 256, {0, 0, 0}},
        {"negative gamma on black: infinity times 0 in XYZ", cal_rgb(-2, -2, -2, kDiagonal), {0, 0, 0}, 255, {0, 0, 0}},
        {"not-a-number matrix", cal_rgb(1, 1, 1, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}), {255, 255, 255}, 255, {0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(calRgb, c.in, c.cal, c.max, 3), c.want) << c.name;

    // The exact green of mid gray is 128; double precision lands on 127 or 128.
    const Bytes mid = convert(calRgb, {128, 128, 128}, cal_rgb(1, 1, 1, kDiagonal), 255, 3);
    // Bytes are truncated, not rounded, so an error in the last bit just below 128.0 is enough to
    // store 127. Both answers have to be accepted here.
    EXPECT_GE(mid[1], 127);
    EXPECT_LE(mid[1], 128);
}

// The result is (byte / max) to the power count, times white X, times max, then limited and
// truncated. Byte 128 with gamma 2.2 has count 2: 0.502 squared * 0.9505 * 255 = 61.07, stored as
// 61. White X 1.0985 gives 280.1, which would wrap to 24 if it were not limited to 255. Infinite
// and NaN results are stored as 0, not 255.
TEST_F(CieColorTest, CalGrayEdgeCases)
{
    const struct {
        const char *name;
        CalibrationInfo cal;
        uint8_t in;
        int32_t max;
        uint8_t want;
    } cases[] = {
        {"gamma 1, white", cal_gray(0.9505, 1), 255, 255, 242},
        {"gamma 1, mid", cal_gray(0.9505, 1), 128, 255, 121},
        {"gamma 2.2, mid", cal_gray(0.9505, 2.2), 128, 255, 61},
        {"white point X 0.9642", cal_gray(0.9642, 1), 255, 255, 245},
        {"white point X above 1 is limited, not wrapped", cal_gray(1.0985, 1), 255, 255, 255},
        {"white whatever the gamma", cal_gray(0.9505, 7.3), 255, 255, 242},
        {"white with a negative gamma", cal_gray(0.9505, -3.2), 255, 255, 242},
        {"4-bit white", cal_gray(0.9505, 2.2), 15, 15, 14},
        {"gamma 2.2 on 0", cal_gray(0.9505, 2.2), 0, 255, 0},
        {"gamma 0 on 0: count 0", cal_gray(0.9505, 0), 0, 255, 242},
        {"gamma -1 on 0: count 0", cal_gray(0.9505, -1), 0, 255, 242},
        {"gamma -2 on 0: infinite power", cal_gray(0.9505, -2), 0, 255, 0},
        {"the ratio is not limited to 1", cal_gray(0.9505, 1), 200, 100, 190},
        {"max 0", cal_gray(0.9505, 1), 128, 0, 0},
        {"max 0 on 0", cal_gray(0.9505, 1), 0, 0, 0},
        {"max 0, gamma 0", cal_gray(0.9505, 0), 9, 0, 0},
        {"negative white point", cal_gray(-0.5, 1), 255, 255, 0},
        {"not-a-number white point", cal_gray(kNaN, 1), 255, 255, 0},
        {"infinite white point", cal_gray(kInf, 1), 255, 255, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(calGray, {c.in}, c.cal, c.max, 1), Bytes{c.want}) << c.name;
}

// One calibration serves all three converters because they share the CalibrationInfo type and the
// argument order, which is also what lets them be looped over as ConvertFn.
TEST_F(CieColorTest, NullArgumentsAreRefusedAndWriteNothing)
{
    HostRecord<CalibrationInfo> cal(cal_rgb(1, 1, 1, kDiagonal));
    const uint8_t in[3] = {1, 2, 3};
    for (ConvertFn f : {lab2rgb, calRgb, calGray}) {
        uint8_t out[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(f(nullptr, out, cal.get(), 255, proc), PdfiStepBadArgument);
        EXPECT_EQ(f(in, nullptr, cal.get(), 255, proc), PdfiStepBadArgument);
        EXPECT_EQ(f(in, out, nullptr, 255, proc), PdfiStepBadArgument);
        // This check has to stand before the successful call below, which writes to the same
        // buffer. It covers both refused calls that were handed a real output pointer.
        EXPECT_EQ(out[0], 0xEE);
        // The state record is passed along, never read.
        EXPECT_EQ(f(in, out, cal.get(), 255, nullptr), 0);
    }
    // XYZ2RGB returns nothing, so a refusal can be seen only by the 7 staying in place. For the
    // null output the test is simply that the call returns.
    double rgb[3] = {7, 7, 7};
    const double xyz[3] = {1, 1, 1};
    xyz2rgb(nullptr, rgb, cal.get(), 255);
    xyz2rgb(xyz, rgb, nullptr, 255);
    xyz2rgb(xyz, nullptr, cal.get(), 255);
    EXPECT_EQ(rgb[0], 7.0);
}

// The exponent becomes a whole count before any multiplying. The rows fit adding 0.49 and dropping
// the fraction: 2.5 gives 2.99, so 2, and 2.51 gives 3. Negative exponents move toward zero, so
// -2.2 becomes -1.71 and count -1, a reciprocal of 0.5. Sums outside 32 bits, NaN and infinity
// give 1, as count 0 does; otherwise the low 16 bits count, so 65537 acts as 1.
TEST_F(CieColorTest, PowerCases)
{
    const struct {
        const char *name;
        double x, y, want;
    } cases[] = {
        {"2.2 squares", 2, 2.2, 4},
        {"2.5 squares", 2, 2.5, 4},
        {"1.8 squares", 2, 1.8, 4},
        {"0.5 is count 0", 2, 0.5, 1},
        {"0.51 is count 1", 2, 0.51, 2},
        {"2.51 in double precision", 2, 2.51, 8},
        {"negative: reciprocal", 2, -2.2, 0.5},
        {"-1.6: reciprocal", 2, -1.6, 0.5},
        {"-0.6 is count 0", 2, -0.6, 1},
        {"-0.3 is count 0", 2, -0.3, 1},
        {"negative base, odd count", -2, 3, -8},
        {"zero to a negative count", 0, -2, kInf},
        {"sum past 32 bits", 3, 1e10, 1},
        {"sum below 32 bits", 3, -1e10, 1},
        {"count -32768", 2, -32768.8, 1},
        {"count 32767", 1, 32767, 1},
        {"low 16 bits of the count", 2, 65537, 2},
        {"not a number", 3, kNaN, 1},
        {"infinite exponent", 3, kInf, 1},
        {"not-a-number base", kNaN, 2, kNaN},
    };
    for (const auto &c : cases) {
        const double got = powXy(c.x, c.y);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.name;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
}

// Bit for bit, not-a-number matching any not-a-number.
bool same_double(double a, double b)
{
    // NaN needs its own branch because two NaNs may differ in sign or payload bits, which the byte
    // comparison below would report as a mismatch.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Comparing bytes tells 0.0 from -0.0, which == takes as equal, so a lost sign of zero fails
    // the grids too.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(CieColorTest, PowerGridMatchesTheSteps)
{
    // Exponents on both sides of every truncation point from -10 to 10,
    // and at the ends of the 16-bit count and of the 32-bit sum.
    std::vector<double> exponents = {kNaN,        kInf,     -kInf,    1e10,     -1e10,   2147483647.6,
                                     -2147483648.6, 32766.6, 32767.6, -32767.8, -32768.8, 65535.6,
                                     65536.6,     98303.6};
    // For n = 3 the offsets give 2.51, 2.5, 2.49, 3 and 3.5. The first two straddle the step from
    // count 2 to count 3, and negative n does the same below zero. Neighbouring n repeat some
    // values, which does no harm.
    for (int n = -10; n <= 10; ++n)
        for (double off : {-0.49, -0.5, -0.51, 0.0, 0.5})
            exponents.push_back(n + off);
    // Bases such as 1.0001 and 0.9505 round at each multiplication, so a bitwise match requires
    // the same multiplications in the same order as the reference, not just a close result. 1e300
    // overflows to infinity as soon as it is squared.
    const double bases[] = {0, -0.0, 0.5, 1, -1, 2, -2, 0.9505, 1.0001, 255, 1e-3, 1e300, kNaN, kInf, -kInf};
    for (double x : bases)
        for (double y : exponents)
            ASSERT_TRUE(same_double(powXy(x, y), ref_pow_xy(x, y))) << "x " << x << " y " << y;
}

// The 13 values in each of three places, with 6 maxima and 5 white points, make 65910 conversions.
// They are compared as doubles before any byte is stored, so NaN, infinity and the sign of zero
// stay visible.
TEST_F(CieColorTest, XyzGridMatchesTheSteps)
{
    const CalibrationInfo whites[] = {d65(), calibration(0.9642, 1.0, 0.8249), calibration(0, 0, 0),
                                      calibration(-1, 2, kNaN), calibration(kInf, 1, 1)};
    const double values[] = {0, -0.0, 0.25, 0.5, 0.9505, 1, 1.089, 2, -0.5, 1e300, kNaN, kInf, -kInf};
    for (const CalibrationInfo &white : whites) {
        HostRecord<CalibrationInfo> cal(white);
        for (int32_t max : {255, 15, 1, 0, 100, 0x1FF})
            for (double x : values)
                for (double y : values)
                    for (double z : values) {
                        const double xyz[3] = {x, y, z};
                        double got[3], want[3];
                        xyz2rgb(xyz, got, cal.get(), max);
                        ref_xyz(xyz, want, &white, max);
                        for (int c = 0; c < 3; ++c)
                            ASSERT_TRUE(same_double(got[c], want[c]))
                                << "white " << white.whitePoint[0] << " max " << max << " xyz " << x << " "
                                << y << " " << z << " channel " << c;
                    }
    }
}

// Each of the 256 bytes is tried even where max is smaller, so ratios well above 1 occur: 255 with
// max 3 is 85. These exercise the limiting of the output, as the ratio itself is not limited.
TEST_F(CieColorTest, CalGrayEveryByteMatchesTheSteps)
{
    const CalibrationInfo cals[] = {
        cal_gray(0.9505, 1),   cal_gray(0.9505, 2.2), cal_gray(0.9642, 1.8), cal_gray(1.0985, 1),
        cal_gray(0.9505, 0),   cal_gray(0.9505, -2),  cal_gray(0.9505, 0.51), cal_gray(2.5, 3),
        cal_gray(0.3, -1.6),   cal_gray(kNaN, 1),     cal_gray(0.9505, kNaN),
    };
    for (const CalibrationInfo &cal : cals) {
        HostRecord<CalibrationInfo> record(cal);
        for (int32_t max : {255, 15, 1, 0, 3, 200}) {
            for (int v = 0; v < 256; ++v) {
                const uint8_t in = static_cast<uint8_t>(v);
                // Reset on each pass, so that a converter that wrote nothing would not pass on the
                // previous byte's result.
                uint8_t out = 0xEE;
                calGray(&in, &out, record.get(), max, proc);
                ASSERT_EQ(out, ref_calgray(in, &cal, max))
                    << "white X " << cal.whitePoint[0] << " gamma " << cal.gamma[0] << " max " << max
                    << " byte " << v;
            }
        }
    }
}

TEST_F(CieColorTest, LabSampleMatchesTheSteps)
{
    // The all-zero range forces a* and b* to 0 whatever their bytes, so only L* matters there.
    const CalibrationInfo cals[] = {lab(-128, 127, -128, 127), lab(-50, 50, -20, 80),
                                    lab(0, 0, 0, 0), calibration(0.9642, 1.0, 0.8249)};
    for (const CalibrationInfo &cal : cals) {
        HostRecord<CalibrationInfo> record(cal);
        // Every L* byte; a* and b* in steps of 5, ends included.
        for (int L = 0; L < 256; ++L) {
            // Steps of 5 reach 255 but miss 128, the neutral byte where a* and b* are 0;
            // LabEdgeCases covers that one. Max is fixed at 255 below because, as shown there, it
            // does not affect the result.
            for (int a = 0; a < 256; a += 5) {
                for (int b = 0; b < 256; b += 5) {
                    const uint8_t in[3] = {static_cast<uint8_t>(L), static_cast<uint8_t>(a),
                                           static_cast<uint8_t>(b)};
                    uint8_t out[3], want[3];
                    lab2rgb(in, out, record.get(), 255, proc);
                    ref_lab(in, want, &cal);
                    ASSERT_EQ(Bytes(out, out + 3), Bytes(want, want + 3)) << L << " " << a << " " << b;
                }
            }
        }
    }
}

TEST_F(CieColorTest, CalRgbSampleMatchesTheSteps)
{
    // By the count rule of PowXY, gammas 2.2, 1.8 and 2.5 all square, while 0, -2 and 3.2 give
    // counts 0, -1 and 3. The third calibration therefore divides by zero when the second
    // component is 0.
    const CalibrationInfo cals[] = {cal_rgb(1, 1, 1, kDiagonal), cal_rgb(2.2, 1.8, 2.5, kSrgbLike),
                                    cal_rgb(0, -2, 3.2, kSrgbLike), cal_rgb(1, 1, 1, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1})};
    for (const CalibrationInfo &cal : cals) {
        HostRecord<CalibrationInfo> record(cal);
        for (int32_t max : {255, 15, 0}) {
            for (int a = 0; a < 256; a += 3) {
                for (int b = 0; b < 256; b += 5) {
                    // Steps of 7 end at 252, so full white is not part of this grid;
                    // CalRgbEdgeCases holds it. With max 15 most of the bytes tried lie above max
                    // and are limited to 1.
                    for (int c = 0; c < 256; c += 7) {
                        const uint8_t in[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                               static_cast<uint8_t>(c)};
                        uint8_t out[3], want[3];
                        calRgb(in, out, record.get(), max, proc);
                        ref_calrgb(in, want, &cal, max);
                        ASSERT_EQ(Bytes(out, out + 3), Bytes(want, want + 3))
                            << "max " << max << ": " << a << " " << b << " " << c;
                    }
                }
            }
        }
    }
}

} // namespace
