/*
 * Undoes a list of filters over a block of raw bytes, on demand and a little at a time.
 * FilterChain stacks one ByteSource per step, plus another where a Flate or LZW step has a
 * predictor, and a read of the last stage pulls data through the earlier ones from the raw memory.
 * The stages built here share the chain's DecodeStatus, where faults are noted; what was decoded
 * before a fault is still handed on, and after that reads return 0. Flate inflates straight into
 * the reader's buffer, while the other decoders in this code work in steps through a pending
 * buffer. Predictor parameters are checked before the first stage is built, and the row stages
 * rely on that.
 */
#include "filter_decoders.h"

#include <zlib.h>

#include "image_stages.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Raw bytes are taken this many at a time: one chunk of Flate data cannot
// expand to more than about a thousand times this before the next stage
// has had its say.
constexpr std::size_t kChunk = 4096;

// The bottom of a chain: a view of memory it does not own, so the raw data must outlive the chain.
// That is also why it counts no held bytes.
class RawSource : public ByteSource {
public:
    RawSource(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(uint8_t *out, std::size_t n) override
    {
        // Once at_ reaches size_ the count is 0, which is how the stage above learns that the
        // input has ended.
        const std::size_t count = std::min(n, size_ - at_);
        if (count != 0)
            std::memcpy(out, data_ + at_, count);
        at_ += count;
        return count;
    }
    uint64_t held_bytes() const override { return 0; }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Input taken from the stage before, a chunk at a time.
class Input {
public:
    explicit Input(ByteSource *from) : from_(from) {}
    // The next byte, false at the end of the input.
    bool next(uint8_t *byte)
    {
        // The buffer is refilled only when it is used up, since a refill overwrites whatever is
        // still in it.
        if (at_ == size_ && !refill())
            return false;
        *byte = buffer_[at_++];
        return true;
    }
    // Replaces the buffer's contents, so call it only when available() is 0. The first empty read
    // sets ended_ for good, and the stage before is not asked again.
    bool refill()
    {
        if (ended_)
            return false;
        size_ = from_->read(buffer_, sizeof buffer_);
        at_ = 0;
        ended_ = size_ == 0;
        return !ended_;
    }
    // The pointer and the count from available() hold only until the next refill; whoever reads
    // this way must call consume() for the bytes used.
    const uint8_t *data() const { return buffer_ + at_; }
    std::size_t available() const { return size_ - at_; }
    void consume(std::size_t n) { at_ += n; }
    bool ended() const { return ended_; }

private:
    ByteSource *from_;
    uint8_t buffer_[kChunk];
    std::size_t at_ = 0, size_ = 0;
    bool ended_ = false;
};

// Bytes a stage has decoded but not yet handed on.
class Pending {
public:
    void put(const uint8_t *data, std::size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
    void put(uint8_t byte) { bytes_.push_back(byte); }
    // Hands over at most n bytes from the front. The vector is cleared once all of it is taken, so
    // it does not grow with the whole output; clear() keeps the allocation, which is why
    // capacity() is what counts as held.
    std::size_t take(uint8_t *out, std::size_t n)
    {
        const std::size_t count = std::min(n, bytes_.size() - at_);
        if (count != 0)
            std::memcpy(out, bytes_.data() + at_, count);
        at_ += count;
        if (at_ == bytes_.size()) {
            bytes_.clear();
            at_ = 0;
        }
        return count;
    }
    bool empty() const { return at_ == bytes_.size(); }
    uint64_t capacity() const { return bytes_.capacity(); }

private:
    std::vector<uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A stage that decodes input into Pending in small steps: step() decodes
// some input and returns false once nothing more will come.
class SteppedStage : public ByteSource {
public:
    SteppedStage(ByteSource *from, DecodeStatus *status) : in_(from), status_(status) {}
    // Returns fewer than n bytes only when the stage is finished. Pending bytes are taken before
    // finished_ is looked at, so what the last step() produced, for instance a flushed partial
    // group, still goes out on the next turn of the loop.
    std::size_t read(uint8_t *out, std::size_t n) override
    {
        std::size_t done = 0;
        while (done < n) {
            done += pending_.take(out + done, n - done);
            if (done == n || finished_)
                break;
            if (!step())
                finished_ = true;
        }
        return done;
    }
    uint64_t held_bytes() const override { return kChunk + pending_.capacity(); }

protected:
    // May return true without having produced anything, since read() just calls again, but it must
    // make progress through the input each time or read() would never return.
    virtual bool step() = 0;
    // A fault: what was decoded before it still goes out.
    bool fail(const std::string &why)
    {
        // Returns false so that a step can end with "return fail(...)": the fault is noted and the
        // stage finishes in one go.
        status_->fail(why);
        return false;
    }
    Input in_;
    Pending pending_;
    DecodeStatus *status_;

private:
    bool finished_ = false;
};

// FlateDecode through zlib, as qpdf's inflater: a bad checksum ends the
// data without complaint, data that stops before its end is complained of.
class FlateStage : public ByteSource {
public:
    FlateStage(ByteSource *from, DecodeStatus *status) : in_(from), status_(status) {}
    ~FlateStage() override
    {
        // inflateEnd may only follow an inflateInit that succeeded; a stage never read, or one
        // with empty input, has no zlib state to free.
        if (initialized_)
            inflateEnd(&z_);
    }
    std::size_t read(uint8_t *out, std::size_t n) override
    {
        if (done_)
            return 0;
        // zlib is set up on the first read rather than in the constructor, so that empty input can
        // be told apart before any state is allocated.
        if (!initialized_) {
            // No data at all: nothing to inflate, nothing to complain of.
            if (in_.available() == 0 && !in_.refill()) {
                done_ = true;
                return 0;
            }
            if (inflateInit(&z_) != Z_OK) {
                status_->fail("stream inflate: inflate: Init: zlib memory error");
                done_ = true;
                return 0;
            }
            initialized_ = true;
        }
        z_.next_out = out;
        // zlib counts in uInt, so the request is capped to what that type can hold.
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
        while (z_.avail_out != 0) {
            if (in_.available() == 0)
                in_.refill();
            // Set anew on each turn, because a refill puts new data at the start of the buffer.
            // The const_cast is only for zlib's interface, as inflate does not write to its input.
            z_.next_in = const_cast<Bytef *>(in_.data());
            z_.avail_in = static_cast<uInt>(in_.available());
            const uInt before = z_.avail_in;
            int result = inflate(&z_, Z_NO_FLUSH);
            // zlib lowers avail_in by what it used, so the difference is what has to be consumed.
            // With 4096 bytes offered and 1000 left over, 3096 are consumed and the rest is
            // offered again.
            in_.consume(before - z_.avail_in);
            // By the time zlib compares the checksum all the data has been written out, so
            // treating the mismatch as a normal end loses no output.
            if (result == Z_DATA_ERROR && z_.msg != nullptr && std::strcmp(z_.msg, "incorrect data check") == 0)
                result = Z_STREAM_END;   // other readers ignore it, and so does qpdf
            if (result == Z_OK)
                continue;
            if (result == Z_BUF_ERROR) {
                // No progress without more input: the data stops before its end.
                if (in_.available() != 0 || !in_.ended())
                    continue;
                // If an earlier stage failed, the data is short because of that fault, which is
                // already noted; a second message would only blame the wrong stage.
                if (!status_->failed)
                    status_->complaints.push_back("input stream is complete but output may still be valid");
            } else if (result != Z_STREAM_END) {
                // zlib's own message is the most exact one, then the name of the code. A stream
                // that asks for a preset dictionary has neither: Z_NEED_DICT is 2, so the text
                // becomes "zlib unknown error (2)".
                const char *named = z_.msg != nullptr ? z_.msg : zlib_error(result);
                status_->fail(std::string("stream inflate: inflate: data: ") +
                              (named != nullptr ? std::string(named)
                                                : "zlib unknown error (" + std::to_string(result) + ")"));
            }
            // Set for a normal end as well as for a fault, so bytes that follow the end of the
            // compressed data are never inflated.
            done_ = true;
            break;
        }
        return n - z_.avail_out;
    }
    // The 32768 is the largest window of the deflate format. The sum is the fixed figure 4096 +
    // 32768 + 8192 = 45056, given even before zlib has been set up.
    uint64_t held_bytes() const override { return kChunk + (uint64_t{1} << 15) + 8192; }

private:
    static const char *zlib_error(int code)
    {
        switch (code) {
        case Z_ERRNO: return "zlib system error";
        case Z_STREAM_ERROR: return "zlib stream error";
        case Z_DATA_ERROR: return "zlib data error";
        case Z_MEM_ERROR: return "zlib memory error";
        case Z_BUF_ERROR: return "zlib buffer error";
        case Z_VERSION_ERROR: return "zlib version error";
        default: return nullptr;
        }
    }
    Input in_;
    DecodeStatus *status_;
    z_stream z_{};
    bool initialized_ = false;
    bool done_ = false;
};

// LZWDecode as qpdf decodes it: codes of 9 to 12 bits, most significant
// bit first, the code size growing one code early unless /EarlyChange 0.
class LzwStage : public SteppedStage {
public:
    LzwStage(ByteSource *from, DecodeStatus *status, bool earlyChange)
        : SteppedStage(from, status), delta_(earlyChange ? 1 : 0)
    {
        // Codes 258 to 4095 are the only ones that can have entries, so with 3838 places reserved
        // the table is never reallocated, and clearing it keeps the space.
        entries_.reserve(4096 - 258);
    }
    uint64_t held_bytes() const override
    {
        return SteppedStage::held_bytes() + entries_.capacity() * sizeof(Entry) + scratch_.capacity();
    }

protected:
    bool step() override
    {
        uint8_t byte = 0;
        // Each byte completes at most one code: codes have at least 9 bits, and no more than 7
        // bits are left after one is taken. At 9 bits, two bytes give 16 bits, one code and 7
        // left; the next byte makes 15, one code and 6 left.
        while (in_.next(&byte)) {
            bits_ = (bits_ << 8) | byte;
            available_ += 8;
            if (available_ >= codeSize_) {
                available_ -= codeSize_;
                const uint32_t code = static_cast<uint32_t>(bits_ >> available_) & ((1u << codeSize_) - 1);
                // Drops the bits of the code just taken, keeping only those that belong to the
                // next one.
                bits_ &= (uint64_t{1} << available_) - 1;
                if (!handle(code))
                    return false;
                if (!pending_.empty())
                    return true;
            }
        }
        return false;
    }

private:
    // A string is stored as a link to a shorter one plus one byte, so entries stay small however
    // long the strings are. Entry i has code i + 258, since 256 and 257 are the clear and end
    // codes.
    struct Entry {
        uint16_t prefix;   // the code this entry extends
        uint8_t last;      // its last byte
        uint8_t first;     // its first byte
        uint32_t length;
    };

    // Must not be given 256 or 257, which have no string; handle() sorts those out beforehand.
    uint8_t first_of(uint32_t code) const { return code < 256 ? static_cast<uint8_t>(code) : entries_[code - 258].first; }

    // Writes the string of code (< 256, or an entry) to pending.
    void emit(uint32_t code)
    {
        if (code < 256) {
            pending_.put(static_cast<uint8_t>(code));
            return;
        }
        // The links run from the last byte to the first, so scratch_ is filled from its end. The
        // stored length has to match the chain exactly for the single byte at its root to land at
        // index 0.
        const Entry &entry = entries_[code - 258];
        scratch_.resize(entry.length);
        uint32_t at = entry.length;
        uint32_t c = code;
        while (c >= 258) {
            scratch_[--at] = entries_[c - 258].last;
            c = entries_[c - 258].prefix;
        }
        scratch_[--at] = static_cast<uint8_t>(c);
        pending_.put(scratch_.data(), scratch_.size());
    }

    bool handle(uint32_t code)
    {
        // Codes after the end code are ignored, but step() goes on reading, so the earlier stages
        // are still run to their end.
        if (eod_)
            return true;
        if (code == 256) {
            entries_.clear();
            codeSize_ = 9;
        } else if (code == 257) {
            eod_ = true;
        } else {
            // Holds 256 at the start and after a clear code, meaning there is no previous string
            // to extend; the first code of a table therefore adds no entry.
            if (last_ != 256) {
                // The entry from last time: what was read then and the first
                // byte of what is read now.
                const std::size_t size = entries_.size();
                uint8_t next = 0;
                if (code < 256) {
                    next = static_cast<uint8_t>(code);
                } else {
                    const std::size_t index = code - 258;
                    if (index > size)
                        return fail("LZWDecoder: bad code received");
                    // A code equal to the table's size names the entry being made right now. Its
                    // string is the previous one plus that string's own first byte: codes 65, 258
                    // on an empty table make 258 = "AA", so the output is "A", "AA".
                    next = first_of(index == size ? last_ : code);
                }
                const uint32_t newCode = 258 + static_cast<uint32_t>(size);
                if (newCode == 4096)
                    return fail("LZWDecoder: table full");
                const uint32_t lastLength = last_ < 256 ? 1 : entries_[last_ - 258].length;
                entries_.push_back(Entry{static_cast<uint16_t>(last_), next, first_of(last_), lastLength + 1});
                // With early change, making entry 510 gives 511 and moves to 10 bits; without it,
                // entry 511 does. The three limits take the size from 9 to 12, where it stays
                // until a clear code.
                const uint32_t change = newCode + delta_;
                if (change == 511 || change == 1023 || change == 2047)
                    ++codeSize_;
            }
            // Catches a code of 258 or more straight after a clear, when the block above was
            // skipped and the table is still empty. Without this, emit() would read past the
            // entries.
            if (code >= 258 && code - 258 >= entries_.size())
                return fail("Pl_LZWDecoder::handleCode: table overflow");
            emit(code);
        }
        last_ = code;
        return true;
    }

    const uint32_t delta_;
    uint32_t codeSize_ = 9;
    uint64_t bits_ = 0;
    uint32_t available_ = 0;
    uint32_t last_ = 256;
    bool eod_ = false;
    std::vector<Entry> entries_;
    std::vector<uint8_t> scratch_;
};

bool is_space(uint8_t c)
{
    return c == ' ' || c == '\f' || c == '\v' || c == '\t' || c == '\r' || c == '\n';
}

// ASCIIHexDecode: an odd last digit is followed by 0; '>' ends the data.
class AsciiHexStage : public SteppedStage {
public:
    using SteppedStage::SteppedStage;

protected:
    bool step() override
    {
        uint8_t byte = 0;
        while (pending_.empty()) {
            if (!in_.next(&byte)) {
                flush();
                return false;
            }
            const char ch = static_cast<char>(std::toupper(byte));
            if (is_space(static_cast<uint8_t>(ch)))
                continue;
            if (ch == '>') {
                flush();
                return false;
            }
            if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
                digits_[count_++] = ch;
                if (count_ == 2)
                    flush();
                continue;
            }
            // The character is made a string of its own for the message; it has already been
            // turned to upper case.
            const char text[2] = {ch, '\0'};
            fail(std::string("character out of range during base Hex decode: ") + text);
            if (status_->flushAfterFault)
                flush();
            return false;
        }
        return true;
    }

private:
    // Writes the byte for one or two collected digits, or nothing if there are none. Resetting
    // both digits to '0' supplies the missing half of an odd end: "7>" gives 0x70, while "4A"
    // gives 4 * 16 + 10 = 74.
    void flush()
    {
        if (count_ == 0)
            return;
        int value[2];
        for (int i = 0; i < 2; ++i)
            value[i] = digits_[i] >= 'A' ? digits_[i] - 'A' + 10 : digits_[i] - '0';
        count_ = 0;
        digits_[0] = digits_[1] = '0';
        pending_.put(static_cast<uint8_t>((value[0] << 4) + value[1]));
    }
    char digits_[2] = {'0', '0'};
    int count_ = 0;
};

// ASCII85Decode: groups of five, 'z' for four zeros, "~>" at the end.
class Ascii85Stage : public SteppedStage {
public:
    // 117 is 'u', the highest digit. Places not filled by the input keep it, which flush() needs
    // for a short last group.
    Ascii85Stage(ByteSource *from, DecodeStatus *status) : SteppedStage(from, status) { std::memset(group_, 117, 5); }

protected:
    bool step() override
    {
        uint8_t c = 0;
        while (pending_.empty()) {
            if (!in_.next(&c)) {
                flush();
                return false;
            }
            // Tested before white space is skipped, so "~" must be followed at once by ">". Input
            // that ends right after "~" is flushed without a fault.
            if (tilde_) {
                if (c != '>')
                    return fault("broken end-of-data sequence in base 85 data");
                flush();
                return false;
            }
            if (is_space(c))
                continue;
            if (c == '~') {
                tilde_ = true;
            } else if (c == 'z') {
                // 'z' stands for a whole group, so it is accepted only between groups.
                if (count_ != 0)
                    return fault("unexpected z during base 85 decode");
                const uint8_t zeros[4] = {0, 0, 0, 0};
                pending_.put(zeros, 4);
            } else if (c < 33 || c > 117) {
                return fault("character out of range during base 85 decode");
            } else {
                group_[count_++] = c;
                if (count_ == 5)
                    flush();
            }
        }
        return true;
    }

private:
    bool fault(const char *why)
    {
        fail(why);
        if (status_->flushAfterFault)
            flush();
        return false;
    }
    // Turns five base-85 digits into four bytes, keeping the low 32 bits, and writes one byte
    // fewer than the characters read. "5l~>" is padded to "5luuu", digits 20, 75, 84, 84, 84 or
    // 1090685999, whose top byte 65 is the only one written; a lone character gives nothing.
    void flush()
    {
        if (count_ == 0)
            return;
        uint64_t value = 0;
        for (int i = 0; i < 5; ++i)
            value = value * 85 + (group_[i] - 33u);
        uint8_t out[4];
        for (int i = 3; i >= 0; --i) {
            out[i] = static_cast<uint8_t>(value & 0xFF);
            value >>= 8;
        }
        const int n = count_ - 1;
        count_ = 0;
        std::memset(group_, 117, 5);
        pending_.put(out, static_cast<std::size_t>(n));
    }
    uint8_t group_[5];
    int count_ = 0;
    bool tilde_ = false;
};

// RunLengthDecode; the end-of-data code 128 is passed over, as qpdf does.
class RunLengthStage : public SteppedStage {
public:
    using SteppedStage::SteppedStage;

protected:
    bool step() override
    {
        uint8_t c = 0;
        while (pending_.empty()) {
            if (!in_.next(&c))
                return false;
            // The run in progress is dealt with before the byte is read as a length, as data bytes
            // can have any value. A run cut off by the end of the input just stops, without a
            // fault.
            if (copying_ != 0) {
                pending_.put(c);
                --copying_;
            } else if (repeating_ != 0) {
                for (unsigned i = 0; i < repeating_; ++i)
                    pending_.put(c);
                repeating_ = 0;
            } else if (c < 128) {
                // A length of 0 to 127 copies the next 1 to 128 bytes as they are.
                copying_ = 1u + c;
            } else if (c > 128) {
                // A length of 129 to 255 repeats the next byte 128 to 2 times: 254 followed by 'x'
                // gives "xxx".
                repeating_ = 257u - c;
            }
        }
        return true;
    }

private:
    unsigned copying_ = 0, repeating_ = 0;
};

// A predictor's rows: whole rows go out as they complete; at the end a
// partial row goes out padded with zeros, unless the data failed.
class RowStage : public SteppedStage {
public:
    // inRow must not be 0, or step() would count an empty row as complete forever; predictor_of()
    // refuses such sizes. It differs from outRow where the input row carries a tag byte.
    RowStage(ByteSource *from, DecodeStatus *status, std::size_t inRow, std::size_t outRow)
        : SteppedStage(from, status), row_(inRow, 0), outRow_(outRow)
    {
    }
    // Three rows: the one being collected and about two more in the derived classes' own buffers.
    uint64_t held_bytes() const override { return SteppedStage::held_bytes() + 3 * uint64_t{row_.size()}; }

protected:
    bool step() override
    {
        while (filled_ < row_.size()) {
            const std::size_t n = std::min(in_.available(), row_.size() - filled_);
            if (n == 0) {
                // The input buffer is empty here, so a refill loses nothing. After a padded row
                // has gone out the next call comes here again with filled_ at 0 and ends the
                // stage.
                if (in_.refill())
                    continue;
                if (filled_ != 0 && (!status_->failed || status_->flushAfterFault)) {
                    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(filled_), row_.end(), 0);
                    filled_ = row_.size();
                    break;
                }
                return false;
            }
            std::memcpy(row_.data() + filled_, in_.data(), n);
            in_.consume(n);
            filled_ += n;
        }
        process(row_.data());
        filled_ = 0;
        return true;
    }
    virtual void process(const uint8_t *row) = 0;
    std::vector<uint8_t> row_;
    const std::size_t outRow_;

private:
    std::size_t filled_ = 0;
};

// PNG predictors (10 to 15): each row's tag byte says how it was filtered.
class PngStage : public RowStage {
public:
    PngStage(ByteSource *from, DecodeStatus *status, std::size_t rowBytes, std::size_t pixelBytes)
        : RowStage(from, status, rowBytes + 1, rowBytes), pixel_(pixelBytes), previous_(rowBytes, 0),
          current_(rowBytes, 0)
    {
    }

protected:
    // Each byte is added to a prediction from the row being built and the decoded row above,
    // modulo 256. The step's predictor number plays no part: the row's own tag decides.
    void process(const uint8_t *row) override
    {
        const uint8_t tag = row[0];
        const uint8_t *x = row + 1;
        const std::size_t n = outRow_, bpp = pixel_;
        uint8_t *out = current_.data();
        const uint8_t *up = previous_.data();
        switch (tag) {
        case 1:
            // out[i - bpp] is the already decoded byte one pixel to the left, so the loop has to
            // run forwards; the first pixel has 0 on its left.
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(x[i] + (i >= bpp ? out[i - bpp] : 0));
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(x[i] + up[i]);
            break;
        case 3:
            // The sum is taken as int, so it does not wrap before it is halved: 200 and 100
            // average to 150.
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(x[i] + ((i >= bpp ? out[i - bpp] : 0) + up[i]) / 2);
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= bpp ? out[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Takes whichever neighbour is nearest to a + b - c, with ties going to left, then
                // up. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6,
                // and b is used.
                out[i] = static_cast<uint8_t>(x[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            break;
        default:   // 0, and tags PNG does not define: the row as it stands
            std::memcpy(out, x, n);
            break;
        }
        pending_.put(out, n);
        // The row just decoded becomes the row above for the next call, without copying. previous_
        // starts as zeros, so the first row is predicted from zeros.
        previous_.swap(current_);
    }

private:
    const std::size_t pixel_;
    std::vector<uint8_t> previous_, current_;
};

// TIFF predictor 2: each sample the difference from the same component of
// the pixel before it, modulo its depth.
class TiffStage : public RowStage {
public:
    TiffStage(ByteSource *from, DecodeStatus *status, std::size_t rowBytes, uint32_t columns, uint32_t colors,
              uint32_t bits)
        : RowStage(from, status, rowBytes, rowBytes), columns_(columns), colors_(colors), bits_(bits),
          out_(rowBytes, 0), left_(colors, 0)
    {
    }

protected:
    void process(const uint8_t *row) override
    {
        // Each row starts afresh, so nothing carries over from the row above.
        std::fill(left_.begin(), left_.end(), 0);
        if (bits_ == 8) {
            for (std::size_t i = 0; i < outRow_; ++i) {
                uint64_t &left = left_[i % colors_];
                left = (left + row[i]) & 0xFF;
                out_[i] = static_cast<uint8_t>(left);
            }
        } else {
            // put_bits() only sets bits, so ones from the last row would otherwise remain. Padding
            // bits at the end of the row come out as 0.
            std::fill(out_.begin(), out_.end(), 0);
            // Shifting a 64-bit value by 64 is undefined, hence the separate case. With 4 bits the
            // mask is 15, and 9 followed by a difference of 10 gives 19 & 15 = 3.
            const uint64_t mask = bits_ == 64 ? ~uint64_t{0} : (uint64_t{1} << bits_) - 1;
            // (A row size qpdf counted past 32 bits holds fewer samples.)
            const uint64_t samples = std::min<uint64_t>(uint64_t{columns_} * colors_, outRow_ * uint64_t{8} / bits_);
            uint64_t bit = 0;
            for (uint64_t s = 0; s < samples; s += colors_) {
                for (uint32_t k = 0; k < colors_ && s + k < samples; ++k, bit += bits_) {
                    uint64_t &left = left_[k];
                    left = (left + get_bits(row, bit)) & mask;
                    put_bits(out_.data(), bit, left);
                }
            }
        }
        pending_.put(out_.data(), outRow_);
    }

private:
    // Samples are read bit by bit, highest bit first, so they may start anywhere in a byte and
    // span several.
    uint64_t get_bits(const uint8_t *row, uint64_t bit) const
    {
        uint64_t value = 0;
        for (uint32_t i = 0; i < bits_; ++i, ++bit)
            value = (value << 1) | ((uint32_t{row[bit / 8]} >> (7 - bit % 8)) & 1u);
        return value;
    }
    void put_bits(uint8_t *row, uint64_t bit, uint64_t value) const
    {
        for (uint32_t i = 0; i < bits_; ++i, ++bit)
            if ((value >> (bits_ - 1 - i)) & 1u)
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (0x80u >> (bit % 8)));
    }
    const uint32_t columns_, colors_, bits_;
    std::vector<uint8_t> out_;
    std::vector<uint64_t> left_;
};

// A predictor's parameters as qpdf takes them: converted to unsigned with
// a check, the row's bits counted in 32 bits as qpdf counts them.
struct Predictor {
    bool ok = false;
    std::string error;
    uint32_t columns = 0, colors = 0, bits = 0;
    std::size_t rowBytes = 0, pixelBytes = 0;
};

std::string out_of_range(long long value)
{
    return "integer out of range converting " + std::to_string(value) +
           " from a 4-byte signed type to a 4-byte unsigned type";
}

// Limits a number to the int range instead of cutting off its high bits, so a huge value keeps its
// sign: 5000000000 becomes 2147483647.
int as_int(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Checks a step's parameters and derives the row and pixel sizes; the sizes mean something only if
// ok is set. The order of the checks decides which message is given when several values are bad.
Predictor predictor_of(const FilterStep &step)
{
    Predictor p;
    const bool png = step.predictor >= 10;
    const char *name = png ? "PNGFilter" : "TIFFPredictor";
    for (long long value : {step.columns, step.colors, step.bitsPerComponent})
        if (as_int(value) < 0) {
            p.error = out_of_range(as_int(value));
            return p;
        }
    p.columns = static_cast<uint32_t>(as_int(step.columns));
    p.colors = static_cast<uint32_t>(as_int(step.colors));
    p.bits = static_cast<uint32_t>(as_int(step.bitsPerComponent));
    if (p.colors < 1) {
        p.error = std::string(name) + " created with invalid samples_per_pixel";
        return p;
    }
    if (png && !(p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 || p.bits == 16)) {
        p.error = "PNGFilter created with invalid bits_per_sample not 1, 2, 4, 8, or 16";
        return p;
    }
    if (!png && (p.bits < 1 || p.bits > 64)) {
        p.error = "TIFFPredictor created with invalid bits_per_sample";
        return p;
    }
    // 5 columns of 3 colors at 1 bit are 15 bits, so 2 bytes. A product that wraps to 0, such as
    // 536870912 columns of one 8-bit color, is refused just below like a column count of 0.
    const uint32_t rowBits = p.columns * p.bits * p.colors;   // wraps as qpdf's does
    const uint64_t rowBytes = (uint64_t{rowBits} + 7) / 8;
    if (rowBytes == 0 || rowBytes > UINT_MAX - 1u) {
        p.error = std::string(name) + " created with invalid columns value";
        return p;
    }
    p.rowBytes = static_cast<std::size_t>(rowBytes);
    // The distance in bytes to the pixel on the left, rounded up, so it is at least 1 even where
    // several pixels share a byte.
    p.pixelBytes = (std::size_t{p.bits} * p.colors + 7) / 8;
    p.ok = true;
    return p;
}

// A predictor counts only on Flate and LZW steps, and only as 2 (TIFF) or from 10 up (PNG); other
// values add no stage and their parameters are not checked.
bool predicted(const FilterStep &step)
{
    return (step.kind == FilterStep::Kind::Flate || step.kind == FilterStep::Kind::Lzw) &&
           (step.predictor == 2 || step.predictor >= 10);
}

} // namespace

// These are the kinds the constructor hands to make_image_stage() instead of decoding them here.
bool is_image_filter(FilterStep::Kind kind)
{
    return kind == FilterStep::Kind::Dct || kind == FilterStep::Kind::Jpx || kind == FilterStep::Kind::Jbig2 ||
           kind == FilterStep::Kind::Ccitt;
}

// Stages keep plain pointers to the stage before them and to status_, so the chain must stay at
// one address while in use, and raw must outlive it. maxHeld and maxPixels are passed only to
// image stages.
FilterChain::FilterChain(const uint8_t *raw, std::size_t size, const std::vector<FilterStep> &steps,
                         bool flushAfterFault, uint64_t maxHeld, uint64_t maxPixels)
{
    status_.flushAfterFault = flushAfterFault;
    // qpdf builds the stages last filter first: a bad predictor further
    // down the chain is the one it names.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (!predicted(*step))
            continue;
        const Predictor p = predictor_of(*step);
        if (!p.ok) {
            status_.fail(p.error);
            status_.atStart = true;
            // Returning with no stages is what makes read() give 0 bytes; atStart tells this fault
            // from one met while decoding.
            return;
        }
    }
    stages_.push_back(std::make_unique<RawSource>(raw, size));
    for (const FilterStep &step : steps) {
        // The pointer stays good while stages_ grows, because the vector moves only the
        // unique_ptrs and not the stages themselves.
        ByteSource *from = stages_.back().get();
        switch (step.kind) {
        case FilterStep::Kind::Flate: stages_.push_back(std::make_unique<FlateStage>(from, &status_)); break;
        case FilterStep::Kind::Lzw:
            stages_.push_back(std::make_unique<LzwStage>(from, &status_, step.earlyChange));
            break;
        case FilterStep::Kind::AsciiHex: stages_.push_back(std::make_unique<AsciiHexStage>(from, &status_)); break;
        case FilterStep::Kind::Ascii85: stages_.push_back(std::make_unique<Ascii85Stage>(from, &status_)); break;
        case FilterStep::Kind::RunLength: stages_.push_back(std::make_unique<RunLengthStage>(from, &status_)); break;
        case FilterStep::Kind::Dct:
        case FilterStep::Kind::Jpx:
        case FilterStep::Kind::Jbig2:
        case FilterStep::Kind::Ccitt: {
            // True when only the raw source comes before, that is when the image filter is the
            // first step. Only then is the encoded data in memory as a whole and can be passed as
            // a block.
            const bool direct = stages_.size() == 1;
            std::unique_ptr<ByteSource> stage = make_image_stage(step, from, direct ? raw : nullptr, direct ? size : 0,
                                                                 &status_, maxHeld, maxPixels);
            if (!stage) {
                // Left out of this build: the planner refuses such data first.
                status_.fail("the filter is not supported by this build");
                status_.atStart = true;
                // The stages built so far are dropped, so read() gives nothing rather than the
                // still encoded bytes of an earlier step.
                stages_.clear();
                return;
            }
            stages_.push_back(std::move(stage));
            break;
        }
        }
        if (!predicted(step))
            continue;
        // ok needs no test here, as the loop over the steps above has already refused a bad
        // predictor.
        const Predictor p = predictor_of(step);
        from = stages_.back().get();
        if (step.predictor >= 10)
            stages_.push_back(std::make_unique<PngStage>(from, &status_, p.rowBytes, p.pixelBytes));
        else
            stages_.push_back(std::make_unique<TiffStage>(from, &status_, p.rowBytes, p.columns, p.colors, p.bits));
    }
}

FilterChain::~FilterChain() = default;

std::size_t FilterChain::read(uint8_t *out, std::size_t n)
{
    return stages_.empty() ? 0 : stages_.back()->read(out, n);
}

// Adds up what the stages hold at this moment, so the sum can rise as their buffers grow.
uint64_t FilterChain::held_bytes() const
{
    uint64_t total = 0;
    for (const auto &stage : stages_)
        total += stage->held_bytes();
    return total;
}

// An estimate from the steps alone, with no chain built. A Flate step with 100-byte predictor rows
// counts 8192 + 40960 + 4 * 101 = 49556; image steps count only their 8192 for chunks, and a bad
// predictor adds nothing.
uint64_t filter_chain_held_bytes(const std::vector<FilterStep> &steps)
{
    uint64_t total = 0;
    for (const FilterStep &step : steps) {
        total += 2 * kChunk + (step.kind == FilterStep::Kind::Flate ? (uint64_t{1} << 15) + 8192 : 0) +
                 (step.kind == FilterStep::Kind::Lzw ? 4096 * 16 : 0);
        if (predicted(step)) {
            const Predictor p = predictor_of(step);
            if (p.ok)
                total += 4 * (uint64_t{p.rowBytes} + 1);
        }
    }
    return total;
}
