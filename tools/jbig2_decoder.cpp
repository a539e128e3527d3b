#include "jbig2_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder_warnings.h"

// Last: jbig2.h defines `inline` away when it is not a macro, which in C++
// it never is.
#include <jbig2.h>
#undef inline

namespace {

constexpr size_t kMessageLength = 256;

// Segment types (T.88 7.3) the walk over the segments needs.
constexpr int kPageInformation = 48;
constexpr int kEndOfPage = 49;
constexpr int kEndOfStripe = 50;
constexpr int kEndOfFile = 51;
constexpr int kImmediateGenericRegion = 38;

constexpr uint32_t kUnknownLength = 0xffffffff;
constexpr uint32_t kUnknownHeight = 0xffffffff;

// The allocator jbig2dec gets: every block carries its size in a header,
// so the bytes live are known at any time and a request past the limit is
// refused (jbig2dec then fails the segment that asked).
struct CountingAllocator {
    Jbig2Allocator base;   // first: jbig2dec hands its address back
    uint64_t limit;
    uint64_t live;
    uint64_t peak;
    uint64_t refused;      // the first request refused, in bytes; 0 if none
};

constexpr size_t kBlockHeader = alignof(std::max_align_t);

} // namespace

// What jbig2dec's callbacks point into: plain data in one block.
struct Jbig2State {
    CountingAllocator allocator;
    Jbig2Ctx *globalsCtx;   // the /JBIG2Globals segments, before jbig2_make_global_ctx
    Jbig2GlobalCtx *globals;
    Jbig2Ctx *ctx;
    Jbig2Image *page;
    bool inGlobals;         // messages come from the globals' context
    bool fatalSeen;
    char firstFatal[kMessageLength];
    WarningTable<kMessageLength> warnings;
};

