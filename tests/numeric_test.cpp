// The module's exponential, logarithm, power and polynomial, through the
// loaded module, against exact answers and against the C library.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>

#include "guarded_memory.h"
#include "module_fixture.h"

namespace {

using PolevlFn = double (*)(double, const double *, int32_t);
using UnaryFn = double (*)(double);
using BinaryFn = double (*)(double, double);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo53 = 9007199254740992.0;
// ln x for x = 2.225e-307, the value a zero argument stands for.
constexpr double kLogOfZero = -706.093866569763;

uint64_t bits_of(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double from_bits(uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Distance in representable doubles; +0 and -0 are one point.
uint64_t ulps_between(double a, double b)
{
    auto ordered = [](double v) {
        const uint64_t bits = bits_of(v);
        const int64_t magnitude = static_cast<int64_t>(bits & 0x7FFFFFFFFFFFFFFFu);
        return (bits >> 63) != 0 ? -magnitude : magnitude;
    };
    const int64_t x = ordered(a), y = ordered(b);
    return x > y ? static_cast<uint64_t>(x - y) : static_cast<uint64_t>(y - x);
}

enum class Tol { Exact, Ulps, Relative, Absolute };

// Exact means the same bits (a NaN matches any NaN); the others bound the
// error by `bound` in their own unit.
bool within(double got, double want, Tol tol, double bound)
{
    if (std::isnan(want))
        return std::isnan(got);
    switch (tol) {
    case Tol::Exact: return bits_of(got) == bits_of(want);
    case Tol::Ulps: return static_cast<double>(ulps_between(got, want)) <= bound;
    case Tol::Relative: return std::fabs(got - want) <= bound * std::fabs(want);
    case Tol::Absolute: return std::fabs(got - want) <= bound;
    }
    return false;
}

class NumericTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        polevl = fn<PolevlFn>("polevl");
        expNew = fn<UnaryFn>("EXP_NEW");
        logNew = fn<UnaryFn>("LOG");
        powNew = fn<BinaryFn>("POW_NEW");
        ASSERT_TRUE(polevl && expNew && logNew && powNew);
    }

    PolevlFn polevl = nullptr;
    UnaryFn expNew = nullptr;
    UnaryFn logNew = nullptr;
    BinaryFn powNew = nullptr;
};

enum class Routine { Polevl, Exp, Log, Pow };

// polevl rows take x from `a` and the count from `b`, over kCoef.
constexpr double kCoef[] = {2.0, -3.0, 0.5, 4.0};

struct Case {
    const char *name;
    Routine routine;
    double a, b;
    double want;
    Tol tol;
    double bound;
};

const Case kCases[] = {
    {"polevl degree 1 is coef0 x + coef1", Routine::Polevl, 1.5, 1, 2.0 * 1.5 - 3.0, Tol::Exact, 0},
    {"polevl degree 3 by Horner", Routine::Polevl, 2.0, 3, 9.0, Tol::Exact, 0},
    {"polevl of NaN", Routine::Polevl, kNaN, 2, kNaN, Tol::Exact, 0},

    {"exp 0 is 1", Routine::Exp, 0.0, 0, 1.0, Tol::Exact, 0},
    {"exp -0 is 1", Routine::Exp, -0.0, 0, 1.0, Tol::Exact, 0},
    {"exp ln 2 is 2", Routine::Exp, 0.6931471805599453, 0, 2.0, Tol::Exact, 0},
    {"exp -ln 2 is 1/2", Routine::Exp, -0.6931471805599453, 0, 0.5, Tol::Exact, 0},
    {"exp 1 is e", Routine::Exp, 1.0, 0, 2.718281828459045, Tol::Ulps, 1},
    {"exp 21.14, n = 30", Routine::Exp, 21.14, 0, 1.51699918489669e9, Tol::Relative, 1e-14},
    {"exp -21.14, n = -30", Routine::Exp, -21.14, 0, 6.59196135341431e-10, Tol::Relative, 1e-14},
    {"exp NaN", Routine::Exp, kNaN, 0, kNaN, Tol::Exact, 0},
    {"exp past the largest double", Routine::Exp, 709.79, 0, kInf, Tol::Exact, 0},
    {"exp of the largest double", Routine::Exp, kMax, 0, kInf, Tol::Exact, 0},
    {"exp +inf", Routine::Exp, kInf, 0, kInf, Tol::Exact, 0},
    {"exp just below overflow", Routine::Exp, 709.78, 0, 1.7928227943945155e308, Tol::Ulps, 3},
    {"exp -700, n = -1010", Routine::Exp, -700.0, 0, 9.85967654375977e-305, Tol::Relative, 1e-13},
    {"exp at the smallest subnormal", Routine::Exp, -744.44, 0, 4.9406564584124654e-324, Tol::Exact, 0},
    {"exp below half the smallest subnormal", Routine::Exp, -745.2, 0, 0.0, Tol::Exact, 0},
    {"exp of the most negative double", Routine::Exp, -kMax, 0, 0.0, Tol::Exact, 0},
    {"exp -inf", Routine::Exp, -kInf, 0, 0.0, Tol::Exact, 0},

    {"log 1 is 0", Routine::Log, 1.0, 0, 0.0, Tol::Exact, 0},
    {"log 16 stays in the table", Routine::Log, 16.0, 0, 2.772588722239781, Tol::Ulps, 1},
    {"log 256, b = 1", Routine::Log, 256.0, 0, 5.54517744447956, Tol::Relative, 1e-14},
    {"log 1/2, b = -1", Routine::Log, 0.5, 0, -0.693147180559945, Tol::Relative, 1e-14},
    {"log 0 stands for 2.225e-307", Routine::Log, 0.0, 0, kLogOfZero, Tol::Relative, 1e-14},
    {"log -0 likewise", Routine::Log, -0.0, 0, kLogOfZero, Tol::Relative, 1e-14},
    {"log 2.225e-307, b = -255", Routine::Log, 2.225e-307, 0, kLogOfZero, Tol::Relative, 1e-14},
    {"log 100 keeps the Newton step's error", Routine::Log, 100.0, 0, 4.60517054262319, Tol::Relative, 1e-14},
    {"log 3.5 keeps the Newton step's error", Routine::Log, 3.5, 0, 1.25276297153723, Tol::Relative, 1e-14},
    {"log of the smallest subnormal", Routine::Log, 4.9406564584124654e-324, 0, -744.4400719213812, Tol::Absolute, 6e-7},
    {"log of the largest double", Routine::Log, kMax, 0, 709.782712893384, Tol::Absolute, 6e-7},
    {"log +inf", Routine::Log, kInf, 0, kInf, Tol::Exact, 0},
    {"log -inf", Routine::Log, -kInf, 0, kInf, Tol::Exact, 0},
    {"log NaN", Routine::Log, kNaN, 0, kNaN, Tol::Exact, 0},

    {"pow (-3, 0) is 1", Routine::Pow, -3.0, 0.0, 1.0, Tol::Exact, 0},
    {"pow (0, 0) is 1", Routine::Pow, 0.0, 0.0, 1.0, Tol::Exact, 0},
    {"pow (inf, 0) is 1", Routine::Pow, kInf, 0.0, 1.0, Tol::Exact, 0},
    {"pow (NaN, 0) is 1", Routine::Pow, kNaN, 0.0, 1.0, Tol::Exact, 0},
    {"pow (0, -1) is 0", Routine::Pow, 0.0, -1.0, 0.0, Tol::Exact, 0},
    {"pow (0, NaN) is 0", Routine::Pow, 0.0, kNaN, 0.0, Tol::Exact, 0},
    {"pow (1, 1e9) is 1", Routine::Pow, 1.0, 1e9, 1.0, Tol::Exact, 0},
    {"pow (1, NaN) is 1", Routine::Pow, 1.0, kNaN, 1.0, Tol::Exact, 0},
    {"pow (-3, 1) is -3", Routine::Pow, -3.0, 1.0, -3.0, Tol::Exact, 0},
    {"pow (-8, 1/3) cuts b to 0", Routine::Pow, -8.0, 1.0 / 3.0, 1.0, Tol::Exact, 0},
    {"pow (-2, 2.5) cuts b to 2", Routine::Pow, -2.0, 2.5, 4.0, Tol::Relative, 1e-14},
    {"pow (-2, 3)", Routine::Pow, -2.0, 3.0, -8.0, Tol::Relative, 1e-14},
    {"pow (-1, 3)", Routine::Pow, -1.0, 3.0, -1.0, Tol::Exact, 0},
    {"pow (NaN, 2)", Routine::Pow, kNaN, 2.0, kNaN, Tol::Exact, 0},
    {"pow (2, NaN)", Routine::Pow, 2.0, kNaN, kNaN, Tol::Exact, 0},
    {"pow (-2, NaN)", Routine::Pow, -2.0, kNaN, kNaN, Tol::Exact, 0},
    // A negative fractional exponent is cut toward zero like a positive one.
    {"pow (-4, -1.5) cuts b to -1", Routine::Pow, -4.0, -1.5, -0.25, Tol::Relative, 1e-14},
    {"pow (-4, -2.5) cuts b to -2", Routine::Pow, -4.0, -2.5, 0.0625, Tol::Relative, 1e-14},
    {"pow (-8, -1/3) cuts b to 0", Routine::Pow, -8.0, -1.0 / 3.0, 1.0, Tol::Exact, 0},
    // Parity of exponents past 32 bits, taken on the whole integer part.
    {"pow (-1, 2^31) even", Routine::Pow, -1.0, kTwo31, 1.0, Tol::Exact, 0},
    {"pow (-1, 2^31 + 1) odd", Routine::Pow, -1.0, kTwo31 + 1, -1.0, Tol::Exact, 0},
    {"pow (-1, -(2^31 + 1)) odd", Routine::Pow, -1.0, -(kTwo31 + 1), -1.0, Tol::Exact, 0},
    {"pow (-1, 2^31 + 1.5) cut, odd", Routine::Pow, -1.0, kTwo31 + 1.5, -1.0, Tol::Exact, 0},
    {"pow (-1, 2^32 + 2) even", Routine::Pow, -1.0, 2 * kTwo31 + 2, 1.0, Tol::Exact, 0},
    {"pow (-1, 2^32 + 3) odd", Routine::Pow, -1.0, 2 * kTwo31 + 3, -1.0, Tol::Exact, 0},
    {"pow (-1, 2^53 - 1) odd", Routine::Pow, -1.0, kTwo53 - 1, -1.0, Tol::Exact, 0},
    {"pow (-1, 2^53) even", Routine::Pow, -1.0, kTwo53, 1.0, Tol::Exact, 0},
    {"pow (-1, 2^53 + 2) even", Routine::Pow, -1.0, kTwo53 + 2, 1.0, Tol::Exact, 0},
    {"pow (-1, -1e300) even", Routine::Pow, -1.0, -1e300, 1.0, Tol::Exact, 0},
    {"pow (-1.0000001, 2^31 + 1) odd", Routine::Pow, -1.0000001, kTwo31 + 1,
     -std::pow(1.0000001, kTwo31 + 1), Tol::Relative, 1e-4},
    {"pow (-2, inf) even", Routine::Pow, -2.0, kInf, kInf, Tol::Exact, 0},
    {"pow (-2, -inf) even", Routine::Pow, -2.0, -kInf, 0.0, Tol::Exact, 0},
    {"pow (-0.5, inf) even", Routine::Pow, -0.5, kInf, 0.0, Tol::Exact, 0},
    {"pow (-0.5, -inf) even", Routine::Pow, -0.5, -kInf, kInf, Tol::Exact, 0},
    {"pow (-inf, 3) odd", Routine::Pow, -kInf, 3.0, -kInf, Tol::Exact, 0},
    {"pow (-inf, -3) odd", Routine::Pow, -kInf, -3.0, -0.0, Tol::Exact, 0},
    {"pow (10, 400) overflows", Routine::Pow, 10.0, 400.0, kInf, Tol::Exact, 0},
    {"pow (10, -400) underflows", Routine::Pow, 10.0, -400.0, 0.0, Tol::Exact, 0},
};

TEST_F(NumericTest, EdgeCases)
{
    for (const Case &c : kCases) {
        double got = 0;
        switch (c.routine) {
        case Routine::Polevl: got = polevl(c.a, kCoef, static_cast<int32_t>(c.b)); break;
        case Routine::Exp: got = expNew(c.a); break;
        case Routine::Log: got = logNew(c.a); break;
        case Routine::Pow: got = powNew(c.a, c.b); break;
        }
        EXPECT_TRUE(within(got, c.want, c.tol, c.bound))
            << c.name << ": got " << std::hexfloat << got << " (" << std::defaultfloat
            << std::setprecision(17) << got << "), want " << c.want;
    }
}

// The block is readable from outside: the coefficients and the table of
// ln k as their decimals stand, not the nearest doubles to ln k.
TEST_F(NumericTest, ConstantBlockHoldsTheCoefficientsAndTheTable)
{
    const double want[24] = {
        0.00012617719307481058, 0.030299440770744195, 1.0,
        3.0019850513866446e-06, 0.002524483403496841, 0.22726554820815503, 2.0,
        0, 0, 0.693147180559945, 1.09861228866811, 1.386294361119891, 1.6094379124341,
        1.791759469228055, 1.945910149055313, 2.079441541679836, 2.19722457733622,
        2.302585092994046, 2.397895272798371, 2.484906649788, 2.564949357461537,
        2.639057329615258, 2.70805020110221, 2.772588722239781,
    };
    const auto *block = static_cast<const double *>(pdfi_module_symbol(module, "PdfiInit"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(bits_of(block[9 + i]), bits_of(want[i])) << "double " << 9 + i;
    EXPECT_NE(block[18], std::log(2.0));
}

TEST_F(NumericTest, PolevlBelowDegreeOneReadsOnlyTheConstant)
{
    // One double right before a guard page: a read of coef[1] faults.
    const double constant = -7.25;
    GuardedBuffer coef(&constant, sizeof constant);
    for (int32_t n : {0, -1, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(polevl(3.0, reinterpret_cast<const double *>(coef.data()), n), constant) << "n " << n;
    }
}

TEST_F(NumericTest, NotANumberKeepsItsPayload)
{
    // A quiet NaN with a payload, and its negative, keep every bit; a
    // signalling one comes back quiet with its payload, on every build.
    const struct { uint64_t in, out; } cases[] = {
        {0x7FF8000000012345u, 0x7FF8000000012345u},
        {0xFFF8000000000ABCu, 0xFFF8000000000ABCu},
        {0x7FF0000000054321u, 0x7FF8000000054321u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bits_of(expNew(from_bits(c.in))), c.out) << std::hex << c.in;
        EXPECT_EQ(bits_of(logNew(from_bits(c.in))), c.out) << std::hex << c.in;
    }
}

TEST_F(NumericTest, LogIgnoresTheSign)
{
    for (double x : {2.0, 3.5, 1e-300, 4.9406564584124654e-324, 1e300, 16.0})
        EXPECT_EQ(bits_of(logNew(-x)), bits_of(logNew(x))) << x;
}

// e^x against the C library inside the range the 32-bit scale covers.
TEST_F(NumericTest, ExpMatchesTheCLibraryInsideTheShiftRange)
{
    constexpr double kLimit = 21.14;
    uint64_t worst = 0;
    double worstAt = 0;
    for (int i = -200000; i <= 200000; ++i) {
        const double x = kLimit * i / 200000.0;
        const uint64_t ulps = ulps_between(expNew(x), std::exp(x));
        if (ulps > worst) {
            worst = ulps;
            worstAt = x;
        }
    }
    RecordProperty("max_ulps", static_cast<int>(worst));
    EXPECT_LE(worst, 3u) << "at x = " << std::setprecision(17) << worstAt;
}

// Outside -30..30 the scale keeps the same relative accuracy up to
// overflow, and the subnormal results are rounded once, like a
// reference formed in long double and brought down with ldexp.
TEST_F(NumericTest, ExpScalesCorrectlyOutsideTheShiftRange)
{
    const long double ln2 = 0.693147180559945309417232121458176568L;
    constexpr double kMinNormal = std::numeric_limits<double>::min();
    uint64_t worstNormal = 0, worstSubnormal = 0;
    double normalAt = 0, subnormalAt = 0;
    for (int i = 0; i <= 400000; ++i) {
        const double x = -746.0 + (710.0 + 746.0) * i / 400000.0;
        if (x > -21.2 && x < 21.2)
            continue;
        // e^x = 2^-1100 e^(x + 1100 ln 2), the second factor a normal double.
        const long double shifted = std::exp(static_cast<long double>(x) + 1100 * ln2);
        const double want = x > 0 ? std::exp(x) : static_cast<double>(std::ldexp(shifted, -1100));
        const uint64_t ulps = ulps_between(expNew(x), want);
        uint64_t &worst = want < kMinNormal ? worstSubnormal : worstNormal;
        if (ulps > worst) {
            worst = ulps;
            (want < kMinNormal ? subnormalAt : normalAt) = x;
        }
    }
    RecordProperty("max_ulps", static_cast<int>(worstNormal));
    RecordProperty("max_ulps_subnormal", static_cast<int>(worstSubnormal));
    EXPECT_LE(worstNormal, 3u) << "at x = " << std::setprecision(17) << normalAt;
    // A subnormal carries fewer bits than the error of e^r: one rounding
    // leaves it within one step of the reference.
    EXPECT_LE(worstSubnormal, 1u) << "at x = " << std::setprecision(17) << subnormalAt;
}

// ln |x| within the Newton step's absolute bound over every binade,
// subnormals included, and over decades of round numbers.
TEST_F(NumericTest, LogMatchesTheCLibraryOverEveryBinade)
{
    double worst = 0;
    double worstAt = 0;
    auto check = [&](double x) {
        const double error = std::fabs(logNew(x) - std::log(x));
        if (error > worst) {
            worst = error;
            worstAt = x;
        }
    };
    // Each of the 2046 binades and the subnormals, 97 mantissas apiece.
    for (uint64_t exponent = 0; exponent <= 2046; ++exponent)
        for (uint64_t m = 1; m <= 97; ++m)
            check(from_bits(exponent << 52 | (m * 0x0000A8F5C28F5C29u & 0x000FFFFFFFFFFFFFu)));
    for (double decade = 1e-320; decade < 1e300; decade *= 10)
        for (int m = 10; m < 100; ++m)
            check(decade * m / 10);
    RecordProperty("max_abs_error_e9", static_cast<int>(worst * 1e9));
    EXPECT_LE(worst, 6e-7) << "at x = " << std::setprecision(17) << worstAt;
}

// A negative base: the exponent is cut toward zero, the sign is the parity
// of what is left and the magnitude is |a| to that power.
TEST_F(NumericTest, PowOfANegativeBaseTakesTheIntegerPartsParity)
{
    for (double a : {-0.5, -1.5, -2.0, -3.0, -7.25, -10.0}) {
        for (int whole = -9; whole <= 9; ++whole) {
            for (double fraction : {0.0, 0.25, 0.5, 0.75}) {
                const double b = whole < 0 ? whole - fraction : whole + fraction;
                const double got = powNew(a, b);
                const double magnitude = std::pow(-a, whole);
                const bool odd = whole % 2 != 0;
                EXPECT_EQ(std::signbit(got), odd) << a << " ^ " << b;
                // LOG's absolute bound, multiplied by the exponent.
                EXPECT_NEAR(std::fabs(got), magnitude, magnitude * (1e-14 + 6e-7 * std::abs(whole)))
                    << a << " ^ " << b;
            }
        }
    }
}

}  // namespace
