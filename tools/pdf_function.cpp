/*
 * Turns a PDF function object into a tree of PdfFunction nodes and evaluates it on doubles.
 * read_function() passes the object to a Reader, which checks sizes and ranges up front because
 * the evaluators index their tables without tests of their own. Calculator text goes through
 * Lexer, parse_procedure() and compile() to a flat list of ops, which a Machine runs on a small
 * stack. evaluate() serves all kinds: it clamps the inputs, dispatches, then checks and clamps the
 * outputs, calling itself for parts. Reading reports failure as text in why, evaluation as false.
 */
#include "pdf_function.h"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "color_space.h"

// One function of the tree.  Kind Array: outputs of one-output functions.
struct PdfFunction {
    // The kind decides which of the groups of fields below are filled. Nodes are built once and
    // from then on shared through pointers to const, so one node can be a part of several parents.
    enum class Kind { Sampled, Exponential, Stitching, Calculator, Array } kind = Kind::Sampled;
    // The numbers of inputs and outputs. Both are kept within MaxFunctionValues, the size of the
    // fixed arrays that evaluate() and evaluate_sampled() put on the stack.
    int m = 0, n = 0;
    std::vector<double> domain, range;   // 2m; 2n or empty
    // Sampled.
    std::vector<uint32_t> size;
    int bitsPerSample = 0;
    std::vector<double> encode, decode;
    std::string samples;
    // The step between neighbours along an input, counted in groups of n values. With /Size [4 3]
    // the strides are 1 and 4, so the grid point (2, 1) is group 2 + 1 * 4 = 6 and its first value
    // is number 6 * n.
    std::vector<uint64_t> strides;       // in samples, per input
    // Exponential.
    std::vector<double> c0, c1;
    double exponent = 1;
    // Stitching (its parts) and Array (one each output).
    std::vector<std::shared_ptr<const PdfFunction>> parts;
    // One fewer than parts, never decreasing, and within the domain; evaluate_stitching() relies
    // on all three.
    std::vector<double> bounds;
    // Calculator.
    struct Op {
        int code = 0;
        double number = 0;    // a literal's value
        // An index into program, later than the op that holds it. A target equal to the program's
        // length ends the run.
        int64_t jump = 0;     // if / ifelse: where to go
    };
    std::vector<Op> program;
};

namespace {

using Fn = std::shared_ptr<const PdfFunction>;

// ---- the calculator -------------------------------------------------------

enum OpCode : int {
    // The literals and the two jumps are carried out by Machine::run() itself; the codes from
    // OpAbs on go to Machine::step().
    OpInt, OpReal, OpBool,    // literals
    OpJumpIfFalse, OpJump,    // compiled if / ifelse
    OpAbs, OpAdd, OpAtan, OpCeiling, OpCos, OpCvi, OpCvr, OpDiv, OpExp, OpFloor, OpIdiv, OpLn, OpLog, OpMod,
    OpMul, OpNeg, OpRound, OpSin, OpSqrt, OpSub, OpTruncate, OpAnd, OpBitshift, OpEq, OpGe, OpGt, OpLe,
    OpLt, OpNe, OpNot, OpOr, OpXor, OpCopy, OpDup, OpExch, OpIndex, OpPop, OpRoll
};

const std::map<std::string, int> &operator_names()
{
    // if and ifelse are not in the table, because compile() turns them into jumps; finding one
    // here without its procedure is an error with a message of its own.
    static const std::map<std::string, int> names = {
        {"abs", OpAbs}, {"add", OpAdd}, {"atan", OpAtan}, {"ceiling", OpCeiling}, {"cos", OpCos},
        {"cvi", OpCvi}, {"cvr", OpCvr}, {"div", OpDiv}, {"exp", OpExp}, {"floor", OpFloor},
        {"idiv", OpIdiv}, {"ln", OpLn}, {"log", OpLog}, {"mod", OpMod}, {"mul", OpMul}, {"neg", OpNeg},
        {"round", OpRound}, {"sin", OpSin}, {"sqrt", OpSqrt}, {"sub", OpSub}, {"truncate", OpTruncate},
        {"and", OpAnd}, {"bitshift", OpBitshift}, {"eq", OpEq}, {"ge", OpGe}, {"gt", OpGt}, {"le", OpLe},
        {"lt", OpLt}, {"ne", OpNe}, {"not", OpNot}, {"or", OpOr}, {"xor", OpXor}, {"copy", OpCopy},
        {"dup", OpDup}, {"exch", OpExch}, {"index", OpIndex}, {"pop", OpPop}, {"roll", OpRoll}};
    return names;
}

// The program's text as a tree: a procedure holds numbers, operators and
// procedures.
struct Token {
    // End is the default, so a token returned untouched means that the text has run out. Braces
    // leave word empty, while numbers, booleans and operators keep their spelling in it.
    enum class Type { Number, Integer, Bool, Operator, Open, Close, End } type = Type::End;
    double number = 0;
    std::string word;
};

// Splits a calculator program into tokens, one for each call of next(). It keeps a reference to
// the text, which must outlive it; the tokens own copies of their words and may live longer.
class Lexer {
public:
    explicit Lexer(const std::string &text) : text_(text) {}
    Token next()
    {
        // Comments and white space can alternate any number of times before a token, so both are
        // skipped in one loop. A comment stops before its line end, which the next round skips as
        // white space.
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '%') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r')
                    ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
                ++pos_;
            } else {
                break;
            }
        }
        Token token;
        if (pos_ >= text_.size())
            return token;
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            token.type = c == '{' ? Token::Type::Open : Token::Type::Close;
            return token;
        }
        const std::size_t start = pos_;
        // Braces and % end a word without any space, so "{2 mul}" gives {, 2, mul and }.
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
               text_[pos_] != '{' && text_[pos_] != '}' && text_[pos_] != '%' && text_[pos_] != '\0')
            ++pos_;
        token.word = text_.substr(start, pos_ - start);
        char *end = nullptr;
        const double value = std::strtod(token.word.c_str(), &end);
        // The whole word has to be a finite number, so "2abs" is an operator name and not a 2. The
        // letter test keeps out what strtod() also accepts: hexadecimal such as 0x10, and the
        // words for infinity and not-a-number.
        if (end != nullptr && *end == '\0' && std::isfinite(value) && !token.word.empty() &&
            token.word.find_first_of("xXnN") == std::string::npos) {
            // A point or an exponent makes a real even when the value is whole: 2 is an integer,
            // 2.0 and 2e0 are reals. Digits alone that reach 2147483648 also become a real. The
            // difference matters later, since operators such as idiv and mod refuse reals.
            token.type = token.word.find_first_of(".eE") == std::string::npos && std::abs(value) < 2147483648.0
                             ? Token::Type::Integer
                             : Token::Type::Number;
            token.number = value;
        } else if (token.word == "true" || token.word == "false") {
            token.type = Token::Type::Bool;
            token.number = token.word == "true" ? 1 : 0;
        } else {
            token.type = Token::Type::Operator;
        }
        return token;
    }

