/*
 * Answers the module's reads for one image from memory and from a row source. The value in *count
 * on entry selects what is read: the description, the mask or sample lines. Sample lines come
 * through advance, which takes them from the source and then, if allowed, from padding, while
 * line_ holds a line that was only partly read.
 */
#include "image_stream.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies up to size bytes of a block that must arrive whole.
int32_t deliver_whole(const void *bytes, std::size_t length, void *buffer, uint32_t size,
                      uint32_t *count)
{
    // A buffer smaller than the block gets only the first size bytes, and the call still returns
    // 0; *count tells how much was copied.
    const std::size_t n = std::min<std::size_t>(length, size);
    if (n != 0)
        std::memcpy(buffer, bytes, n);
    *count = static_cast<uint32_t>(n);
    return 0;
}

} // namespace

ImageStream::ImageStream(const ImageData *data, RowSource *rows) : data_(data), rows_(rows)
{
    host_stream_init(&handle_, this);
}

bool ImageStream::advance(uint8_t *into)
{
    // The zero test also keeps onRead from looping forever, since a line of 0 bytes would never
    // add to done.
    if (data_->lineBytes == 0 || lines_ >= data_->info.height)
        return false;
    // ended_ stays set, so the source is not asked again after it has once said no. The same call
    // can go on to supply a padding row.
    if (!ended_ && !rows_->next_row(into))
        ended_ = true;
    if (ended_) {
        if (!padding_)
            return false;
        rows_->padding_row(into);
    }
    ++lines_;
    return true;
}

int32_t ImageStream::onRead(void *buffer, uint32_t size, uint32_t *count)
{
    const ImageData &data = *data_;
    switch (*count) {
    case ReadImageInfo:
        return deliver_whole(&data.info, sizeof data.info, buffer, size, count);
    case ReadImageMask:
        return deliver_whole(data.mask.data(), data.mask.size(), buffer, size, count);
    case ReadScanLine: {
        // Whole lines only: once the data has ended, the next read meets
        // the end, however much of a line it asked for.
        const uint32_t lineBytes = data.lineBytes;
        uint32_t done = 0;
        auto *out = static_cast<uint8_t *>(buffer);
        // With 100-byte lines, a request for 250 bytes puts two lines straight into the buffer,
        // then loads a third into line_ and copies 50 bytes. The other 50 open the next read.
        while (done < size) {
            if (served_ == line_.size()) {
                // A whole line asked for goes straight into the module's buffer.
                if (size - done >= lineBytes) {
                    if (!advance(out + done))
                        break;
                    done += lineBytes;
                    continue;
                }
                line_.resize(lineBytes);
                if (!advance(line_.data())) {
                    line_.clear();
                    break;
                }
                served_ = 0;
            }
            const uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(line_.size()) - served_);
            std::memcpy(out + done, line_.data() + served_, n);
            served_ += n;
            done += n;
            if (served_ == line_.size()) {
                line_.clear();
                served_ = 0;
            }
        }
        position_ += done;
        *count = done;
        // A short read still reports the bytes it got through *count, along with PdfiEndOfData.
        return done == size ? 0 : PdfiEndOfData;
    }
    default:
        *count = 0;
        return PdfiFailed;
    }
}

int32_t ImageStream::onSeek(uint32_t mode, uint32_t offset)
{
    if (mode != SeekSampleData || offset != position_)
        return PdfiFailed;
    return 0;
}

int32_t ImageStream::onTell(uint32_t *position)
{
    *position = static_cast<uint32_t>(position_);
    return 0;
}

int32_t ImageStream::onControl(uint32_t code, uint32_t, uint32_t)
{
    return code == ControlOpenImage ? 0 : PdfiFailed;
}

// Resizing lookup can move its bytes, so the link must be made again after that too.
void ImageData::link_indexed()
{
    if (info.colorSpace.family != FamilyIndexed)
        return;
    PdfiSetIndexedBase(&info.colorSpace, &baseSpace);
    PdfiSetIndexedLookup(&info.colorSpace, lookup.empty() ? nullptr : lookup.data());
}
