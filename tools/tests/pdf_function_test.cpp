// PDF functions read from objects and evaluated: each type against values
// worked out by hand, the calculator's operators and its failures, and the
// limits that keep reading and evaluation bounded.
#include <gtest/gtest.h>

#include <cmath>

#include "pdf_builder.h"
#include "pdf_function.h"

namespace {

// One input tuple and the value expected from each output. The input must hold as many numbers as
// the function takes, because evaluate gets a bare pointer without a length.
struct Point {
    std::vector<double> in;
    std::vector<double> out;
};

struct FunctionCase {
    const char *name;
    std::string object;   // PDF syntax of a dictionary, or of a stream's dictionary when data is given
    std::string data;     // stream data, empty for a dictionary
    std::vector<Point> points;
};

// Sampled and calculator functions (types 0 and 4) keep their table or program in stream data, so
// their objects are built as streams even when the data is empty. Exponential and stitching
// functions become plain objects. The type is found by searching the text for the exact spelling
// "/FunctionType 0" or "/FunctionType 4", so cases have to be written that way.
Function read(PdfBuilder &pdf, const FunctionCase &c, std::string *why)
{
    QPDFObjectHandle object =
        c.data.empty() && c.object.find("/FunctionType 0") == std::string::npos &&
                c.object.find("/FunctionType 4") == std::string::npos
            ? pdf.object(c.object)
            : pdf.stream(c.object, std::vector<uint8_t>(c.data.begin(), c.data.end()), false);
    return read_function(object, why);
}

// A failed ASSERT here leaves only this helper, and the calling test goes on. The output count is
// compared before evaluation because the loop below indexes both vectors by it.
void check_points(const Function &f, const std::vector<Point> &points)
{
    for (const Point &p : points) {
        std::vector<double> out(static_cast<std::size_t>(f.outputs()));
        ASSERT_EQ(p.out.size(), out.size());
        ASSERT_TRUE(f.evaluate(p.in.data(), out.data())) << "at " << p.in[0];
        for (std::size_t j = 0; j < out.size(); ++j)
            EXPECT_NEAR(out[j], p.out[j], 1e-9) << "at " << p.in[0] << ", output " << j;
    }
}

// Sample data is given as numbers because it contains zero bytes, at which a string built from a
// plain literal would end.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST(PdfFunction, EachTypeAtKnownPoints)
{
    // In the stitching case 0.25 lies halfway through the first part and gives 0.5. The bound 0.5
    // belongs to the second part, whose encode [1 0] runs backwards, so it gives 1. In the 4-bit
    // case input 0 is encoded to index 1, whose sample 15 decodes through [10 0] to 0. The CMYK
    // program turns 0.4 into 0.2, 0.4, 0 and 1 - 0.4 = 0.6.
    const FunctionCase cases[] = {
        {"exponential, linear", "<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 1 >>", "",
         {{{0}, {0, 1}}, {{0.25}, {0.25, 0.75}}, {{1}, {1, 0}}, {{2}, {1, 0}}, {{-1}, {0, 1}}}},
        {"exponential, squared, defaults", "<< /FunctionType 2 /Domain [0 1] /N 2 >>", "",
         {{{0.5}, {0.25}}, {{0.1}, {0.01}}}},
        {"exponential, range clamps", "<< /FunctionType 2 /Domain [0 1] /C1 [2] /N 1 /Range [0 1] >>", "",
         {{{0.25}, {0.5}}, {{0.75}, {1}}}},
        {"stitching, two parts with encode",
         "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
         "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >>",
         "",
         {{{0}, {0}}, {{0.25}, {0.5}}, {{0.5}, {1}}, {{0.75}, {0.5}}, {{1}, {0}}}},
        {"sampled, 8 bits, linear interpolation",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>", bytes({0, 255, 51}),
         {{{0}, {0}}, {{0.25}, {0.5}}, {{0.5}, {1}}, {{0.75}, {0.6}}, {{1}, {0.2}}}},
        {"sampled, 2 inputs, bilinear",
         "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
         bytes({0, 255, 255, 0}),
         {{{0, 0}, {0}}, {{1, 0}, {1}}, {{0, 1}, {1}}, {{1, 1}, {0}}, {{0.5, 0.5}, {0.5}}, {{0.25, 0}, {0.25}}}},
        {"sampled, 4 bits, decode and encode",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 10] /Decode [10 0] /Encode [1 0] /Size [2] /BitsPerSample 4 >>",
         bytes({0x0f}),
         {{{0}, {0}}, {{1}, {10}}}},
        {"sampled, 12 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 12 >>",
         bytes({0x00, 0x0f, 0xff}),
         {{{0}, {0}}, {{1}, {4095.0 / 4095}}}},
        {"sampled, 16 bits, 2 outputs",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 16 >>",
         bytes({0, 0, 0xff, 0xff, 0x80, 0x00, 0, 0}),
         {{{0}, {0, 1}}, {{1}, {32768.0 / 65535, 0}}}},
        {"sampled, 32 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 32 >>",
         bytes({0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),
         {{{0.5}, {0.5}}}},
        {"calculator, CMYK from one tint", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
         "{ dup 0.5 mul exch dup 0 exch 1 exch sub }",
         {{{0.4}, {0.2, 0.4, 0, 0.6}}}},
        {"calculator, ifelse", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
         "{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }",
         {{{0.25}, {0.5}}, {{0.75}, {1}}}},
        {"calculator, if and comments", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
         "{ % halve small values\n dup 0.5 lt { 0.5 mul } if }",
         {{{0.25}, {0.125}}, {{0.75}, {0.75}}}},
        {"calculator, range clamps", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 3 mul }",
         {{{0.5}, {1}}}},
    };
    for (const FunctionCase &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        std::string why;
        const Function f = read(pdf, c, &why);
        // A function that was refused must not be evaluated, so the case stops here and prints the
        // reason.
        ASSERT_TRUE(f.valid()) << why;
        check_points(f, c.points);
    }
}