private:
    const std::string &text_;
    std::size_t pos_ = 0;
};

// Either a single token or a nested procedure. For a procedure, token keeps its defaults and its
// word is empty, so it never compares equal to "if" or "ifelse".
struct Item {
    Token token;
    std::vector<Item> body;   // a procedure's
    bool procedure = false;
};

// Bounds the recursion of parse_procedure(), and with it that of compile(), which descends through
// the same tree.
constexpr int MaxProcedureNesting = 64;

// Called with the opening brace already consumed; returns true once the matching closing brace has
// been read. The recursion passes the same count on, so the limit holds for the whole program and
// not for each procedure.
bool parse_procedure(Lexer &lexer, int depth, std::vector<Item> *items, std::size_t *count, std::string *why)
{
    for (;;) {
        Token token = lexer.next();
        if (token.type == Token::Type::End) {
            *why = "the calculator program ends inside a procedure";
            return false;
        }
        if (token.type == Token::Type::Close)
            return true;
        // A procedure counts as one item in addition to the items inside it.
        if (++*count > MaxCalculatorOps) {
            *why = "the calculator program is longer than " + std::to_string(MaxCalculatorOps) + " items";
            return false;
        }
        Item item;
        if (token.type == Token::Type::Open) {
            if (depth >= MaxProcedureNesting) {
                *why = "the calculator program nests procedures too deeply";
                return false;
            }
            item.procedure = true;
            if (!parse_procedure(lexer, depth + 1, &item.body, count, why))
                return false;
        } else {
            item.token = token;
        }
        items->push_back(std::move(item));
    }
}

// Flattens the tree into ops with forward jumps. For "{ 1 } { 2 } ifelse" it emits 0: jump to 3 if
// false, 1: push 1, 2: jump to 4, 3: push 2. Without an else part there is only the first jump,
// which leads past the body.
bool compile(const std::vector<Item> &items, std::vector<PdfFunction::Op> *code, std::string *why)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        if (item.procedure) {
            // { } if, or { } { } ifelse: nothing else takes a procedure.
            const bool two = i + 2 < items.size() && items[i + 1].procedure && !items[i + 2].procedure &&
                             items[i + 2].token.word == "ifelse";
            const bool one = i + 1 < items.size() && !items[i + 1].procedure && items[i + 1].token.word == "if";
            if (!two && !one) {
                *why = "a calculator procedure is not the operand of if or ifelse";
                return false;
            }
            // The position is kept as an index because compiling the body appends to the vector,
            // which may move its elements. The target is filled in below, once the length of the
            // body is known.
            const std::size_t branch = code->size();
            code->push_back({OpJumpIfFalse, 0, 0});
            if (!compile(item.body, code, why))
                return false;
            if (two) {
                const std::size_t skip = code->size();
                code->push_back({OpJump, 0, 0});
                (*code)[branch].jump = static_cast<int64_t>(code->size());
                if (!compile(items[i + 1].body, code, why))
                    return false;
                (*code)[skip].jump = static_cast<int64_t>(code->size());
                // Skips the second procedure and the operator; the loop's own ++i steps over the
                // first.
                i += 2;
            } else {
                (*code)[branch].jump = static_cast<int64_t>(code->size());
                i += 1;
            }
            continue;
        }
        const Token &t = item.token;
        switch (t.type) {
        case Token::Type::Integer: code->push_back({OpInt, t.number, 0}); break;
        case Token::Type::Number: code->push_back({OpReal, t.number, 0}); break;
        case Token::Type::Bool: code->push_back({OpBool, t.number, 0}); break;
        // Only operator words arrive here: parse_procedure() has already consumed the braces and
        // the end of the text.
        default: {
            auto found = operator_names().find(t.word);
            if (found == operator_names().end()) {
                *why = t.word == "if" || t.word == "ifelse"
                           ? "the calculator's " + t.word + " has no procedure"
                           : "unknown calculator operator '" + t.word.substr(0, 32) + "'";
                return false;
            }
            code->push_back({found->second, 0, 0});
        }
        }
    }
    return true;
}

// The outer braces are required, and only white space and comments may follow them. An empty
// program "{}" is valid and compiles to no ops, which leaves the inputs on the stack as the
// results.
bool compile_program(const std::string &text, std::vector<PdfFunction::Op> *code, std::string *why)
{
    Lexer lexer(text);
    if (lexer.next().type != Token::Type::Open) {
        *why = "the calculator program does not start with {";
        return false;
    }
    std::vector<Item> items;
    std::size_t count = 0;
    if (!parse_procedure(lexer, 0, &items, &count, why))
        return false;
    if (lexer.next().type != Token::Type::End) {
        *why = "the calculator program has text after its closing }";
        return false;
    }
    return compile(items, code, why);
}