namespace {

CountingAllocator *counting(Jbig2Allocator *a) { return reinterpret_cast<CountingAllocator *>(a); }

void *block_alloc(Jbig2Allocator *a, size_t size)
{
    CountingAllocator *c = counting(a);
    if (size > SIZE_MAX - kBlockHeader || size > c->limit || c->live > c->limit - size) {
        if (c->refused == 0)
            c->refused = std::max<uint64_t>(size, 1);
        return nullptr;
    }
    unsigned char *block = static_cast<unsigned char *>(std::malloc(size + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    c->live += size;
    c->peak = std::max(c->peak, c->live);
    return block + kBlockHeader;
}

size_t block_size(const void *p)
{
    size_t size;
    std::memcpy(&size, static_cast<const unsigned char *>(p) - kBlockHeader, sizeof size);
    return size;
}

void block_free(Jbig2Allocator *a, void *p)
{
    if (!p)
        return;
    counting(a)->live -= block_size(p);
    std::free(static_cast<unsigned char *>(p) - kBlockHeader);
}

void *block_realloc(Jbig2Allocator *a, void *p, size_t size)
{
    if (!p)
        return block_alloc(a, size);
    if (size == 0) {
        block_free(a, p);
        return nullptr;
    }
    CountingAllocator *c = counting(a);
    const size_t old = block_size(p);
    const uint64_t others = c->live - old;
    if (size > SIZE_MAX - kBlockHeader || size > c->limit || others > c->limit - size) {
        if (c->refused == 0)
            c->refused = size;
        return nullptr;
    }
    unsigned char *block = static_cast<unsigned char *>(std::realloc(static_cast<unsigned char *>(p) - kBlockHeader,
                                                                     size + kBlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    c->live = others + size;
    c->peak = std::max(c->peak, c->live);
    return block + kBlockHeader;
}

void note_warning(Jbig2State *s, const char *text)
{
    note_warning_text(&s->warnings, text);
}

// jbig2dec's messages: warnings and fatal errors are kept (a fatal error
// fails a segment, not the decoder); its information and debugging
// messages are not.
void on_message(void *data, const char *msg, Jbig2Severity severity, uint32_t)
{
    Jbig2State *s = static_cast<Jbig2State *>(data);
    if (severity != JBIG2_SEVERITY_WARNING && severity != JBIG2_SEVERITY_FATAL)
        return;
    char text[kMessageLength];
    std::snprintf(text, sizeof text, "%sjbig2dec: %s", s->inGlobals ? "JBIG2Globals: " : "", msg ? msg : "");
    if (severity == JBIG2_SEVERITY_FATAL && !s->fatalSeen) {
        s->fatalSeen = true;
        std::snprintf(s->firstFatal, sizeof s->firstFatal, "%s", msg ? msg : "");
    }
    note_warning(s, text);
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A segment header (T.88 7.2), laid out as jbig2dec reads it.
struct SegmentHeader {
    uint32_t number;
    int type;
    uint32_t page;
    uint32_t dataLength;   // as written: kUnknownLength for unknown
    uint64_t size;         // of the header
};

enum class HeaderRead { Whole, Short, Unreadable };

HeaderRead read_header(const uint8_t *p, size_t n, SegmentHeader *h)
{
    // jbig2dec waits for 11 bytes, the least a header takes.
    if (n < 11)
        return HeaderRead::Short;
    h->number = be32(p);
    if (h->number == 0xffffffff)
        return HeaderRead::Unreadable;   // jbig2dec refuses the number and goes no further
    const uint8_t flags = p[4];
    h->type = flags & 63;
    uint64_t count, at;
    if ((p[5] & 0xe0) == 0xe0) {
        // The long form; jbig2dec takes (count + 1) / 8 bytes of
        // retention flags, where T.88 rounds up.
        count = be32(p + 5) & 0x1fffffff;
        at = 9 + (count + 1) / 8;
    } else {
        count = p[5] >> 5;
        at = 6;
    }
    const uint64_t referenceSize = h->number <= 256 ? 1 : h->number <= 65536 ? 2 : 4;
    const uint64_t pageSize = (flags & 0x40) ? 4 : 1;
    at += count * referenceSize;
    if (at + pageSize + 4 > n)
        return HeaderRead::Short;
    h->page = pageSize == 4 ? be32(p + at) : p[at];
    at += pageSize;
    h->dataLength = be32(p + at);
    h->size = at + 4;
    return HeaderRead::Whole;
}

bool is_region(int type)
{
    switch (type) {
    case 4: case 6: case 7:        // text regions
    case 20: case 22: case 23:     // halftone regions
    case 36: case 38: case 39:     // generic regions
    case 40: case 42: case 43:     // generic refinement regions
        return true;
    default:
        return false;
    }
}

const char *type_name(int type)
{
    switch (type) {
    case 0: return "symbol dictionary";
    case 4: case 6: case 7: return "text region";
    case 16: return "pattern dictionary";
    case 20: case 22: case 23: return "halftone region";
    case 36: case 38: case 39: return "generic region";
    case 40: case 42: case 43: return "refinement region";
    case kPageInformation: return "page information";
    case kEndOfStripe: return "end of stripe";
    case 53: return "table";
    default: return "segment";
    }
}

// The data length of an immediate generic region of unknown length, found
// as jbig2dec finds it: the end marker (00 00 for MMR, FF AC otherwise)
// after the region's 18 header bytes, then a 4-byte row count.  0 when the
// data holds none.
uint64_t unknown_length(const uint8_t *p, size_t n)
{
    if (n < 18)
        return 0;
    const bool mmr = p[17] & 1;
    const uint8_t first = mmr ? 0x00 : 0xff, second = mmr ? 0x00 : 0xac;
    for (size_t at = 18; at + 1 < n; ++at)
        if (p[at] == first && p[at + 1] == second)
            return at + 2 + 4 <= n ? at + 2 + 4 : 0;
    return 0;
}

bool is_padding(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// One segment into jbig2dec; false when it fails it (firstFatal then says
// why, if jbig2dec did).
bool feed(Jbig2State *s, Jbig2Ctx *ctx, const uint8_t *p, uint64_t n)
{
    s->fatalSeen = false;
    s->firstFatal[0] = '\0';
    return jbig2_data_in(ctx, p, static_cast<size_t>(n)) >= 0;
}

} // namespace

Jbig2Decoder::Jbig2Decoder(const uint8_t *data, size_t size, const uint8_t *globals, size_t globalsSize,
                           Jbig2Params params)
    : state_(new Jbig2State{}), data_(data), size_(size), globals_(globals), globalsSize_(globals ? globalsSize : 0),
      params_(params)
{
    CountingAllocator &a = state_->allocator;
    a.base.alloc = block_alloc;
    a.base.free = block_free;
    a.base.realloc = block_realloc;
    a.limit = params.maxBytes;
}

Jbig2Decoder::~Jbig2Decoder() { release(); }

void Jbig2Decoder::release()
{
    Jbig2State *s = state_.get();
    if (s->page)
        jbig2_release_page(s->ctx, s->page);
    s->page = nullptr;
    if (s->ctx)
        jbig2_ctx_free(s->ctx);
    s->ctx = nullptr;
    // The page's context refers to the globals': it goes first.
    if (s->globals)
        jbig2_global_ctx_free(s->globals);
    else if (s->globalsCtx)
        jbig2_ctx_free(s->globalsCtx);
    s->globals = nullptr;
    s->globalsCtx = nullptr;
}

bool Jbig2Decoder::fail(const std::string &message)
{
    error_ = message;
    ended_ = true;
    release();
    return false;
}

uint64_t Jbig2Decoder::held_bytes() const { return state_->allocator.peak + sizeof(Jbig2State); }

uint64_t Jbig2Decoder::live_bytes() const { return state_->allocator.live; }

bool Jbig2Decoder::start()
{
    if (started_ || ended_)
        return started_;
    if (!decode_page())
        return false;
    started_ = true;
    return true;
}

bool Jbig2Decoder::decode_page()
{
    Jbig2State *s = state_.get();
    const CountingAllocator &a = s->allocator;
    auto refused = [&] {
        return fail("decoding the JBIG2 image needs more than the limit of " + std::to_string(params_.maxBytes) +
                    " bytes (a request for " + std::to_string(a.refused) + " bytes was refused)");
    };
    if (size_ == 0)
        return fail("no JBIG2 data");

    if (globalsSize_ > 0) {
        s->inGlobals = true;
        s->globalsCtx = jbig2_ctx_new(&s->allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, on_message, s);
        if (!s->globalsCtx)
            return a.refused ? refused() : fail("jbig2dec cannot start");
        // Global segments cut short or failed leave what refers to them
        // undrawn (symbols, patterns); the page is still read.
        size_t at = 0;
        while (at < globalsSize_) {
            const uint8_t *p = globals_ + at;
            const size_t left = globalsSize_ - at;
            SegmentHeader h{};
            if (read_header(p, left, &h) != HeaderRead::Whole) {
                note_warning(s, ("JBIG2Globals: " + std::to_string(left) + " bytes after the last whole segment ignored")
                                    .c_str());
                break;
            }
            const std::string name = "segment " + std::to_string(h.number) + " (" + type_name(h.type) + ")";
            if (h.dataLength != kUnknownLength && h.size + h.dataLength > left) {
                partial_ = true;
                partialReason_ = "JBIG2Globals end early in " + name;
                note_warning(s, partialReason_.c_str());
                break;
            }
            const uint64_t length = h.dataLength == kUnknownLength ? left - h.size : h.dataLength;
            if (!feed(s, s->globalsCtx, p, h.size + length)) {
                if (a.refused)
                    return refused();
                partial_ = true;
                partialReason_ = "JBIG2Globals: " + name + " could not be decoded";
                note_warning(s, partialReason_.c_str());
                break;
            }
            at += static_cast<size_t>(h.size + length);
        }
        s->globals = jbig2_make_global_ctx(s->globalsCtx);
        s->inGlobals = false;
        if (a.refused)
            return refused();
    }
    s->ctx = jbig2_ctx_new(&s->allocator.base, JBIG2_OPTIONS_EMBEDDED, s->globals, on_message, s);
    if (!s->ctx)
        return a.refused ? refused() : fail("jbig2dec cannot start");

    // The segments go in one at a time, so that the limits are checked
    // before the segment that would pass them is decoded, the first page's
    // end is found, and the segment that fails or is cut is known.
    bool sawPage = false, striped = false;
    uint32_t pageNumber = 0, declaredHeight = 0;
    uint64_t endRow = 0;           // rows ended by end-of-stripe segments
    bool lostSegment = false;      // a segment cut short or failed
    std::string lost;              // which, for the messages
    uint64_t endedBefore = 0;      // rows ended when it was lost
    size_t at = 0;
    while (at < size_) {
        const uint8_t *p = data_ + at;
        const size_t left = size_ - at;
        SegmentHeader h{};
        const HeaderRead read = read_header(p, left, &h);
        if (read != HeaderRead::Whole) {
            // Line ends and padding after the last segment are no segment.
            if (read == HeaderRead::Short && std::all_of(p, p + left, is_padding)) {
                note_warning(s, (std::to_string(left) + " bytes after the last whole segment ignored").c_str());
                break;
            }
            lostSegment = true;
            lost = read == HeaderRead::Short ? "JBIG2 data ends early in a segment header"
                                             : "JBIG2 data holds a segment header jbig2dec cannot read";
            endedBefore = endRow;
            break;
        }
        const std::string name = "segment " + std::to_string(h.number) + " (" + type_name(h.type) + ")";
        if (sawPage && ((h.type == kPageInformation) || (h.page != 0 && h.page != pageNumber))) {
            note_warning(s, (std::to_string(left) + " bytes of further pages ignored").c_str());
            break;
        }
        uint64_t length = h.dataLength;
        bool toTheEnd = false;   // the data runs to the end of the stream
        if (h.dataLength == kUnknownLength) {
            length = h.type == kImmediateGenericRegion ? unknown_length(p + h.size, left - h.size) : 0;
            if (length == 0) {
                // jbig2dec decodes such a segment from what there is when the page is completed.
                length = left - h.size;
                toTheEnd = true;
            }
        }
        if (h.size + length > left) {
            lostSegment = true;
            lost = "JBIG2 data ends early in " + name;
            endedBefore = endRow;
            break;
        }
        const uint8_t *segmentData = p + h.size;
        if (h.type == kPageInformation && length >= 19) {
            const uint32_t width = be32(segmentData), height = be32(segmentData + 4);
            striped = (segmentData[17] & 0x80) || height == kUnknownHeight;
            const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
            if (height != kUnknownHeight) {
                if (uint64_t{width} * height > params_.maxPixels)
                    return fail("the JBIG2 page of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels is past the limit of " + std::to_string(params_.maxPixels) + " pixels");
                if (rowBytes * height > params_.maxBytes)
                    return fail("the JBIG2 page of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels takes " + std::to_string(rowBytes * height) + " bytes, above the limit of " +
                                std::to_string(params_.maxBytes));
            } else {
                // jbig2dec starts with a stripe's rows (the most a stripe
                // may have when the page is not marked striped).
                const uint64_t stripe =
                    (segmentData[17] & 0x80) ? (uint64_t{segmentData[17] & 0x7fu} << 8 | segmentData[18]) : 0x7fff;
                if (uint64_t{width} * std::max<uint64_t>(stripe, 1) > params_.maxPixels)
                    return fail("the JBIG2 page of " + std::to_string(width) + " pixels by stripes of " +
                                std::to_string(stripe) + " rows is past the limit of " +
                                std::to_string(params_.maxPixels) + " pixels");
                if (rowBytes * stripe > params_.maxBytes)
                    return fail("the JBIG2 page of " + std::to_string(width) + " pixels by stripes of " +
                                std::to_string(stripe) + " rows takes " + std::to_string(rowBytes * stripe) +
                                " bytes, above the limit of " + std::to_string(params_.maxBytes));
            }
            sawPage = true;
            pageNumber = h.page;
            declaredHeight = height;
        } else if (is_region(h.type) && length >= 17) {
            const uint32_t width = be32(segmentData), height = be32(segmentData + 4);
            if (uint64_t{width} * height > params_.maxPixels)
                return fail("a JBIG2 region of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is past the limit of " + std::to_string(params_.maxPixels) + " pixels");
        }
        if (!feed(s, s->ctx, p, h.size + length)) {
            if (a.refused)
                return refused();
            lostSegment = true;
            lost = "JBIG2 " + name + " could not be decoded";
            if (s->fatalSeen)
                lost += std::string(" (") + s->firstFatal + ")";
            endedBefore = endRow;
            break;
        }
        if (a.refused)
            return refused();
        at += static_cast<size_t>(h.size + length);
        if (h.type == kEndOfStripe && length >= 4)
            endRow = std::max<uint64_t>(endRow, uint64_t{be32(segmentData)} + 1);
        if (toTheEnd)
            break;
        if (h.type == kEndOfFile)
            break;
        if (h.type == kEndOfPage && sawPage) {
            // An end-of-file segment may close the data.
            SegmentHeader next{};
            const bool fileEnd = read_header(data_ + at, size_ - at, &next) == HeaderRead::Whole &&
                                 next.type == kEndOfFile && next.size == size_ - at && next.dataLength == 0;
            if (at < size_ && !fileEnd)
                note_warning(s, (std::to_string(size_ - at) + " bytes after the end of the page ignored").c_str());
            break;
        }
    }
    if (a.refused)
        return refused();

    // A page without its end-of-page segment, as PDF has it, or cut short:
    // what its segments drew.
    s->fatalSeen = false;
    (void)jbig2_complete_page(s->ctx);
    if (a.refused)
        return refused();
    s->page = jbig2_page_out(s->ctx);
    if (!s->page) {
        std::string why = sawPage ? "the JBIG2 page could not be decoded" : "no JBIG2 page in the data";
        if (lostSegment)
            why += ": " + lost;
        else if (s->fatalSeen)
            why += std::string(": ") + s->firstFatal;
        return fail(why);
    }
    const Jbig2Image *page = s->page;
    width_ = page->width;
    height_ = page->height;
    // jbig2dec grows a page of unknown height by whole stripes; the page
    // ends with the last stripe.
    if (declaredHeight == kUnknownHeight && endRow > 0 && endRow < height_)
        height_ = static_cast<uint32_t>(endRow);
    rowBytes_ = (uint64_t{width_} + 7) / 8;
    if (width_ == 0 || height_ == 0)
        return fail("the JBIG2 page is empty (" + std::to_string(width_) + " x " + std::to_string(height_) + ")");
    if (page->stride < rowBytes_ || !page->data)
        return fail("jbig2dec gave a page with rows of " + std::to_string(page->stride) + " bytes for " +
                    std::to_string(width_) + " pixels");
    if (uint64_t{width_} * height_ > params_.maxPixels)
        return fail("the JBIG2 page of " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " pixels is past the limit of " + std::to_string(params_.maxPixels) + " pixels");
    goodRows_ = height_;
    if (lostSegment) {
        partial_ = true;
        if (partialReason_.empty())
            partialReason_ = lost;
        if (striped) {
            goodRows_ = static_cast<uint32_t>(std::min<uint64_t>(endedBefore, height_));
            if (goodRows_ < height_)
                lateError_ = lost + ": rows from " + std::to_string(goodRows_) + " on are missing";
            else
                note_warning(s, lost.c_str());
        } else {
            note_warning(s, (lost + ": the page lacks what the segments from there on draw").c_str());
        }
    }
    return true;
}

bool Jbig2Decoder::next_row(uint8_t *row)
{
    if (!started_ || ended_)
        return false;
    if (rowsDone_ == goodRows_)
        return fail(lateError_);
    const Jbig2Image *page = state_->page;
    const uint8_t *in = page->data + uint64_t{rowsDone_} * page->stride;
    const size_t n = static_cast<size_t>(rowBytes_);
    for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(~in[i]);
    if (width_ % 8 != 0)
        row[n - 1] = static_cast<uint8_t>(row[n - 1] | (0xff >> (width_ % 8)));
    ++rowsDone_;
    if (rowsDone_ == height_) {
        ended_ = true;
        release();
    }
    return true;
}

const std::vector<std::string> &Jbig2Decoder::warnings() const
{
    warnings_ = warning_lines(state_->warnings);
    return warnings_;
}
