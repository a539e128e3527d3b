/*
 * Lets a filter chain read a compressed image as a plain run of bytes. The base class does the
 * shared work: the first read gathers the encoded data and opens a decoder, and reads then copy
 * decoded rows out through a one-row buffer. The derived classes adapt one decoder each through
 * hooks called in a fixed order: open, row_size, decode_row until it gives false, then close.
 * Faults and remarks do not come back from a read, which merely runs short; they go into the
 * DecodeStatus. A factory function picks the class by the filter's kind.
 */
#include "image_stages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dct_decoder.h"
#include "jpx_decoder.h"
#ifdef PDFI_HAVE_JBIG2
#include "jbig2_decoder.h"
#endif

namespace {

constexpr std::size_t kChunk = 4096;

// The bytes before the stage taken whole (data straight from the file is
// not copied), then the decoder's rows handed on as bytes.
class WholeInputStage : public ByteSource {
public:
    WholeInputStage(ByteSource *from, const uint8_t *direct, std::size_t directSize, DecodeStatus *status,
                    const char *filter, uint64_t maxHeld)
        : status_(status), from_(from), direct_(direct), directSize_(directSize), filter_(filter), maxHeld_(maxHeld)
    {
    }
    // A count below n is final: the rows are at an end or could not be had. close() runs only when
    // a row is asked for and none comes, so a caller that stops on exactly the last byte has not
    // yet brought the decoder's fault and remarks into the status; one more read does.
    std::size_t read(uint8_t *out, std::size_t n) override
    {
        if (!started_)
            start();
        std::size_t done = 0;
        // Requests need not match rows. With rows of 10 bytes, a read of 25 decodes three, copies
        // 10, 10 and 5 and leaves at_ at 5; the next read begins with the other 5.
        while (done < n) {
            if (at_ == row_.size()) {
                // open_ is tested first because without it there may be no decoder to call.
                if (!open_ || !decode_row(row_.data())) {
                    end();
                    break;
                }
                at_ = 0;
            }
            const std::size_t count = std::min(n - done, row_.size() - at_);
            std::memcpy(out + done, row_.data() + at_, count);
            at_ += count;
            done += count;
        }
        return done;
    }
    uint64_t held_bytes() const override
    {
        // Capacities rather than sizes, since they are what is allocated. The decoder is asked
        // only while open_ is set: before start() there is none, and close() releases it.
        return input_.capacity() + row_.capacity() + (open_ ? decoder_held() : 0);
    }

protected:
    // Starts the decoder on the image's data, which may hold maxBytes;
    // false when it refuses (close() then tells why).
    virtual bool open(const uint8_t *data, std::size_t size, uint64_t maxBytes) = 0;
    // Bytes of one row. The base asks after open() has succeeded, so the answer may depend on what
    // the decoder found in the data.
    virtual std::size_t row_size() const = 0;
    // Fills row_size() bytes; false ends the stage for good and leads to close().
    virtual bool decode_row(uint8_t *row) = 0;
    // The decoder's fault and remarks into the status; the decoder released.
    virtual void close() = 0;
    virtual uint64_t decoder_held() const = 0;
    // What the decoder may hold: the limit less the bytes copied here, or
    // (for DCT, as it has always been reckoned) less the data's size.
    virtual uint64_t decoder_limit(std::size_t size, bool copied) const
    {
        (void)copied;
        // The comparison keeps the unsigned subtraction from wrapping: a limit of 1000 leaves 700
        // for 300 bytes of data and 0 for 1200.
        return maxHeld_ > size ? maxHeld_ - size : 0;
    }

    DecodeStatus *status_;

private:
    void end()
    {
        if (!open_)
            return;
        // Cleared before close(), so that close() runs once however often read() is called at the
        // end, and nothing asks the released decoder for rows or its size.
        open_ = false;
        close();
    }