// A calculator value: a number (integer or real) or a boolean.
// No initializers: the machine's stack is not cleared for each evaluation.
struct Value {
    enum class Type : uint8_t { Int, Real, Bool } type;
    double v;
};

// The stack machine for one evaluation of a calculator program. Its operations report underflow,
// overflow and wrong types by returning false, and a machine that has failed must not be used
// further, since operands may already have been popped.
class Machine {
public:
    bool push(Value value)
    {
        if (size_ >= MaxCalculatorStack)
            return false;
        stack_[size_++] = value;
        return true;
    }
    // The way arithmetic results get onto the stack. Refusing infinities and not-a-number here
    // covers overflow in mul or exp, and cases such as -1 0.5 exp, without a test in each
    // operator.
    bool push_number(double v, bool integer)
    {
        if (!std::isfinite(v))
            return false;
        // Integers that leave 32 bits become reals, as in PostScript.
        if (integer && std::abs(v) > 2147483647.0)
            integer = false;
        return push({integer ? Value::Type::Int : Value::Type::Real, v});
    }
    bool pop(Value *value)
    {
        if (size_ == 0)
            return false;
        *value = stack_[--size_];
        return true;
    }
    // Accepts integers and reals alike and refuses booleans; integer, when given, tells which of
    // the two it was, so that the result can keep the type.
    bool pop_number(double *v, bool *integer = nullptr)
    {
        Value value{};
        if (!pop(&value) || value.type == Value::Type::Bool)
            return false;
        *v = value.v;
        if (integer != nullptr)
            *integer = value.type == Value::Type::Int;
        return true;
    }
    // A real is refused even when it is whole: after "6 3 div" the top is the real 2, which needs
    // cvi before idiv or mod can take it.
    bool pop_int(int64_t *v)
    {
        Value value{};
        if (!pop(&value) || value.type != Value::Type::Int)
            return false;
        *v = static_cast<int64_t>(value.v);
        return true;
    }
    std::size_t size() const { return size_; }
    // Counts from the top, 0 being the topmost value. There is no range check, so callers compare
    // with size_ first.
    Value &at(std::size_t fromTop) { return stack_[size_ - 1 - fromTop]; }

    bool run(const std::vector<PdfFunction::Op> &code);

private:
    bool step(int op);
    Value stack_[MaxCalculatorStack];
    std::size_t size_ = 0;
};

bool Machine::run(const std::vector<PdfFunction::Op> &code)
{
    // Jumps only go forward: each op runs at most once.
    for (std::size_t pc = 0; pc < code.size();) {
        const PdfFunction::Op &op = code[pc];
        switch (op.code) {
        case OpInt: case OpReal: case OpBool:
            if (!push({op.code == OpInt ? Value::Type::Int : op.code == OpReal ? Value::Type::Real : Value::Type::Bool,
                       op.number}))
                return false;
            ++pc;
            break;
        case OpJumpIfFalse: {
            Value cond{};
            // The condition has to be a boolean; a number is not taken as true or false.
            if (!pop(&cond) || cond.type != Value::Type::Bool)
                return false;
            pc = cond.v != 0 ? pc + 1 : static_cast<std::size_t>(op.jump);
            break;
        }
        case OpJump: pc = static_cast<std::size_t>(op.jump); break;
        default:
            if (!step(op.code))
                return false;
            ++pc;
        }
    }
    return true;
}

