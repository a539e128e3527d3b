#include "ccitt_fax.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "row_bytes.h"

namespace {

// What a table entry stands for.  Run codes: terminating (0 to 63) or
// make-up (64 and up).  Mode codes: pass, horizontal, vertical (value: the
// offset from b1, plus 3).  Both: a prefix of eleven or more 0 bits (fill
// and an EOL, or the end of the data) and the extension codes, of which
// only uncompressed mode is defined.
enum Kind : uint8_t {
    kNoCode = 0, kTerminating, kMakeup, kZeros, kExtension, kPass, kHorizontal, kVertical,
};

struct Entry {
    uint16_t value;
    uint8_t length;
    uint8_t kind;
};

struct Code {
    uint16_t bits;
    uint8_t length;
    uint16_t value;
};

// T.4 table 2: terminating codes, the run is the index.
constexpr Code kWhiteTerminating[64] = {
    {0b00110101, 8, 0},   {0b000111, 6, 1},     {0b0111, 4, 2},       {0b1000, 4, 3},
    {0b1011, 4, 4},       {0b1100, 4, 5},       {0b1110, 4, 6},       {0b1111, 4, 7},
    {0b10011, 5, 8},      {0b10100, 5, 9},      {0b00111, 5, 10},     {0b01000, 5, 11},
    {0b001000, 6, 12},    {0b000011, 6, 13},    {0b110100, 6, 14},    {0b110101, 6, 15},
    {0b101010, 6, 16},    {0b101011, 6, 17},    {0b0100111, 7, 18},   {0b0001100, 7, 19},
    {0b0001000, 7, 20},   {0b0010111, 7, 21},   {0b0000011, 7, 22},   {0b0000100, 7, 23},
    {0b0101000, 7, 24},   {0b0101011, 7, 25},   {0b0010011, 7, 26},   {0b0100100, 7, 27},
    {0b0011000, 7, 28},   {0b00000010, 8, 29},  {0b00000011, 8, 30},  {0b00011010, 8, 31},
    {0b00011011, 8, 32},  {0b00010010, 8, 33},  {0b00010011, 8, 34},  {0b00010100, 8, 35},
    {0b00010101, 8, 36},  {0b00010110, 8, 37},  {0b00010111, 8, 38},  {0b00101000, 8, 39},
    {0b00101001, 8, 40},  {0b00101010, 8, 41},  {0b00101011, 8, 42},  {0b00101100, 8, 43},
    {0b00101101, 8, 44},  {0b00000100, 8, 45},  {0b00000101, 8, 46},  {0b00001010, 8, 47},
    {0b00001011, 8, 48},  {0b01010010, 8, 49},  {0b01010011, 8, 50},  {0b01010100, 8, 51},
    {0b01010101, 8, 52},  {0b00100100, 8, 53},  {0b00100101, 8, 54},  {0b01011000, 8, 55},
    {0b01011001, 8, 56},  {0b01011010, 8, 57},  {0b01011011, 8, 58},  {0b01001010, 8, 59},
    {0b01001011, 8, 60},  {0b00110010, 8, 61},  {0b00110011, 8, 62},  {0b00110100, 8, 63},
};

constexpr Code kBlackTerminating[64] = {
    {0b0000110111, 10, 0},   {0b010, 3, 1},           {0b11, 2, 2},            {0b10, 2, 3},
    {0b011, 3, 4},           {0b0011, 4, 5},          {0b0010, 4, 6},          {0b00011, 5, 7},
    {0b000101, 6, 8},        {0b000100, 6, 9},        {0b0000100, 7, 10},      {0b0000101, 7, 11},
    {0b0000111, 7, 12},      {0b00000100, 8, 13},     {0b00000111, 8, 14},     {0b000011000, 9, 15},
    {0b0000010111, 10, 16},  {0b0000011000, 10, 17},  {0b0000001000, 10, 18},  {0b00001100111, 11, 19},
    {0b00001101000, 11, 20}, {0b00001101100, 11, 21}, {0b00000110111, 11, 22}, {0b00000101000, 11, 23},
    {0b00000010111, 11, 24}, {0b00000011000, 11, 25}, {0b000011001010, 12, 26}, {0b000011001011, 12, 27},
    {0b000011001100, 12, 28}, {0b000011001101, 12, 29}, {0b000001101000, 12, 30}, {0b000001101001, 12, 31},
    {0b000001101010, 12, 32}, {0b000001101011, 12, 33}, {0b000011010010, 12, 34}, {0b000011010011, 12, 35},
    {0b000011010100, 12, 36}, {0b000011010101, 12, 37}, {0b000011010110, 12, 38}, {0b000011010111, 12, 39},
    {0b000001101100, 12, 40}, {0b000001101101, 12, 41}, {0b000011011010, 12, 42}, {0b000011011011, 12, 43},
    {0b000001010100, 12, 44}, {0b000001010101, 12, 45}, {0b000001010110, 12, 46}, {0b000001010111, 12, 47},
    {0b000001100100, 12, 48}, {0b000001100101, 12, 49}, {0b000001010010, 12, 50}, {0b000001010011, 12, 51},
    {0b000000100100, 12, 52}, {0b000000110111, 12, 53}, {0b000000111000, 12, 54}, {0b000000100111, 12, 55},
    {0b000000101000, 12, 56}, {0b000001011000, 12, 57}, {0b000001011001, 12, 58}, {0b000000101011, 12, 59},
    {0b000000101100, 12, 60}, {0b000001011010, 12, 61}, {0b000001100110, 12, 62}, {0b000001100111, 12, 63},
};

// T.4 table 3: make-up codes, 64 to 1728.
constexpr Code kWhiteMakeup[27] = {
    {0b11011, 5, 64},       {0b10010, 5, 128},      {0b010111, 6, 192},     {0b0110111, 7, 256},
    {0b00110110, 8, 320},   {0b00110111, 8, 384},   {0b01100100, 8, 448},   {0b01100101, 8, 512},
    {0b01101000, 8, 576},   {0b01100111, 8, 640},   {0b011001100, 9, 704},  {0b011001101, 9, 768},
    {0b011010010, 9, 832},  {0b011010011, 9, 896},  {0b011010100, 9, 960},  {0b011010101, 9, 1024},
    {0b011010110, 9, 1088}, {0b011010111, 9, 1152}, {0b011011000, 9, 1216}, {0b011011001, 9, 1280},
    {0b011011010, 9, 1344}, {0b011011011, 9, 1408}, {0b010011000, 9, 1472}, {0b010011001, 9, 1536},
    {0b010011010, 9, 1600}, {0b011000, 6, 1664},    {0b010011011, 9, 1728},
};

constexpr Code kBlackMakeup[27] = {
    {0b0000001111, 10, 64},     {0b000011001000, 12, 128},  {0b000011001001, 12, 192},  {0b000001011011, 12, 256},
    {0b000000110011, 12, 320},  {0b000000110100, 12, 384},  {0b000000110101, 12, 448},  {0b0000001101100, 13, 512},
    {0b0000001101101, 13, 576}, {0b0000001001010, 13, 640}, {0b0000001001011, 13, 704}, {0b0000001001100, 13, 768},
    {0b0000001001101, 13, 832}, {0b0000001110010, 13, 896}, {0b0000001110011, 13, 960}, {0b0000001110100, 13, 1024},
    {0b0000001110101, 13, 1088}, {0b0000001110110, 13, 1152}, {0b0000001110111, 13, 1216}, {0b0000001010010, 13, 1280},
    {0b0000001010011, 13, 1344}, {0b0000001010100, 13, 1408}, {0b0000001010101, 13, 1472}, {0b0000001011010, 13, 1536},
    {0b0000001011011, 13, 1600}, {0b0000001100100, 13, 1664}, {0b0000001100101, 13, 1728},
};

// T.4 table 3 (continued): make-up codes of both colours, 1792 to 2560.
constexpr Code kSharedMakeup[13] = {
    {0b00000001000, 11, 1792},  {0b00000001100, 11, 1856},  {0b00000001101, 11, 1920},  {0b000000010010, 12, 1984},
    {0b000000010011, 12, 2048}, {0b000000010100, 12, 2112}, {0b000000010101, 12, 2176}, {0b000000010110, 12, 2240},
    {0b000000010111, 12, 2304}, {0b000000011100, 12, 2368}, {0b000000011101, 12, 2432}, {0b000000011110, 12, 2496},
    {0b000000011111, 12, 2560},
};

// Entries indexed by the next Bits bits; every code is prefix-free, which
// the builder checks (ok stays true only if no two codes overlap).
template <unsigned Bits> struct Table {
    Entry entry[size_t{1} << Bits];
    bool ok;
};

template <unsigned Bits>
constexpr void put(Table<Bits> &table, uint32_t bits, unsigned length, uint16_t value, uint8_t kind)
{
    const unsigned spare = Bits - length;
    const uint32_t first = bits << spare;
    for (uint32_t i = 0; i < (uint32_t{1} << spare); ++i) {
        Entry &e = table.entry[first + i];
        if (e.kind != kNoCode)
            table.ok = false;
        e = Entry{value, static_cast<uint8_t>(length), kind};
    }
}

template <unsigned Bits, size_t N>
constexpr void put_all(Table<Bits> &table, const Code (&codes)[N], uint8_t kind)
{
    for (size_t i = 0; i < N; ++i)
        put(table, codes[i].bits, codes[i].length, codes[i].value, kind);
}

// Runs of one colour: 12 bits cover every white code, 13 every black one.
// Eleven 0 bits start no run code: fill, an EOL, or the end of the data.
// 000000001111 enters uncompressed mode.
template <unsigned Bits>
constexpr Table<Bits> run_table(const Code (&terminating)[64], const Code (&makeup)[27])
{
    Table<Bits> table{};
    table.ok = true;
    put_all(table, terminating, kTerminating);
    put_all(table, makeup, kMakeup);
    put_all(table, kSharedMakeup, kMakeup);
    put(table, 0, 11, 0, kZeros);
    put(table, 0b000000001111, 12, 0, kExtension);
    return table;
}

// T.4 table 4: the two-dimensional modes, 7 bits.  0000001 is an
// extension code; seven 0 bits start no mode code.
constexpr Table<7> mode_table()
{
    Table<7> table{};
    table.ok = true;
    put(table, 0b1, 1, 3, kVertical);         // V0
    put(table, 0b011, 3, 4, kVertical);       // VR1
    put(table, 0b000011, 6, 5, kVertical);    // VR2
    put(table, 0b0000011, 7, 6, kVertical);   // VR3
    put(table, 0b010, 3, 2, kVertical);       // VL1
    put(table, 0b000010, 6, 1, kVertical);    // VL2
    put(table, 0b0000010, 7, 0, kVertical);   // VL3
    put(table, 0b001, 3, 0, kHorizontal);
    put(table, 0b0001, 4, 0, kPass);
    put(table, 0b0000001, 7, 0, kExtension);
    put(table, 0b0000000, 7, 0, kZeros);
    return table;
}

constexpr unsigned kWhiteBits = 12, kBlackBits = 13, kModeBits = 7;
constexpr Table<kWhiteBits> kWhite = run_table<kWhiteBits>(kWhiteTerminating, kWhiteMakeup);
constexpr Table<kBlackBits> kBlack = run_table<kBlackBits>(kBlackTerminating, kBlackMakeup);
constexpr Table<kModeBits> kModes = mode_table();
static_assert(kWhite.ok && kBlack.ok && kModes.ok, "the code tables overlap");

// An EOL is eleven 0 bits and a 1.
constexpr uint64_t kEolZeros = 11;
// Beyond the changes of a row, the sentinels at the row's end that b1 and
// b2 may stand on.
constexpr size_t kSentinels = 4;

unsigned leading_zeros8(unsigned byte)
{
    unsigned n = 0;
    for (unsigned mask = 0x80; mask != 0 && (byte & mask) == 0; mask >>= 1)
        ++n;
    return n;
}

// Bits [x0, x1) of a packed row set to one or zero.
void fill_bits(uint8_t *row, uint32_t x0, uint32_t x1, bool one)
{
    if (x0 >= x1)
        return;
    const size_t first = x0 >> 3, last = (x1 - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    auto apply = [&](size_t at, uint8_t mask) {
        row[at] = one ? static_cast<uint8_t>(row[at] | mask) : static_cast<uint8_t>(row[at] & ~mask);
    };
    if (first == last) {
        apply(first, static_cast<uint8_t>(head & tail));
        return;
    }
    apply(first, head);
    if (last > first + 1)
        std::memset(row + first + 1, one ? 0xFF : 0x00, last - first - 1);
    apply(last, tail);
}

std::string times(const std::string &text, uint64_t count)
{
    return count > 1 ? text + " (" + std::to_string(count) + " times)" : text;
}

} // namespace

CcittDecoder::CcittDecoder(const uint8_t *data, size_t size, CcittParams params)
    : data_(data), size_(size), params_(params)
{
}

bool CcittDecoder::fail(const std::string &message)
{
    error_ = message;
    ended_ = true;
    return false;
}

bool CcittDecoder::start()
{
    if (started_ || ended_)
        return started_;
    const CcittParams &p = params_;
    // Positions, sentinels and b1 + 3 stay well inside 32 bits.
    constexpr int64_t kMaxColumns = int64_t{UINT32_MAX} - 16;
    if (p.columns < 1 || p.columns > kMaxColumns)
        return fail("/Columns " + std::to_string(p.columns) + " is not a CCITT image width");
    if (p.rows < 0 || p.rows > int64_t{UINT32_MAX})
        return fail("/Rows " + std::to_string(p.rows) + " is not a CCITT image height");
    width_ = static_cast<uint32_t>(p.columns);
    rows_ = static_cast<uint32_t>(p.rows);
    if (!::row_bytes(width_, 1, &rowBytes_))
        return fail("a CCITT row of " + std::to_string(width_) + " pixels is too long");
    const uint64_t pixels = uint64_t{width_} * (rows_ > 0 ? rows_ : 1);
    if (pixels > p.maxPixels)
        return fail("the " + std::to_string(width_) + " x " + std::to_string(rows_) + " CCITT image has more than " +
                    std::to_string(p.maxPixels) + " pixels");
    const uint64_t entries = uint64_t{width_} + kSentinels;
    const uint64_t held = 2 * entries * sizeof(uint32_t);
    if (held > p.maxBytes || entries > SIZE_MAX / sizeof(uint32_t))
        return fail("decoding CCITT rows of " + std::to_string(width_) + " pixels takes " + std::to_string(held) +
                    " bytes, above the limit of " + std::to_string(p.maxBytes));
    if (size_ > UINT64_MAX / 8)
        return fail("too much CCITT data");
    try {
        ref_.assign(static_cast<size_t>(entries), width_);
        cur_.assign(static_cast<size_t>(entries), width_);
    } catch (const std::bad_alloc &) {
        return fail("no memory for CCITT rows of " + std::to_string(width_) + " pixels");
    }
    heldBytes_ = held;
    end_ = uint64_t{size_} * 8;
    refCount_ = 0;   // the row above the first is white
    started_ = true;
    return true;
}

// The next n bits (1 to 25), 0 bits past the end of the data.
uint32_t CcittDecoder::peek(unsigned n) const
{
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    const unsigned shift = static_cast<unsigned>(pos_ & 7);
    uint32_t word = 0;
    if (byte < size_ && size_ - byte >= 4) {
        word = uint32_t{data_[byte]} << 24 | uint32_t{data_[byte + 1]} << 16 | uint32_t{data_[byte + 2]} << 8 |
               uint32_t{data_[byte + 3]};
    } else {
        for (size_t i = 0; i < 4; ++i)
            word = word << 8 | (byte + i < size_ ? uint32_t{data_[byte + i]} : 0u);
    }
    return (word << shift) >> (32 - n);
}

// The 0 bits from a position on, up to the first 1 bit or the end.
uint64_t CcittDecoder::zero_run(uint64_t from) const
{
    uint64_t at = from;
    while (at < end_) {
        const size_t byte = static_cast<size_t>(at >> 3);
        const unsigned bits = static_cast<uint8_t>(data_[byte] << (at & 7));
        if (bits != 0)
            return at - from + leading_zeros8(bits);
        at = (uint64_t{byte} + 1) * 8;
    }
    return end_ - from;
}

// Before a row: alignment, EOLs and the tag bit.
CcittDecoder::Start CcittDecoder::start_row(bool *twoD)
{
    const CcittParams &p = params_;
    const bool eolsExpected = p.endOfLine || firstRowEol_;
    if (p.encodedByteAlign && !eolsExpected) {
        // An end-of-block right after the last row, before any fill: two
        // EOLs in a row (fill and a row's first code make at most one).
        uint64_t at = pos_, zeros = zero_run(at);
        if (zeros >= kEolZeros && end_ - at > zeros) {
            at += zeros + 1 + (p.k > 0 ? 1 : 0);
            if (at < end_) {
                zeros = zero_run(at);
                if (zeros >= kEolZeros && end_ - at > zeros)
                    return Start::BlockEnd;
            }
        }
        pos_ = std::min(end_, (pos_ + 7) / 8 * 8);
    }
    uint32_t lineEnds = 0;
    bool tag = true;
    for (;;) {
        const uint64_t zeros = zero_run(pos_);
        if (zeros == end_ - pos_)
            return Start::DataEnd;   // nothing but 0 bits left: every code has a 1
        if (zeros < kEolZeros)
            break;
        pos_ += zeros + 1;           // fill and an EOL
        if (++lineEnds == 2)
            return Start::BlockEnd;  // EOFB, or the start of RTC
        if (p.k > 0) {
            if (pos_ == end_)
                return Start::DataEnd;
            tag = peek(1) != 0;
            ++pos_;
        }
    }
    // Data whose first row has an EOL is taken to have them all, as
    // poppler takes it: its fill may then come before them.
    if (rowsDone_ == 0)
        firstRowEol_ = lineEnds > 0;
    if (lineEnds == 0) {
        if (eolsExpected) {
            rowsWithoutEol_ += p.endOfLine ? 1 : 0;
            if (p.encodedByteAlign)
                pos_ = std::min(end_, (pos_ + 7) / 8 * 8);
        }
        if (p.k > 0) {
            if (pos_ == end_)
                return Start::DataEnd;
            tag = peek(1) != 0;
            ++pos_;
        }
    }
    *twoD = p.k < 0 || (p.k > 0 && !tag);
    return Start::Row;
}

bool CcittDecoder::append_change(uint32_t at)
{
    if (curCount_ > 0) {
        const uint32_t last = cur_[curCount_ - 1];
        if (at == last) {
            --curCount_;   // a run of no pixels: the two changes cancel
            return true;
        }
        if (at < last)
            return false;
    }
    if (curCount_ >= width_)
        return false;
    cur_[curCount_++] = at;
    return true;
}

// A run of one colour from a0: make-up codes, then a terminating code.
CcittDecoder::Fault CcittDecoder::read_run(bool black, uint32_t a0, uint32_t *run)
{
    const unsigned bits = black ? kBlackBits : kWhiteBits;
    uint64_t total = 0;
    for (;;) {
        const Entry e = black ? kBlack.entry[peek(kBlackBits)] : kWhite.entry[peek(kWhiteBits)];
        faultAt_ = pos_;
        if (e.kind == kZeros) {
            const uint64_t zeros = zero_run(pos_);
            if (end_ - pos_ <= zeros)
                return Fault::DataEnds;
            return zeros >= kEolZeros ? Fault::LineEnd : Fault::NoCode;
        }
        if (e.kind != kTerminating && e.kind != kMakeup) {
            if (end_ - pos_ < bits)
                return Fault::DataEnds;
            return e.kind == kExtension ? Fault::Uncompressed : Fault::NoCode;
        }
        if (end_ - pos_ < e.length)
            return Fault::DataEnds;
        if (a0 + total + e.value > width_)
            return Fault::PastRowEnd;
        pos_ += e.length;
        total += e.value;
        if (e.kind == kTerminating) {
            *run = static_cast<uint32_t>(total);
            return Fault::None;
        }
    }
}

// Modified Huffman: white and black runs in turn, from white.
CcittDecoder::Fault CcittDecoder::decode_1d()
{
    curCount_ = 0;
    uint32_t a0 = 0;
    bool black = false;
    for (;;) {
        uint32_t run = 0;
        const Fault fault = read_run(black, a0, &run);
        if (fault != Fault::None)
            return fault;
        a0 += run;
        if (a0 == width_)
            return Fault::None;
        if (!append_change(a0))
            return Fault::PastRowEnd;
        black = !black;
    }
}

// Modified READ (T.4 2-D, T.6): each code places the next change against
// the reference row's changes b1 (the first right of a0 whose colour is
// the opposite of a0's) and b2 (the one after b1).
CcittDecoder::Fault CcittDecoder::decode_2d()
{
    curCount_ = 0;
    uint32_t a0 = 0;
    bool black = false;
    bool first = true;   // a0 stands before the row: b1 may be at 0
    // b1's index: even indexes are changes to black, odd ones to white, so
    // its parity follows the colour.
    size_t i = 0;
    const size_t lastB1 = refCount_ + 1;   // the sentinels hold b1 and b2 from there
    while (a0 < width_) {
        if (!first)
            while (i <= lastB1 && ref_[i] <= a0)
                i += 2;
        if (i > lastB1)
            return Fault::NoCode;   // cannot happen: the sentinels stand right of a0
        const uint32_t b1 = ref_[i], b2 = ref_[i + 1];
        const Entry e = kModes.entry[peek(kModeBits)];
        faultAt_ = pos_;
        switch (e.kind) {
        case kPass:
            if (end_ - pos_ < e.length)
                return Fault::DataEnds;
            pos_ += e.length;
            a0 = b2;
            i += 2;
            break;
        case kHorizontal: {
            if (end_ - pos_ < e.length)
                return Fault::DataEnds;
            pos_ += e.length;
            uint32_t run1 = 0, run2 = 0;
            Fault fault = read_run(black, a0, &run1);
            if (fault == Fault::None)
                fault = read_run(!black, a0 + run1, &run2);
            if (fault != Fault::None)
                return fault;
            const uint32_t a1 = a0 + run1, a2 = a1 + run2;
            if ((a1 < width_ && !append_change(a1)) || (a2 < width_ && !append_change(a2)))
                return Fault::LeftOfA0;
            a0 = a2;
            break;
        }
        case kVertical: {
            if (end_ - pos_ < e.length)
                return Fault::DataEnds;
            const int64_t a1 = int64_t{b1} + e.value - 3;
            if (a1 < int64_t{a0})
                return Fault::LeftOfA0;
            if (a1 > int64_t{width_})
                return Fault::PastRowEnd;
            pos_ += e.length;
            a0 = static_cast<uint32_t>(a1);
            if (a0 < width_ && !append_change(a0))
                return Fault::LeftOfA0;
            black = !black;
            i = i > 0 ? i - 1 : i + 1;
            break;
        }
        case kZeros: {
            const uint64_t zeros = zero_run(pos_);
            if (end_ - pos_ <= zeros)
                return Fault::DataEnds;
            return zeros >= kEolZeros ? Fault::LineEnd : Fault::NoCode;
        }
        default:
            if (end_ - pos_ < 10)
                return Fault::DataEnds;
            return Fault::Uncompressed;   // the only extension defined
        }
        first = false;
    }
    return Fault::None;
}

// White everywhere, then the black runs: from each even change to the next.
void CcittDecoder::render(const std::vector<uint32_t> &changes, size_t count, uint8_t *row) const
{
    const bool blackIs1 = params_.blackIs1;
    std::memset(row, blackIs1 ? 0x00 : 0xFF, static_cast<size_t>(rowBytes_));
    for (size_t j = 0; j < count; j += 2)
        fill_bits(row, changes[j], j + 1 < count ? changes[j + 1] : width_, blackIs1);
}

std::string CcittDecoder::fault_text(Fault fault) const
{
    switch (fault) {
    case Fault::NoCode: return "a code that is no CCITT code";
    case Fault::LineEnd: return "an end-of-line pattern inside the row";
    case Fault::PastRowEnd: return "a run past the end of the row";
    case Fault::LeftOfA0: return "a change left of the one before it";
    case Fault::Uncompressed: return "uncompressed mode, which is not supported";
    default: return "no fault";
    }
}

bool CcittDecoder::next_row(uint8_t *row)
{
    if (!started_ || ended_)
        return false;
    if (rows_ > 0 && rowsDone_ == rows_ && !params_.endOfBlock) {
        ended_ = true;
        return false;
    }
    if (rowsDone_ == UINT32_MAX || (uint64_t{rowsDone_} + 1) * width_ > params_.maxPixels)
        return fail("the CCITT image has more than " + std::to_string(params_.maxPixels) + " pixels");
    bool twoD = false;
    const Start start = start_row(&twoD);
    if (start != Start::Row) {
        ended_ = true;
        if (rowsDone_ < rows_)
            return fail(std::string("CCITT data ") + (start == Start::BlockEnd ? "has its end-of-block" : "ends") +
                        " after " + std::to_string(rowsDone_) + " of " + std::to_string(rows_) + " rows");
        return false;
    }
    const Fault fault = twoD ? decode_2d() : decode_1d();
    if (fault == Fault::None) {
        render(cur_, curCount_, row);
        std::swap(ref_, cur_);
        refCount_ = curCount_;
        std::fill(ref_.begin() + static_cast<std::ptrdiff_t>(refCount_),
                  ref_.begin() + static_cast<std::ptrdiff_t>(refCount_ + kSentinels), width_);
        lastReplaced_ = false;
        ++rowsDone_;
        return true;
    }
    if (rows_ > 0 && rowsDone_ >= rows_) {
        // Every row /Rows promised is there: what follows spoils none.
        ended_ = true;
        ++faultsAfterRows_;
        return false;
    }
    if (fault == Fault::DataEnds)
        return fail("CCITT data ends after " + std::to_string(rowsDone_) + " rows, inside the next one");
    const bool tolerant = params_.endOfLine && params_.k >= 0;
    const uint64_t tolerated = params_.damagedRowsBeforeError > 0 ? uint64_t(params_.damagedRowsBeforeError) : 0;
    if (!tolerant || rowsReplaced_ >= tolerated)
        return fail("CCITT data is damaged after " + std::to_string(rowsDone_) + " rows: " + fault_text(fault) +
                    " at byte " + std::to_string(faultAt_ / 8) +
                    (tolerant && tolerated > 0 ? " (more damaged rows than /DamagedRowsBeforeError allows)" : ""));
    // The damaged row ends at the next EOL; the data's end when none follows.
    uint64_t at = faultAt_;
    for (;;) {
        const uint64_t zeros = zero_run(at);
        if (end_ - at <= zeros || zeros >= kEolZeros)
            break;
        at += zeros + 1;
    }
    pos_ = at;
    if (lastReplaced_) {
        refCount_ = 0;
        std::fill(ref_.begin(), ref_.begin() + static_cast<std::ptrdiff_t>(kSentinels), width_);
    }
    render(ref_, refCount_, row);
    lastReplaced_ = true;
    ++rowsReplaced_;
    ++rowsDone_;
    return true;
}

const std::vector<std::string> &CcittDecoder::warnings() const
{
    warnings_.clear();
    if (rowsReplaced_ > 0)
        warnings_.push_back(times("a damaged row replaced, as /DamagedRowsBeforeError allows", rowsReplaced_));
    if (rowsWithoutEol_ > 0)
        warnings_.push_back(times("a row without the end-of-line pattern /EndOfLine promises", rowsWithoutEol_));
    if (faultsAfterRows_ > 0)
        warnings_.push_back("damaged CCITT data after the last of the /Rows rows");
    return warnings_;
}