    void start()
    {
        // Set before anything can fail: a failed start is not tried again, and later reads find
        // open_ false and give 0 bytes.
        started_ = true;
        const uint8_t *data = direct_;
        std::size_t size = directSize_;
        if (data == nullptr) {
            uint8_t chunk[kChunk];
            // Only a count of 0 ends the input; a short read in between is taken as it is.
            for (std::size_t n; (n = from_->read(chunk, sizeof chunk)) != 0;) {
                // Tested before the chunk is added, so input_ never holds more than maxHeld_
                // bytes. With a limit of 10000, two chunks of 4096 make 8192 and pass; a third
                // would make 12288 and fails the stage, without decoding what was gathered.
                if (input_.size() + n > maxHeld_) {
                    status_->fail(std::string("the ") + filter_ + " data behind its filters exceeds the limit of " +
                                  std::to_string(maxHeld_) + " bytes; see --max-bytes");
                    return;
                }
                input_.insert(input_.end(), chunk, chunk + n);
            }
            // A filter in front that failed leaves the image's data as far
            // as it went, decoded only where qpdf would finish the stream.
            if (status_->failed && !status_->flushAfterFault)
                return;
            // The decoder gets a pointer into input_, which must therefore not change from here
            // on. As a member of the base it outlives the derived class's decoder.
            data = input_.data();
            size = input_.size();
        }
        // Set before open(), so that end() reaches close() when the decoder refuses; otherwise its
        // reason would be lost.
        open_ = true;
        if (!open(data, size, decoder_limit(size, data != direct_))) {
            end();
            return;
        }
        row_.resize(row_size());
        // An index at the end marks the row as used up, so read() decodes a row first instead of
        // handing out the zeros from resize().
        at_ = row_.size();
    }

    ByteSource *from_;
    // Null when a filter is in front; from_ is then read instead.
    const uint8_t *direct_;
    std::size_t directSize_;
    const char *filter_;
    const uint64_t maxHeld_;
    bool started_ = false;
    bool open_ = false;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> row_;
    std::size_t at_ = 0;
};

// Whether text has `words` followed by a number.
bool number_after(const std::string &text, const char *words)
{
    // The search goes on past a match with no digit behind it, since the same words may stand in
    // other prose before the one that gives the number.
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        const std::size_t next = at + std::strlen(words);
        if (next < text.size() && text[next] >= '0' && text[next] <= '9')
            return true;
    }
    return false;
}

// A decoder's refusal for a limit, with the option that sets it: a count of
// bytes, else of pixels.
std::string with_option(const std::string &why)
{
    if (!number_after(why, "limit of ") && !number_after(why, "more than "))
        return why;
    // The unit is looked for in the whole message, not just behind the number: "takes 5000 bytes,
    // above the limit of 4096" gets --max-bytes though no unit follows the 4096.
    return why + (why.find(" bytes") != std::string::npos ? "; see --max-bytes" : "; see --max-pixels");
}

// A fault of JPX, JBIG2 or CCITT data, in the decoder's words; the rows
// it gave depend on what was lost.
void decoder_fault(DecodeStatus *status, const std::string &why, bool started)
{
    // The first fault stands: when a filter in front has already failed, what the decoder says of
    // the shortened data does not replace it.
    if (status->failed)
        return;
    status->fail(started ? why : with_option(why));
    status->named = true;
    // Only a decoder that started can have given rows, so a refusal before that is a failure
    // without damage.
    if (started)
        status->damage = why;
}