// Carries out one operator. The operands come off in reverse order, the topmost first, so in the
// two-operand cases b or y is the right-hand one. Any refusal returns false at once and run()
// gives up the whole program, so nothing has to be pushed back.
bool Machine::step(int op)
{
    double a = 0, b = 0;
    bool ai = false, bi = false;
    switch (op) {
    case OpAbs: case OpNeg: case OpCeiling: case OpFloor: case OpRound: case OpTruncate:
        if (!pop_number(&a, &ai))
            return false;
        switch (op) {
        case OpAbs: return push_number(std::abs(a), ai);
        case OpNeg: return push_number(-a, ai);
        case OpCeiling: return push_number(std::ceil(a), ai);
        case OpFloor: return push_number(std::floor(a), ai);
        // Halves go up, towards positive infinity: 6.5 gives 7 and -6.5 gives -6. std::round()
        // would give -7 for the second.
        case OpRound: return push_number(std::floor(a + 0.5), ai);
        default: return push_number(std::trunc(a), ai);
        }
    case OpAdd: case OpSub: case OpMul:
        if (!pop_number(&b, &bi) || !pop_number(&a, &ai))
            return false;
        // The result is an integer only if both operands are; "2 3 add" gives the integer 5 and "2
        // 3.0 add" the real 5.
        return push_number(op == OpAdd ? a + b : op == OpSub ? a - b : a * b, ai && bi);
    case OpDiv:
        if (!pop_number(&b) || !pop_number(&a) || b == 0)
            return false;
        // The result is a real even when both operands are integers and the division is exact.
        return push_number(a / b, false);
    case OpIdiv: case OpMod: {
        int64_t x = 0, y = 0;
        if (!pop_int(&y) || !pop_int(&x) || y == 0)
            return false;
        // Division truncates towards zero and the remainder takes the sign of the dividend: -7 2
        // idiv gives -3, and -7 2 mod gives -1.
        return push_number(static_cast<double>(op == OpIdiv ? x / y : x % y), true);
    }
    case OpAtan: {
        if (!pop_number(&b) || !pop_number(&a) || (a == 0 && b == 0))
            return false;
        // Takes the numerator from below the denominator and moves negative angles up by a full
        // turn: "-1 0 atan" is -90 degrees and becomes 270. Using atan2() lets the denominator be
        // zero, so only 0 0 is refused.
        double degrees = std::atan2(a, b) * 180.0 / 3.14159265358979323846;
        if (degrees < 0)
            degrees += 360.0;
        return push_number(degrees, false);
    }
    case OpCos: case OpSin:
        if (!pop_number(&a))
            return false;
        return push_number(op == OpCos ? std::cos(a * 3.14159265358979323846 / 180.0)
                                       : std::sin(a * 3.14159265358979323846 / 180.0),
                           false);
    case OpExp:
        if (!pop_number(&b) || !pop_number(&a))
            return false;
        return push_number(std::pow(a, b), false);
    case OpLn: case OpLog:
        if (!pop_number(&a) || a <= 0)
            return false;
        return push_number(op == OpLn ? std::log(a) : std::log10(a), false);
    case OpSqrt:
        if (!pop_number(&a) || a < 0)
            return false;
        return push_number(std::sqrt(a), false);
    case OpCvi:
        // Converting a number too large for an integer fails here, whereas push_number() would
        // silently leave it a real.
        if (!pop_number(&a) || std::abs(a) >= 2147483648.0)
            return false;
        return push_number(std::trunc(a), true);
    case OpCvr:
        if (!pop_number(&a))
            return false;
        return push_number(a, false);
    case OpEq: case OpNe: case OpGe: case OpGt: case OpLe: case OpLt: {
        Value x{}, y{};
        if (!pop(&y) || !pop(&x))
            return false;
        const bool xb = x.type == Value::Type::Bool, yb = y.type == Value::Type::Bool;
        // A boolean and a number are simply unequal, so eq gives false and ne gives true; ordering
        // them is an error, as is ordering two booleans. Integers and reals compare by value, so 1
        // 1.0 eq is true.
        if (xb != yb) {
            if (op == OpEq || op == OpNe)
                return push({Value::Type::Bool, op == OpNe ? 1.0 : 0.0});
            return false;
        }
        if (xb && op != OpEq && op != OpNe)
            return false;
        bool r = false;
        switch (op) {
        case OpEq: r = x.v == y.v; break;
        case OpNe: r = x.v != y.v; break;
        case OpGe: r = x.v >= y.v; break;
        case OpGt: r = x.v > y.v; break;
        case OpLe: r = x.v <= y.v; break;
        default: r = x.v < y.v; break;
        }
        return push({Value::Type::Bool, r ? 1.0 : 0.0});
    }
    case OpAnd: case OpOr: case OpXor: {
        Value x{}, y{};
        // Both operands must be of one type, either booleans for a logical result or integers for
        // a bitwise one.
        if (!pop(&y) || !pop(&x) || x.type != y.type || x.type == Value::Type::Real)
            return false;
        if (x.type == Value::Type::Bool) {
            const bool p = x.v != 0, q = y.v != 0;
            const bool r = op == OpAnd ? (p && q) : op == OpOr ? (p || q) : (p != q);
            return push({Value::Type::Bool, r ? 1.0 : 0.0});
        }
        const auto p = static_cast<int32_t>(x.v), q = static_cast<int32_t>(y.v);
        const int32_t r = op == OpAnd ? (p & q) : op == OpOr ? (p | q) : (p ^ q);
        return push_number(r, true);
    }
    case OpNot: {
        Value x{};
        if (!pop(&x) || x.type == Value::Type::Real)
            return false;
        if (x.type == Value::Type::Bool)
            return push({Value::Type::Bool, x.v != 0 ? 0.0 : 1.0});
        return push_number(~static_cast<int32_t>(x.v), true);
    }
    case OpBitshift: {
        int64_t shift = 0, x = 0;
        if (!pop_int(&shift) || !pop_int(&x))
            return false;
        // Shifting the unsigned pattern fills with zeros from either side and keeps a negative
        // operand well defined. 7 3 bitshift gives 56, and -8 -1 bitshift gives 2147483644.
        // Distances of 32 or more leave r at 0, because C++ does not define such shifts of a
        // 32-bit value.
        const auto bits = static_cast<uint32_t>(static_cast<int32_t>(x));
        uint32_t r = 0;
        if (shift > 0 && shift < 32)
            r = bits << shift;
        else if (shift < 0 && shift > -32)
            r = bits >> -shift;
        else if (shift == 0)
            r = bits;
        return push_number(static_cast<int32_t>(r), true);
    }
    case OpDup:
        if (size_ == 0)
            return false;
        return push(at(0));
    case OpExch:
        if (size_ < 2)
            return false;
        std::swap(at(0), at(1));
        return true;
    case OpPop: {
        Value x{};
        return pop(&x);
    }
    case OpCopy: {
        int64_t count = 0;
        // The room is checked for all the copies at once, because the loop below writes to stack_
        // directly and not through push().
        if (!pop_int(&count) || count < 0 || static_cast<uint64_t>(count) > size_ ||
            size_ + static_cast<uint64_t>(count) > MaxCalculatorStack)
            return false;
        const std::size_t first = size_ - static_cast<std::size_t>(count);
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
            stack_[size_++] = stack_[first + k];
        return true;
    }
    case OpIndex: {
        int64_t k = 0;
        // The index itself is popped first, so 0 index repeats the value that was just beneath it,
        // like dup.
        if (!pop_int(&k) || k < 0 || static_cast<uint64_t>(k) >= size_)
            return false;
        return push(at(static_cast<std::size_t>(k)));
    }
    case OpRoll: {
        int64_t count = 0, j = 0;
        if (!pop_int(&j) || !pop_int(&count) || count < 0 || static_cast<uint64_t>(count) > size_)
            return false;
        if (count == 0)
            return true;
        // Brings any j, negative or larger than count, into 0..count - 1. For "a b c 3 -1 roll"
        // the shift is 2, and rotating left by 3 - 2 = 1 gives b c a; with j = 1 the shift is 1
        // and the result is c a b.
        const int64_t shift = ((j % count) + count) % count;
        Value *first = stack_ + (size_ - static_cast<std::size_t>(count));
        std::rotate(first, first + (count - shift), stack_ + size_);
        return true;
    }
    default: return false;
    }
}

// ---- evaluation ----------------------------------------------------------

