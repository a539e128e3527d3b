/*
 * Runs encoded data through a FilterChain in three ways: row by row, whole with a cap on what is
 * kept, or through the leading filters only. They share flushes_after_fault, which tells the chain
 * how to treat output held when a filter fails. With StreamRowDecoder, a caller takes rows through
 * next_row and then calls finish, which reads what is left so that a fault behind the last row is
 * noted too.
 */
#include "row_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// qpdf finishes a stream read from the file whose filters failed, and its
// filters hand on what they held; an inline image's stream it leaves as the
// fault left it.  Plain Flate data (no predictor, or a PNG one) the tool
// has always inflated itself as far as it goes, whole rows only.
bool flushes_after_fault(const EncodedData &data)
{
    if (data.namedFaults)
        return false;
    // A single Flate step with predictor 12 gives false here; predictor 2, or a second filter,
    // gives true.
    const bool plainFlate = data.steps.size() == 1 && data.steps[0].kind == FilterStep::Kind::Flate &&
                            (data.steps[0].predictor == 1 || data.steps[0].predictor >= 10);
    return !plainFlate;
}

} // namespace

StreamRowDecoder::StreamRowDecoder(const EncodedData &data, uint64_t rowBytes, uint32_t rows)
    : data_(data),
      chain_(data.raw ? data.raw->data() : nullptr, data.raw ? data.raw->size() : 0, data.steps,
             flushes_after_fault(data), data.maxHeld, data.maxPixels),
      rowBytes_(rowBytes), rows_(rows)
{
}

void StreamRowDecoder::note_fault()
{
    const DecodeStatus &status = chain_.status();
    // The first message stays: next_row and finish may both come here for the same fault.
    if (status.failed && error_.empty())
        error_ = data_.namedFaults || status.atStart || status.named ? status.error
                                                                      : "the " + data_.chain + " data fails to decode";
}

bool StreamRowDecoder::next_row(uint8_t *row)
{
    if (ended_ || rowsDone_ == rows_)
        return false;
    uint64_t filled = 0;
    // A read may return less than was asked, so only zero counts as the end of the data.
    while (filled < rowBytes_) {
        const std::size_t n = chain_.read(row + filled, static_cast<std::size_t>(rowBytes_ - filled));
        if (n == 0)
            break;
        filled += n;
    }
    if (filled < rowBytes_) {
        ended_ = true;
        note_fault();
        if (filled == 0)
            return false;
        // A partial row still counts as a row. With rowBytes_ 100 and 30 bytes left, 70 zeros are
        // filled in and true is returned; the next call returns false because ended_ is set.
        std::memset(row + filled, 0, static_cast<std::size_t>(rowBytes_ - filled));
    }
    // Counts decoded bytes only, without the zero padding.
    bytesDone_ += filled;
    ++rowsDone_;
    if (rowsDone_ == rows_) {
        lastRowRead_ = true;
        // Taken as the last row completes, so damage met later, while finish reads the surplus,
        // does not enter damage_.
        damage_ = chain_.status().damage;
    }
    return true;
}

void StreamRowDecoder::finish()
{
    if (!ended_) {
        uint8_t scratch[4096];
        while (chain_.read(scratch, sizeof scratch) != 0) {
        }
        // Once drained, next_row gives no more rows, and a second finish does not read again.
        ended_ = true;
    }
    note_fault();
}

uint64_t StreamRowDecoder::held_bytes() const
{
    return data_.raw_size() + chain_.held_bytes();
}

std::unique_ptr<RowDecoder> make_row_decoder(const EncodedData &data, uint64_t rowBytes, uint32_t rows)
{
    return std::make_unique<StreamRowDecoder>(data, rowBytes, rows);
}

bool decode_whole(const EncodedData &data, uint64_t keep, std::string *out, std::string *error)
{
    FilterChain chain(data.raw ? data.raw->data() : nullptr, data.raw ? data.raw->size() : 0, data.steps,
                      flushes_after_fault(data), data.maxHeld, data.maxPixels);
    uint8_t chunk[4096];
    out->clear();
    for (std::size_t n; (n = chain.read(chunk, sizeof chunk)) != 0;) {
        // Past keep the output is dropped but reading goes on, so a late fault is still reported.
        // With keep 5000, the first full chunk adds 4096 bytes, the second 904, later ones none.
        const uint64_t room = keep > out->size() ? keep - out->size() : 0;
        out->append(reinterpret_cast<const char *>(chunk), static_cast<std::size_t>(std::min<uint64_t>(room, n)));
    }
    const DecodeStatus &status = chain.status();
    if (!status.failed)
        return true;
    *error = data.namedFaults || status.atStart || status.named ? status.error
                                                                : "getStreamData called on unfilterable stream";
    return false;
}

bool decode_front(const EncodedData &data, std::size_t count, uint64_t maxBytes, std::vector<uint8_t> *out,
                  std::string *error)
{
    // A count beyond the number of steps takes them all.
    const std::vector<FilterStep> front(data.steps.begin(),
                                        data.steps.begin() + static_cast<std::ptrdiff_t>(std::min(count, data.steps.size())));
    // The flush rule is judged on the full list of steps, not on the shortened front.
    FilterChain chain(data.raw ? data.raw->data() : nullptr, data.raw ? data.raw->size() : 0, front,
                      flushes_after_fault(data), data.maxHeld, data.maxPixels);
    uint8_t chunk[4096];
    out->clear();
    for (std::size_t n; (n = chain.read(chunk, sizeof chunk)) != 0;) {
        // Tested before appending, so out never exceeds maxBytes; a total of exactly maxBytes
        // passes.
        if (out->size() + n > maxBytes) {
            *error = "the data in front of the image's filter holds more than the limit of " +
                     std::to_string(maxBytes) + " bytes; see --max-bytes";
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    const DecodeStatus &status = chain.status();
    // A failure with flushAfterFault set is accepted, and out keeps what the filters handed on.
    if (status.failed && !status.flushAfterFault) {
        *error = data.namedFaults || status.atStart ? status.error : "the " + data.chain + " data fails to decode";
        return false;
    }
    return true;
}
