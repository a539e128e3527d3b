// PDF functions (types 0, 2, 3 and 4), read once from the document into
// objects of our own that any thread may evaluate.  Every evaluation is
// bounded: sampled tables by their capped size, stitching by a nesting
// limit (a function that contains itself is refused), the calculator by
// its stack of 100 and a program without loops.
#ifndef PDFI_TOOLS_PDF_FUNCTION_H
#define PDFI_TOOLS_PDF_FUNCTION_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PdfFunction;

// Limits of what a function may be.
constexpr uint64_t MaxSampledValues = uint64_t{1} << 22;   // /Size product x outputs of a type 0 function
constexpr int MaxSampledInputs = 16;
constexpr int MaxStitchingDepth = 8;
constexpr std::size_t MaxCalculatorStack = 100;
constexpr std::size_t MaxCalculatorOps = 1u << 16;
constexpr int MaxFunctionValues = 32;                       // inputs or outputs of any function

// A function, or an array of one-output functions taken as one.
class Function {
public:
    Function() = default;
    explicit Function(std::shared_ptr<const PdfFunction> root);
    bool valid() const { return root_ != nullptr; }
    int inputs() const;
    int outputs() const;
    // in: inputs() values; out: outputs() values, clamped to the /Range.
    // False when the function fails on these inputs (a calculator's stack
    // or type error, an undefined result); out is then unspecified.
    bool evaluate(const double *in, double *out) const;

private:
    std::shared_ptr<const PdfFunction> root_;
};

// object: a function dictionary or stream, or an array of them.  An invalid
// Function, with why, when it is malformed.  On the document's thread.
Function read_function(QPDFObjectHandle object, std::string *why);

// A calculator program's text (type 4) with its domain and range: for the
// tests, without a document.
Function calculator_function(const std::string &program, const std::vector<double> &domain,
                             const std::vector<double> &range, std::string *why);

#endif