double interpolate(double x, double x0, double x1, double y0, double y1)
{
    // Maps x from x0..x1 to y0..y1 along a line, without clamping. An interval of zero width
    // yields y0 and avoids a division by zero.
    return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// Reads one sample from the packed data, counting values from 0 with no padding between them. With
// 12 bits, sample 1 starts at bit 12, which is the low half of byte 1, and runs through byte 2. No
// bounds are checked: Reader::sampled() has made sure that the data is long enough.
uint32_t sample_bits(const std::string &data, uint64_t index, int bits)
{
    const uint64_t bit = index * static_cast<uint64_t>(bits);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    uint32_t v = 0;
    if (bits % 8 == 0) {
        for (int k = 0; k < bits / 8; ++k)
            v = (v << 8) | bytes[bit / 8 + static_cast<uint64_t>(k)];
        return v;
    }
    // 1, 2, 4 and 12 bits: bit by bit, most significant first.
    for (int k = 0; k < bits; ++k) {
        const uint64_t at = bit + static_cast<uint64_t>(k);
        v = (v << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
    }
    return v;
}

bool evaluate(const PdfFunction &f, const double *in, double *out);

bool evaluate_sampled(const PdfFunction &f, const double *x, double *out)
{
    // Each input: where it falls in the table, and the two neighbours'
    // weights where it falls between them.
    uint64_t base = 0;
    int corners[MaxSampledInputs];
    double fraction[MaxSampledInputs];
    int spread = 0;
    for (int i = 0; i < f.m; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double last = static_cast<double>(f.size[k] - 1);
        double e = interpolate(x[i], f.domain[2 * k], f.domain[2 * k + 1], f.encode[2 * k], f.encode[2 * k + 1]);
        // /Encode may point outside the table, so the position is limited to the grid before it is
        // used as an index.
        e = std::clamp(e, 0.0, last);
        // The cell is the lower of two neighbours, so it stops one short of the last sample. With
        // a size of 4, e = 1.25 gives cell 1 and fraction 0.25, while e = 3 gives cell 2 and
        // fraction 1. With a size of 1 the cell is 0.
        const double cell = std::min(std::floor(e), std::max(last - 1, 0.0));
        base += static_cast<uint64_t>(cell) * f.strides[k];
        const double frac = e - cell;
        // Only inputs that lie off the lower grid point are collected, since each of them doubles
        // the number of corners to visit below. A point exactly on the grid with no input
        // collected costs a single lookup.
        if (frac > 0 && f.size[k] > 1) {
            corners[spread] = i;
            fraction[spread] = frac;
            ++spread;
        }
    }
    const double maxSample = std::ldexp(1.0, f.bitsPerSample) - 1;
    // Multilinear: every corner of the cell the point falls in, each
    // corner's weight once for all outputs.
    double value[MaxFunctionValues] = {};
    const auto n = static_cast<uint64_t>(f.n);
    // Each bit of c picks the lower or upper neighbour along one collected input. With fractions
    // 0.25 and 0.5 the four weights are 0.375, 0.125, 0.375 and 0.125, which add up to 1.
    for (uint32_t c = 0; c < (1u << spread); ++c) {
        double weight = 1;
        uint64_t index = base;
        for (int s = 0; s < spread; ++s) {
            const bool up = (c >> s) & 1u;
            weight *= up ? fraction[s] : 1 - fraction[s];
            if (up)
                index += f.strides[static_cast<std::size_t>(corners[s])];
        }
        if (weight == 0)
            continue;
        const uint64_t first = index * n;
        // Gives the same values as sample_bits(), but reads whole bytes without a call for each
        // sample.
        if (f.bitsPerSample == 8) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(f.samples.data()) + first;
            for (uint64_t j = 0; j < n; ++j)
                value[j] += weight * bytes[j];
        } else {
            for (uint64_t j = 0; j < n; ++j)
                value[j] += weight * sample_bits(f.samples, first + j, f.bitsPerSample);
        }
    }
    // Maps 0..maxSample to the /Decode interval: with 8 bits and [0 1], a value of 51 gives 51 /
    // 255 = 0.2.
    for (std::size_t j = 0; j < static_cast<std::size_t>(f.n); ++j)
        out[j] = interpolate(value[j], 0, maxSample, f.decode[2 * j], f.decode[2 * j + 1]);
    return true;
}

// Computes C0 + x^N * (C1 - C0) for each output; the power is shared by all of them. With C0 = 0,
// C1 = 1 and N = 2, an input of 0.5 gives 0.25.
bool evaluate_exponential(const PdfFunction &f, double x, double *out)
{
    const double p = std::pow(x, f.exponent);
    if (!std::isfinite(p))
        return false;
    for (std::size_t j = 0; j < static_cast<std::size_t>(f.n); ++j)
        out[j] = f.c0[j] + p * (f.c1[j] - f.c0[j]);
    return true;
}

bool evaluate_stitching(const PdfFunction &f, double x, double *out)
{
    std::size_t k = 0;
    // Counts the bounds that are not above x, so a value equal to a bound belongs to the part on
    // its right. With domain [0 1], bounds [0.5] and encode [0 1 1 0], x = 0.75 selects part 1
    // over 0.5..1 and t becomes 1 - 0.25 / 0.5 = 0.5.
    while (k < f.bounds.size() && x >= f.bounds[k])
        ++k;
    const double lo = k == 0 ? f.domain[0] : f.bounds[k - 1];
    const double hi = k == f.bounds.size() ? f.domain[1] : f.bounds[k];
    const double t = interpolate(x, lo, hi, f.encode[2 * k], f.encode[2 * k + 1]);
    return evaluate(*f.parts[k], &t, out);
}

// The inputs are pushed as reals, so a program has to apply cvi before using one with an integer
// operator.
bool evaluate_calculator(const PdfFunction &f, const double *x, double *out)
{
    Machine machine;
    for (int i = 0; i < f.m; ++i)
        machine.push_number(x[i], false);
    if (!machine.run(f.program) || machine.size() < static_cast<std::size_t>(f.n))
        return false;
    // The last output is on top of the stack, so the results are taken from the end. Values left
    // beneath them are ignored, and a boolean among the results fails the evaluation.
    for (int j = f.n - 1; j >= 0; --j) {
        double v = 0;
        if (!machine.pop_number(&v))
            return false;
        out[j] = v;
    }
    return true;
}

// Evaluates any node; in holds m values and out has room for n. After a failure out may be partly
// written. The inputs are copied before anything is stored, so in and out may be the same array.
bool evaluate(const PdfFunction &f, const double *in, double *out)
{
    double x[MaxFunctionValues];
    for (int i = 0; i < f.m; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Not-a-number is replaced by the domain's lower end, because std::clamp() would let it
        // through and it would reach the table index.
        x[i] = std::isnan(in[i]) ? f.domain[2 * k] : std::clamp(in[i], f.domain[2 * k], f.domain[2 * k + 1]);
    }
    bool ok = false;
    switch (f.kind) {
    case PdfFunction::Kind::Sampled: ok = evaluate_sampled(f, x, out); break;
    case PdfFunction::Kind::Exponential: ok = evaluate_exponential(f, x[0], out); break;
    case PdfFunction::Kind::Stitching: ok = evaluate_stitching(f, x[0], out); break;
    case PdfFunction::Kind::Calculator: ok = evaluate_calculator(f, x, out); break;
    case PdfFunction::Kind::Array:
        ok = true;
        for (std::size_t j = 0; ok && j < f.parts.size(); ++j)
            ok = evaluate(*f.parts[j], x, out + j);
        break;
    }
    if (!ok)
        return false;
    for (int j = 0; j < f.n; ++j) {
        const auto k = static_cast<std::size_t>(j);
        if (!std::isfinite(out[j]))
            return false;
        // Without a /Range the outputs are left as computed. Parts have been through this same
        // step with their own ranges before the parent's is applied.
        if (!f.range.empty())
            out[j] = std::clamp(out[j], f.range[2 * k], f.range[2 * k + 1]);
    }
    return true;
}

// ---- reading -------------------------------------------------------------

bool number_array(QPDFObjectHandle array, std::vector<double> *out)
{
    if (!array.isArray())
        return false;
    // Clearing first lets callers preset a default and have a given array replace it entirely.
    // After a failure out may hold a part of the array.
    out->clear();
    for (QPDFObjectHandle &item : array.getArrayAsVector()) {
        double v = 0;
        if (!item.getValueAsNumber(v) || !std::isfinite(v))
            return false;
        out->push_back(v);
    }
    return true;
}

// Pairs [min max], min <= max, count of them within 1..MaxFunctionValues.
bool intervals(const std::vector<double> &values)
{
    // An empty list is refused as well, so a /Domain or a /Range that is given has at least one
    // pair. A pair with equal ends is allowed.
    if (values.empty() || values.size() % 2 != 0 || values.size() > 2 * static_cast<std::size_t>(MaxFunctionValues))
        return false;
    for (std::size_t k = 0; k < values.size(); k += 2)
        if (values[k] > values[k + 1])
            return false;
    return true;
}

// Builds the tree for one call of read_function(). read() accepts an array at the top; below it
// everything goes through read_dict(), which checks what all types have in common and leaves the
// rest to a method for each type.
class Reader {
public:
    Fn read(QPDFObjectHandle object, int depth, std::string *why);

private:
    Fn read_dict(QPDFObjectHandle object, int depth, std::string *why);
    bool sampled(QPDFObjectHandle stream, PdfFunction *f, std::string *why);
    bool exponential(QPDFObjectHandle dict, PdfFunction *f, std::string *why);
    bool stitching(QPDFObjectHandle dict, int depth, PdfFunction *f, std::string *why);
    bool calculator(QPDFObjectHandle stream, PdfFunction *f, std::string *why);

    std::set<QPDFObjGen> open_;           // being read: a reference to one is a loop
    std::map<QPDFObjGen, Fn> done_;       // read already: shared, not read again
};

Fn Reader::read(QPDFObjectHandle object, int depth, std::string *why)
{
    if (!object.isArray())
        return read_dict(object, depth, why);
    // An array of one-output functions of the same inputs.
    auto f = std::make_shared<PdfFunction>();
    f->kind = PdfFunction::Kind::Array;
    const int count = object.getArrayNItems();
    if (count < 1 || count > MaxFunctionValues) {
        *why = "an array of " + std::to_string(count) + " functions";
        return nullptr;
    }
    for (int k = 0; k < count; ++k) {
        // Elements are read with read_dict(), so an array inside an array is refused. The depth
        // stays the same, because only stitching adds to it.
        Fn part = read_dict(object.getArrayItem(k), depth, why);
        if (!part)
            return nullptr;
        if (part->n != 1 || (k > 0 && part->m != f->m)) {
            *why = "an array of functions that are not all of one output and the same inputs";
            return nullptr;
        }
        f->m = part->m;
        f->domain = part->domain;
        f->parts.push_back(part);
    }
    f->n = count;
    return f;
}

Fn Reader::read_dict(QPDFObjectHandle object, int depth, std::string *why)
{
    if (depth > MaxStitchingDepth) {
        *why = "stitching functions nest more than " + std::to_string(MaxStitchingDepth) + " deep";
        return nullptr;
    }
    // Direct objects all share the number 0 0, so loops and repeated reads are tracked for
    // indirect objects only.
    const QPDFObjGen id = object.getObjGen();
    const bool indirect = object.isIndirect();
    if (indirect) {
        // Must come before the dictionary is read any further: a function that lists itself among
        // its parts would otherwise be entered again and again.
        if (open_.count(id) != 0) {
            *why = "a stitching function contains itself";
            return nullptr;
        }
        auto found = done_.find(id);
        if (found != done_.end())
            return found->second;
    }
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary()) {
        *why = "a function is neither a dictionary nor a stream";
        return nullptr;
    }
    long long type = -1;
    if (!dict.getKey("/FunctionType").getValueAsInt(type)) {
        *why = "a function without a /FunctionType";
        return nullptr;
    }
    auto f = std::make_shared<PdfFunction>();
    if (!number_array(dict.getKey("/Domain"), &f->domain) || !intervals(f->domain)) {
        *why = "a type " + std::to_string(type) + " function without a valid /Domain";
        return nullptr;
    }
    f->m = static_cast<int>(f->domain.size() / 2);
    if (dict.hasKey("/Range") && (!number_array(dict.getKey("/Range"), &f->range) || !intervals(f->range))) {
        *why = "a type " + std::to_string(type) + " function with a malformed /Range";
        return nullptr;
    }
    // Zero when there is no /Range. The sampled and calculator types refuse that, while the
    // exponential and stitching types set n from their own data.
    f->n = static_cast<int>(f->range.size() / 2);
    // Entered only after the early returns above, so that each insertion is matched by the erase
    // below, whether the type's own reading succeeds or not.
    if (indirect)
        open_.insert(id);
    bool ok = false;
    switch (type) {
    case 0:
        f->kind = PdfFunction::Kind::Sampled;
        ok = object.isStream() ? sampled(object, f.get(), why) : (*why = "a sampled function is not a stream", false);
        break;
    case 2:
        f->kind = PdfFunction::Kind::Exponential;
        ok = exponential(dict, f.get(), why);
        break;
    case 3:
        f->kind = PdfFunction::Kind::Stitching;
        ok = stitching(dict, depth, f.get(), why);
        break;
    case 4:
        f->kind = PdfFunction::Kind::Calculator;
        ok = object.isStream() ? calculator(object, f.get(), why)
                               : (*why = "a calculator function is not a stream", false);
        break;
    default: *why = "function type " + std::to_string(type) + " does not exist"; break;
    }
    if (indirect)
        open_.erase(id);
    if (!ok)
        return nullptr;
    if (f->n < 1 || f->n > MaxFunctionValues) {
        *why = "a type " + std::to_string(type) + " function of " + std::to_string(f->n) + " outputs";
        return nullptr;
    }
    // Only a function that passed all the checks is kept for reuse.
    if (indirect)
        done_[id] = f;
    return f;
}