TEST(PdfFunction, ArrayOfOneOutputFunctions)
{
    PdfBuilder pdf;
    std::string why;
    // An array acts as one function: every element gets the same input and supplies one output.
    // The first element uses the default C0 of 0 and C1 of 1 and returns 0.25 as it is; the second
    // runs from 1 to 0 and gives 0.75.
    const Function f = read_function(
        pdf.object("[<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"),
        &why);
    ASSERT_TRUE(f.valid()) << why;
    EXPECT_EQ(f.outputs(), 2);
    check_points(f, {{{0.25}, {0.25, 0.75}}});
}

struct CalcCase {
    const char *program;
    // How many [0 1] pairs the domain gets. With 0 the test still supplies one pair, so such a
    // program starts with a single 0 on its stack. That is why { pop } fails: it removes this 0
    // and leaves no result.
    int inputs;
    std::vector<double> in;
    std::vector<double> out;   // empty: the evaluation fails
};

TEST(PdfFunction, CalculatorOperators)
{
    // Most programs scale their result into 0 to 1, because the range would otherwise clamp it and
    // hide a wrong value: 7 2 idiv is 3, checked as 0.03. Rolling 0.1 0.2 0.3 by 1 brings 0.3 to
    // the bottom, where two pops uncover it; rolling by -1 leaves 0.2 there. The result is read
    // from the top of the stack, so the unused input below it does no harm.
    const CalcCase cases[] = {
        {"{ add }", 2, {0.25, 0.5}, {0.75}},
        {"{ sub }", 2, {0.75, 0.5}, {0.25}},
        {"{ 7 2 idiv 0.01 mul }", 0, {}, {0.03}},
        {"{ 7 3 mod 0.1 mul }", 0, {}, {0.1}},
        {"{ -0.5 abs }", 0, {}, {0.5}},
        {"{ 0.5 neg neg }", 0, {}, {0.5}},
        {"{ 1.5 floor 0.25 mul }", 0, {}, {0.25}},
        {"{ 1.5 ceiling 0.25 mul }", 0, {}, {0.5}},
        {"{ 1.5 round 0.25 mul }", 0, {}, {0.5}},
        {"{ -1.5 truncate neg 0.25 mul }", 0, {}, {0.25}},
        {"{ 0.25 sqrt }", 0, {}, {0.5}},
        {"{ 2 0.5 neg exp 2 sqrt mul 0.5 mul }", 0, {}, {0.5}},
        {"{ 90 sin 0 cos mul 0.5 mul }", 0, {}, {0.5}},
        {"{ 1 1 atan 90 div }", 0, {}, {0.5}},
        {"{ 100 log 0.25 mul }", 0, {}, {0.5}},
        {"{ 1 ln }", 0, {}, {0}},
        {"{ 2.7 cvi 0.25 mul }", 0, {}, {0.5}},
        {"{ 1 cvr 2 div }", 0, {}, {0.5}},
        {"{ 1 4 bitshift 16 div }", 0, {}, {1}},
        {"{ 16 -3 bitshift 0.25 mul }", 0, {}, {0.5}},
        {"{ 6 3 and 0.25 mul }", 0, {}, {0.5}},
        {"{ 1 2 or 0.25 mul }", 0, {}, {0.75}},
        {"{ 3 1 xor 0.25 mul }", 0, {}, {0.5}},
        {"{ true false or { 1 } { 0 } ifelse }", 0, {}, {1}},
        {"{ false not { 1 } { 0 } ifelse }", 0, {}, {1}},
        {"{ 1 1 eq 1 2 ne and 2 1 ge and 2 1 gt and 1 2 le and 1 2 lt and { 1 } if }", 0, {}, {1}},
        {"{ true 1 eq { 0 } { 1 } ifelse }", 0, {}, {1}},
        {"{ 0.1 0.2 0.3 3 1 roll pop pop }", 0, {}, {0.3}},
        {"{ 0.1 0.2 0.3 3 -1 roll pop pop }", 0, {}, {0.2}},
        {"{ 0.1 0.2 2 copy pop pop pop }", 0, {}, {0.1}},
        {"{ 0.1 0.2 1 index exch pop exch pop }", 0, {}, {0.1}},
        // Failures: stack errors, types, undefined results.
        {"{ pop pop }", 1, {0.5}, {}},
        {"{ true 1 add }", 0, {}, {}},
        {"{ 1 0 div }", 0, {}, {}},
        {"{ 1 0 idiv }", 0, {}, {}},
        {"{ 1.5 2 idiv }", 0, {}, {}},
        {"{ -1 sqrt }", 0, {}, {}},
        {"{ 0 ln }", 0, {}, {}},
        {"{ 1 { 2 } if }", 0, {}, {}},
        {"{ 0.5 5 index }", 0, {}, {}},
        {"{ 3 1 roll }", 0, {}, {}},
        {"{ 0.5 -1 copy }", 0, {}, {}},
        {"{ pop }", 0, {}, {}},
        {"{ true }", 0, {}, {}},
    };
    for (const CalcCase &c : cases) {
        SCOPED_TRACE(c.program);
        std::string why;
        std::vector<double> domain;
        for (int i = 0; i < c.inputs; ++i)
            domain.insert(domain.end(), {0.0, 1.0});
        // Gives the function one input even when the case names none.
        if (domain.empty())
            domain = {0, 1};
        const Function f = calculator_function(c.program, domain, {0, 1}, &why);
        // Programs expected to fail must still be read without complaint, as their errors appear
        // only on evaluation.
        ASSERT_TRUE(f.valid()) << why;
        std::vector<double> in = c.in;
        // Fills in a 0 for the input supplied above, so that evaluate does not read past an empty
        // vector.
        in.resize(static_cast<std::size_t>(f.inputs()), 0.0);
        // The range starts at 0, so -1 can never be a result, and an output left unwritten would
        // be noticed.
        double out = -1;
        const bool ok = f.evaluate(in.data(), &out);
        if (c.out.empty()) {
            EXPECT_FALSE(ok);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_NEAR(out, c.out[0], 1e-9);
        }
    }
}