// DCTDecode through libjpeg.
class DctStage : public WholeInputStage {
public:
    DctStage(ByteSource *from, const uint8_t *direct, std::size_t directSize, DecodeStatus *status,
             int colorTransform, uint64_t maxHeld)
        : WholeInputStage(from, direct, directSize, status, "DCTDecode", maxHeld), colorTransform_(colorTransform)
    {
    }

protected:
    bool open(const uint8_t *data, std::size_t size, uint64_t maxBytes) override
    {
        DctParams params;
        params.colorTransform = colorTransform_;
        params.maxHeldBytes = maxBytes;
        // Made before any return, since close() reads decoder_ after a refusal too.
        decoder_ = std::make_unique<DctDecoder>(data, size, params);
        return decoder_->start();
    }
    std::size_t row_size() const override { return decoder_->row_bytes(); }
    bool decode_row(uint8_t *row) override { return decoder_->next_row(row); }
    // libjpeg's fault, if any, and its remarks, once.
    void close() override
    {
        // Straight to fail(), without the option hint and the damage that decoder_fault() adds for
        // the other stages.
        if (!decoder_->error().empty())
            status_->fail(decoder_->error());
        for (const std::string &warning : decoder_->warnings())
            status_->complaints.push_back(warning);
        decoder_.reset();
    }
    uint64_t decoder_held() const override { return decoder_->held_bytes(); }

private:
    const int colorTransform_;
    std::unique_ptr<DctDecoder> decoder_;
};

// JPXDecode through OpenJPEG: the colour channels, or the opacity channel
// at 8 bits (a soft mask from /SMaskInData), in rows of the size the plan
// gives, the data's rows cropped or padded with zero samples.
class JpxStage : public WholeInputStage {
public:
    JpxStage(ByteSource *from, const uint8_t *direct, std::size_t directSize, DecodeStatus *status,
             const FilterStep &step, uint64_t maxHeld, uint64_t maxPixels)
        : WholeInputStage(from, direct, directSize, status, "JPXDecode", maxHeld), indexed_(step.jpxIndexed),
          alpha_(step.jpxAlpha), width_(step.jpxWidth), height_(step.jpxHeight), maxPixels_(maxPixels)
    {
    }

protected:
    uint64_t decoder_limit(std::size_t size, bool copied) const override
    {
        // Only bytes copied into input_ count. With a limit of 1000 and 300 bytes of data, 700 are
        // left behind a filter and 1000 when the data comes straight from the file; DCT gets 700
        // both ways.
        return WholeInputStage::decoder_limit(copied ? size : 0, copied);
    }
    bool open(const uint8_t *data, std::size_t size, uint64_t maxBytes) override
    {
        JpxParams params;
        params.maxBytes = maxBytes;
        params.maxPixels = maxPixels_;
        params.indexed = indexed_;
        decoder_ = std::make_unique<JpxDecoder>(data, size, params);
        if (!decoder_->start())
            return false;
        // Not the base's private started_: this one says that the decoder accepted the data, which
        // makes a later error count as damage in close().
        started_ = true;
        if (alpha_ && !decoder_->has_alpha()) {
            refusal_ = "the JPX data has no opacity channel";
            return false;
        }
        // The plan's size holds only when both values are given; with either at 0, both come from
        // the data.
        if (width_ == 0 || height_ == 0) {
            width_ = decoder_->width();
            height_ = decoder_->height();
        }
        // Bytes per pixel: three components at 16 bits make 3 * 2 = 6, at 8 bits 3. Opacity takes
        // one, as decode_row() brings 16 bits down to 8.
        pixel_ = alpha_ ? 1 : static_cast<std::size_t>(decoder_->components() * (decoder_->bits() / 8));
        // As wide as the data's row, not the plan's: next_row() fills a whole decoder row, which
        // decode_row() crops afterwards.
        in_.resize(static_cast<std::size_t>(decoder_->row_bytes()));
        return true;
    }
    std::size_t row_size() const override { return std::size_t{width_} * pixel_; }
    bool decode_row(uint8_t *row) override
    {
        // rows_ counts rows handed out, given_ those taken from the decoder. A 4 x 3 image in a
        // plan of 6 x 5 gives three rows ending in two zero pixels, then two zero rows; in a plan
        // of 2 x 2 its third row is never decoded.
        if (rows_ == height_)
            return false;
        const std::size_t size = row_size();
        if (given_ < decoder_->height()) {
            // Rows the data lacks (tiles that are missing) end it here.
            if (!decoder_->next_row(in_.data()))
                return false;
            ++given_;
            // Rows from here on come from part of their data.
            if (!decoder_->error().empty() && status_->damage.empty())
                status_->damage = decoder_->error();
            const std::size_t columns = std::min<std::size_t>(width_, decoder_->width());
            if (alpha_) {
                const uint8_t *a = decoder_->alpha_row();
                // 16-bit opacity is big-endian and scaled with rounding: 0x8000 gives (32768 * 255
                // + 32767) / 65535 = 128, and 0xffff gives 255. The largest product still fits 32
                // bits.
                for (std::size_t x = 0; x < columns; ++x)
                    row[x] = decoder_->alpha_bits() == 16
                                 ? static_cast<uint8_t>(((uint32_t{a[2 * x]} << 8 | a[2 * x + 1]) * 255u + 32767u) / 65535u)
                                 : a[x];
            } else {
                std::memcpy(row, in_.data(), columns * pixel_);
            }
            std::memset(row + columns * pixel_, 0, size - columns * pixel_);
        } else {
            std::memset(row, 0, size);
        }
        ++rows_;
        return true;
    }
    void close() override
    {
        // The decoder's own error goes before the refusal. A refusal is passed on as not started,
        // so it records no damage.
        const std::string &why = !decoder_->error().empty() ? decoder_->error() : refusal_;
        if (!why.empty())
            decoder_fault(status_, why, started_ && refusal_.empty());
        for (const std::string &warning : decoder_->warnings())
            status_->complaints.push_back(warning);
        decoder_.reset();
    }
    // in_ is added here because the base knows only its own buffers.
    uint64_t decoder_held() const override { return decoder_->held_bytes() + in_.capacity(); }

private:
    const bool indexed_, alpha_;
    uint32_t width_, height_;
    const uint64_t maxPixels_;
    std::unique_ptr<JpxDecoder> decoder_;
    bool started_ = false;
    std::string refusal_;
    std::size_t pixel_ = 0;
    std::vector<uint8_t> in_;
    uint32_t given_ = 0, rows_ = 0;
};