bool Reader::sampled(QPDFObjectHandle stream, PdfFunction *f, std::string *why)
{
    QPDFObjectHandle dict = stream.getDict();
    if (f->range.empty()) {
        *why = "a sampled function without a /Range";
        return false;
    }
    if (f->m > MaxSampledInputs) {
        *why = "a sampled function of more than " + std::to_string(MaxSampledInputs) + " inputs";
        return false;
    }
    std::vector<double> size;
    if (!number_array(dict.getKey("/Size"), &size) || size.size() != static_cast<std::size_t>(f->m)) {
        *why = "a sampled function without a /Size for each input";
        return false;
    }
    // The running count starts at n, so dividing it by n gives the product of the sizes before
    // this input. For n = 3 and /Size [4 3] the strides are 1 and 4, and the count goes from 3 to
    // 12 to 36.
    uint64_t count = static_cast<uint64_t>(f->n);
    for (double s : size) {
        // Testing for a whole number within limits before the casts keeps them exact; a size of at
        // least 1 also makes size - 1 in evaluate_sampled() valid.
        if (s < 1 || s != std::floor(s) || s > static_cast<double>(MaxSampledValues)) {
            *why = "a sampled function with a /Size entry that is not a positive integer within limits";
            return false;
        }
        f->strides.push_back(count / static_cast<uint64_t>(f->n));
        count *= static_cast<uint64_t>(s);
        if (count > MaxSampledValues) {
            *why = "a sampled function of more than " + std::to_string(MaxSampledValues) + " values";
            return false;
        }
        f->size.push_back(static_cast<uint32_t>(s));
    }
    long long bits = 0;
    // A missing or non-integer entry leaves bits at 0, which the test below refuses.
    dict.getKey("/BitsPerSample").getValueAsInt(bits);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32) {
        *why = "a sampled function with /BitsPerSample " + std::to_string(bits);
        return false;
    }
    f->bitsPerSample = static_cast<int>(bits);
    // Sets the default, which spreads the domain over the whole table, from 0 to size - 1 for each
    // input.
    for (std::size_t i = 0; i < f->size.size(); ++i) {
        f->encode.push_back(0);
        f->encode.push_back(f->size[i] - 1.0);
    }
    if (dict.hasKey("/Encode") && (!number_array(dict.getKey("/Encode"), &f->encode) ||
                                   f->encode.size() != 2 * static_cast<std::size_t>(f->m))) {
        *why = "a sampled function with a malformed /Encode";
        return false;
    }
    // Without a /Decode the samples cover the /Range exactly.
    f->decode = f->range;
    if (dict.hasKey("/Decode") && (!number_array(dict.getKey("/Decode"), &f->decode) ||
                                   f->decode.size() != f->range.size())) {
        *why = "a sampled function with a malformed /Decode";
        return false;
    }
    // Rounded up to whole bytes: 5 values of 12 bits are 60 bits and need 8 bytes. The count
    // already includes the outputs.
    const uint64_t needed = (count * static_cast<uint64_t>(bits) + 7) / 8;
    std::string problem;
    if (!stream_or_string_bytes(stream, needed, &f->samples, &problem)) {
        *why = "a sampled function's data cannot be read (" + problem + ")";
        return false;
    }
    // The evaluator reads without bounds checks, so short data has to be refused here. Surplus
    // bytes are cut off afterwards.
    if (f->samples.size() < needed) {
        *why = "a sampled function holds " + std::to_string(f->samples.size()) + " bytes of the " +
               std::to_string(needed) + " its /Size needs";
        return false;
    }
    f->samples.resize(static_cast<std::size_t>(needed));
    return true;
}