TEST(PdfFunction, CalculatorStackIsBounded)
{
    std::string program = "{";
    // The input takes one place on the stack, so one literal fewer than the limit fills it
    // exactly.
    for (std::size_t k = 0; k < MaxCalculatorStack - 1; ++k)
        program += " 1";
    std::string why;
    // 1 input + 99 literals fits; one more overflows.
    const Function full = calculator_function(program + " }", {0, 1}, {0, 1}, &why);
    ASSERT_TRUE(full.valid()) << why;
    double in = 0.5, out = 0;
    EXPECT_TRUE(full.evaluate(&in, &out));
    const Function over = calculator_function(program + " 1 }", {0, 1}, {0, 1}, &why);
    // Overflow is not found when the program is read: it is accepted, and only its evaluation
    // fails.
    ASSERT_TRUE(over.valid()) << why;
    EXPECT_FALSE(over.evaluate(&in, &out));
    // dup and copy are bounded by the same stack.
    const Function copies = calculator_function("{ dup dup 3 copy 6 copy 12 copy 24 copy 48 copy 96 copy }", {0, 1}, {0, 1}, &why);
    ASSERT_TRUE(copies.valid()) << why;
    // The two dups make three values, and each copy then doubles the stack: 6, 12, 24, 48, 96. The
    // last copy would need 192 places, far past the limit of 100.
    EXPECT_FALSE(copies.evaluate(&in, &out));
}