#ifdef PDFI_HAVE_JBIG2
// JBIG2Decode through jbig2dec: the page's rows, 0 for black, as a PDF
// reader's filter hands them out.
class Jbig2Stage : public WholeInputStage {
public:
    Jbig2Stage(ByteSource *from, const uint8_t *direct, std::size_t directSize, DecodeStatus *status,
               const FilterStep &step, uint64_t maxHeld, uint64_t maxPixels)
        : WholeInputStage(from, direct, directSize, status, "JBIG2Decode", maxHeld), globals_(step.jbig2Globals),
          maxPixels_(maxPixels)
    {
    }

protected:
    uint64_t decoder_limit(std::size_t size, bool copied) const override
    {
        return WholeInputStage::decoder_limit(copied ? size : 0, copied);
    }
    bool open(const uint8_t *data, std::size_t size, uint64_t maxBytes) override
    {
        Jbig2Params params;
        params.maxBytes = maxBytes;
        params.maxPixels = maxPixels_;
        // Missing and empty globals are treated alike: the decoder gets a null pointer and size 0.
        const bool globals = globals_ && !globals_->empty();
        decoder_ = std::make_unique<Jbig2Decoder>(data, size, globals ? globals_->data() : nullptr,
                                                  globals ? globals_->size() : 0, params);
        // start() decodes the whole page, so a lost segment is known before the first row;
        // next_row() then only inverts finished rows.
        started_ = decoder_->start();
        // Any row may lack what a lost segment draws.
        if (started_ && decoder_->partial() && status_->damage.empty())
            status_->damage = decoder_->partial_reason();
        return started_;
    }
    std::size_t row_size() const override { return static_cast<std::size_t>(decoder_->row_bytes()); }
    // After the page's last row this gives false with an empty error, and close() reports no
    // fault. When rows are missing, the error says from which row on.
    bool decode_row(uint8_t *row) override { return decoder_->next_row(row); }
    void close() override
    {
        if (!decoder_->error().empty())
            decoder_fault(status_, decoder_->error(), started_);
        for (const std::string &warning : decoder_->warnings())
            status_->complaints.push_back(warning);
        decoder_.reset();
    }
    // The decoder's peak, not what is live now, so the figure does not fall when the page is
    // released after its last row.
    uint64_t decoder_held() const override { return decoder_->held_bytes(); }

private:
    // Shared ownership keeps the bytes alive while the decoder points into them.
    std::shared_ptr<const std::vector<uint8_t>> globals_;
    const uint64_t maxPixels_;
    std::unique_ptr<Jbig2Decoder> decoder_;
    bool started_ = false;
};
#endif