bool Reader::exponential(QPDFObjectHandle dict, PdfFunction *f, std::string *why)
{
    if (f->m != 1) {
        *why = "an exponential function of " + std::to_string(f->m) + " inputs";
        return false;
    }
    // The defaults for absent /C0 and /C1 describe a single output from 0 to 1. If only one of the
    // two is given, it must therefore also have one entry.
    f->c0 = {0.0};
    f->c1 = {1.0};
    if ((dict.hasKey("/C0") && !number_array(dict.getKey("/C0"), &f->c0)) ||
        (dict.hasKey("/C1") && !number_array(dict.getKey("/C1"), &f->c1)) || f->c0.size() != f->c1.size() ||
        f->c0.empty() || f->c0.size() > static_cast<std::size_t>(MaxFunctionValues)) {
        *why = "an exponential function with malformed /C0 or /C1";
        return false;
    }
    if (!dict.getKey("/N").getValueAsNumber(f->exponent) || !std::isfinite(f->exponent)) {
        *why = "an exponential function without /N";
        return false;
    }
    if (!f->range.empty() && f->range.size() != 2 * f->c0.size()) {
        *why = "an exponential function whose /Range does not match /C0";
        return false;
    }
    // Where x^N is undefined the domain must not reach.
    if ((f->exponent != std::floor(f->exponent) && f->domain[0] < 0) || (f->exponent < 0 && f->domain[0] <= 0 &&
                                                                          f->domain[1] >= 0)) {
        *why = "an exponential function whose /Domain includes values x^N is undefined at";
        return false;
    }
    f->n = static_cast<int>(f->c0.size());
    return true;
}