TEST(PdfFunction, MalformedFunctionsAreRefused)
{
    // The programs have an unknown operator, a block no operator takes, a missing closing brace,
    // no braces at all, and no /Range. The tables are too short (4 samples from 3 bytes), use 7
    // bits per sample, have size 0, or claim far more samples than there is data: 256 * 256 * 256
    // is over 16 million against 2 bytes. The last lacks the /Range its type requires.
    const std::vector<std::pair<std::string, std::string>> streams = {
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 frobnicate }"},
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 { 2 } }"},
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 2"},
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "1 2 add"},
        {"<< /FunctionType 4 /Domain [0 1] >>", "{ }"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>", "abc"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 7 >>", "ab"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>", "ab"},
        {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [256 256 256] /BitsPerSample 8 >>", "ab"},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1000000000000] /BitsPerSample 8 >>", "ab"},
        {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", "ab"},
    };
    // In order: no exponent, a fractional exponent over negative inputs (which has no real value),
    // a domain that runs backwards, C0 and C1 of different lengths, no parts to stitch, a bound
    // outside the domain, an unknown type, no type, and an object that is no dictionary.
    const std::vector<std::string> dicts = {
        "<< /FunctionType 2 /Domain [0 1] >>",
        "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>",
        "<< /FunctionType 2 /Domain [1 0] /N 1 >>",
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>",
        "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [] >>",
        "<< /FunctionType 3 /Domain [0 1] /Bounds [2] /Encode [0 1 0 1] /Functions ["
        "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
        "<< /FunctionType 5 /Domain [0 1] >>",
        "<< /Domain [0 1] >>",
        "42",
    };
    for (const auto &s : streams) {
        SCOPED_TRACE(s.first + " " + s.second);
        PdfBuilder pdf;
        std::string why;
        EXPECT_FALSE(read_function(pdf.stream(s.first, std::vector<uint8_t>(s.second.begin(), s.second.end()), false),
                                   &why).valid());
        // A refusal must come with a reason, as callers have nothing else to report.
        EXPECT_FALSE(why.empty());
    }
    for (const auto &d : dicts) {
        SCOPED_TRACE(d);
        PdfBuilder pdf;
        std::string why;
        EXPECT_FALSE(read_function(pdf.object(d), &why).valid());
        EXPECT_FALSE(why.empty());
    }
}

TEST(PdfFunction, StitchingThatContainsItselfIsRefused)
{
    PdfBuilder pdf;
    // Directly, and through a second function.
    QPDFObjectHandle self = pdf.object("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>");
    // A loop cannot be written in one go, since an object must exist before another can refer to
    // it. Both a and self are therefore created without /Functions and get it below, once their
    // targets exist.
    QPDFObjectHandle a = pdf.object("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>");
    QPDFObjectHandle b = pdf.object("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" +
                                    a.unparse() + "] >>");
    // Closes the longer loop: a leads to b, and b refers back to a. The handle changes the object
    // that b's reference names, so b needs no update.
    a.replaceKey("/Functions", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{b}));
    self.replaceKey("/Functions", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{self}));
    for (QPDFObjectHandle f : {self, a}) {
        std::string why;
        EXPECT_FALSE(read_function(f, &why).valid());
        EXPECT_NE(why.find("contains itself"), std::string::npos) << why;
    }
    // One function used twice is no loop.
    QPDFObjectHandle part = pdf.object("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    // Only a function met again inside itself is a loop. A reader that refused every object it had
    // seen before would wrongly reject this one, whose two parts are the same object side by side.
    QPDFObjectHandle twice = pdf.object("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [" +
                                        part.unparse() + " " + part.unparse() + "] >>");
    std::string why;
    EXPECT_TRUE(read_function(twice, &why).valid()) << why;
}

TEST(PdfFunction, StitchingNestsBoundedly)
{
    PdfBuilder pdf;
    std::string inner = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
    // Runs MaxStitchingDepth + 2 times, wrapping the exponential function in that many stitching
    // functions. Each is written directly inside the next, so no object repeats, and the refusal
    // has to come from the depth limit rather than from the check for loops.
    for (int depth = 0; depth <= MaxStitchingDepth + 1; ++depth)
        inner = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + inner + "] >>";
    std::string why;
    EXPECT_FALSE(read_function(pdf.object(inner), &why).valid());
    EXPECT_NE(why.find("nest"), std::string::npos) << why;
}

} // namespace