// CCITTFaxDecode through the host's decoder: rows of /Columns pixels, as
// many as it decodes.
class CcittStage : public WholeInputStage {
public:
    CcittStage(ByteSource *from, const uint8_t *direct, std::size_t directSize, DecodeStatus *status,
               const FilterStep &step, uint64_t maxHeld, uint64_t maxPixels)
        : WholeInputStage(from, direct, directSize, status, "CCITTFaxDecode", maxHeld), params_(step.ccitt)
    {
        // params_ is a copy, so setting limits leaves the step untouched. maxBytes has to wait for
        // open(), as it depends on how much input was copied.
        params_.maxPixels = maxPixels;
    }

protected:
    uint64_t decoder_limit(std::size_t size, bool copied) const override
    {
        return WholeInputStage::decoder_limit(copied ? size : 0, copied);
    }
    bool open(const uint8_t *data, std::size_t size, uint64_t maxBytes) override
    {
        params_.maxBytes = maxBytes;
        decoder_ = std::make_unique<CcittDecoder>(data, size, params_);
        started_ = decoder_->start();
        return started_;
    }
    std::size_t row_size() const override { return static_cast<std::size_t>(decoder_->row_bytes()); }
    bool decode_row(uint8_t *row) override { return decoder_->next_row(row); }
    void close() override
    {
        if (!decoder_->error().empty())
            decoder_fault(status_, decoder_->error(), started_);
        for (const std::string &warning : decoder_->warnings())
            status_->complaints.push_back(warning);
        decoder_.reset();
    }
    uint64_t decoder_held() const override { return decoder_->held_bytes(); }

private:
    CcittParams params_;
    std::unique_ptr<CcittDecoder> decoder_;
    bool started_ = false;
};

} // namespace

// from, direct and status are borrowed and must outlive the stage; nothing is read from them
// before the first read(). A null result means that there is no stage for this kind, so the caller
// has to test for it.
std::unique_ptr<ByteSource> make_image_stage(const FilterStep &step, ByteSource *from, const uint8_t *direct,
                                             std::size_t directSize, DecodeStatus *status, uint64_t maxHeld,
                                             uint64_t maxPixels)
{
    switch (step.kind) {
    case FilterStep::Kind::Dct:
        return std::make_unique<DctStage>(from, direct, directSize, status, step.colorTransform, maxHeld);
    case FilterStep::Kind::Jpx:
        return std::make_unique<JpxStage>(from, direct, directSize, status, step, maxHeld, maxPixels);
    case FilterStep::Kind::Jbig2:
#ifdef PDFI_HAVE_JBIG2
        return std::make_unique<Jbig2Stage>(from, direct, directSize, status, step, maxHeld, maxPixels);
#else
        // Without jbig2dec in the build, this kind ends in the null result like one that is no
        // image filter.
        break;
#endif
    case FilterStep::Kind::Ccitt:
        return std::make_unique<CcittStage>(from, direct, directSize, status, step, maxHeld, maxPixels);
    default: break;
    }
    return nullptr;
}