bool Reader::stitching(QPDFObjectHandle dict, int depth, PdfFunction *f, std::string *why)
{
    if (f->m != 1) {
        *why = "a stitching function of " + std::to_string(f->m) + " inputs";
        return false;
    }
    QPDFObjectHandle functions = dict.getKey("/Functions");
    const int k = functions.isArray() ? functions.getArrayNItems() : 0;
    if (k < 1 || k > 256) {
        *why = "a stitching function without /Functions";
        return false;
    }
    // /Bounds has to be present even for a single function, as an empty array; /Encode has two
    // numbers for each function.
    if (!number_array(dict.getKey("/Bounds"), &f->bounds) || f->bounds.size() != static_cast<std::size_t>(k - 1) ||
        !number_array(dict.getKey("/Encode"), &f->encode) || f->encode.size() != 2 * static_cast<std::size_t>(k)) {
        *why = "a stitching function with malformed /Bounds or /Encode";
        return false;
    }
    // Equal neighbouring bounds are accepted; the part between them is then never selected.
    double last = f->domain[0];
    for (double b : f->bounds) {
        if (b < last || b > f->domain[1]) {
            *why = "a stitching function whose /Bounds are not in order within its /Domain";
            return false;
        }
        last = b;
    }
    for (int i = 0; i < k; ++i) {
        Fn part = read_dict(functions.getArrayItem(i), depth + 1, why);
        if (!part)
            return false;
        // All parts must yield the same number of outputs, since any one of them may fill the
        // caller's array.
        if (part->m != 1 || (i > 0 && part->n != f->parts[0]->n)) {
            *why = "a stitching function whose parts differ in inputs or outputs";
            return false;
        }
        f->parts.push_back(part);
    }
    if (!f->range.empty() && f->range.size() != 2 * static_cast<std::size_t>(f->parts[0]->n)) {
        *why = "a stitching function whose /Range does not match its parts";
        return false;
    }
    f->n = f->parts[0]->n;
    return true;
}

bool Reader::calculator(QPDFObjectHandle stream, PdfFunction *f, std::string *why)
{
    if (f->range.empty()) {
        *why = "a calculator function without a /Range";
        return false;
    }
    // The text is needed only while compiling; the ops hold numbers and codes and do not refer
    // back to it.
    std::string text, problem;
    if (!stream_or_string_bytes(stream, uint64_t{1} << 20, &text, &problem)) {
        *why = "a calculator function's program cannot be read (" + problem + ")";
        return false;
    }
    if (!compile_program(text, &f->program, &problem)) {
        *why = problem;
        return false;
    }
    return true;
}

} // namespace

Function::Function(std::shared_ptr<const PdfFunction> root) : root_(std::move(root)) {}

// A Function without a tree, as returned when reading fails, reports 0 inputs and 0 outputs and
// refuses to evaluate.
int Function::inputs() const { return root_ ? root_->m : 0; }

int Function::outputs() const { return root_ ? root_->n : 0; }

bool Function::evaluate(const double *in, double *out) const
{
    // The leading :: is needed because the member of the same name would otherwise hide the free
    // function.
    return root_ != nullptr && ::evaluate(*root_, in, out);
}

Function read_function(QPDFObjectHandle object, std::string *why)
{
    // Exceptions thrown while the object is being read are turned into a message and an empty
    // Function. The Reader lives only for this call, so its open and finished sets never carry
    // over to another.
    try {
        Reader reader;
        return Function(reader.read(object, 0, why));
    } catch (std::exception &e) {
        *why = std::string("the function cannot be read (") + e.what() + ")";
        return Function();
    }
}

// Builds a calculator function from program text without any PDF object, for example "{ 2 mul }"
// with domain [0 1] and range [0 2]. Both lists hold min and max pairs and must not be empty;
// their lengths set the numbers of inputs and outputs.
Function calculator_function(const std::string &program, const std::vector<double> &domain,
                             const std::vector<double> &range, std::string *why)
{
    auto f = std::make_shared<PdfFunction>();
    f->kind = PdfFunction::Kind::Calculator;
    f->domain = domain;
    f->range = range;
    if (!intervals(domain) || !intervals(range)) {
        *why = "malformed domain or range";
        return Function();
    }
    f->m = static_cast<int>(domain.size() / 2);
    f->n = static_cast<int>(range.size() / 2);
    if (!compile_program(program, &f->program, why))
        return Function();
    return Function(f);
}
