#include "image_stream.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies up to size bytes of a block that must arrive whole.
int32_t deliver_whole(const void *bytes, std::size_t length, void *buffer, uint32_t size,
                      uint32_t *count)
{
    const std::size_t n = std::min<std::size_t>(length, size);
    if (n != 0)
        std::memcpy(buffer, bytes, n);
    *count = static_cast<uint32_t>(n);
    return 0;
}

} // namespace

ImageStream::ImageStream(const ImageData *data) : data_(data), limit_(data->availableBytes)
{
    host_stream_init(&handle_, this);
}

void ImageStream::serve_padding()
{
    limit_ = data_->samples.size();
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
        // Whole lines only: a line the PDF's data ends inside goes out with
        // zero samples after the last real byte (the module would keep the
        // previous line's tail there), and the next read meets the end.
        const uint64_t left = position_ < limit_ && position_ < data.samples.size()
                                  ? data.samples.size() - position_
                                  : 0;
        const uint64_t n = std::min<uint64_t>(left, size);
        if (n != 0)
            std::memcpy(buffer, data.samples.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        *count = static_cast<uint32_t>(n);
        return n == size ? 0 : PdfiEndOfData;
    }
    default:
        *count = 0;
        return PdfiFailed;
    }
}

int32_t ImageStream::onSeek(uint32_t mode, uint32_t offset)
{
    if (mode != SeekSampleData)
        return PdfiFailed;
    position_ = std::min<uint64_t>(offset, data_->samples.size());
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

void ImageData::link_indexed()
{
    if (info.colorSpace.family != FamilyIndexed)
        return;
    PdfiSetIndexedBase(&info.colorSpace, &baseSpace);
    PdfiSetIndexedLookup(&info.colorSpace, lookup.empty() ? nullptr : lookup.data());
}
