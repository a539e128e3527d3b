#include "image_stream.h"

#include <algorithm>
#include <cstring>

namespace {

ImageStream *stream_of(HostStream *stream)
{
    return reinterpret_cast<ImageStream *>(stream);
}

int32_t stream_close(HostStream *) { return 0; }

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

int32_t stream_read(HostStream *handle, void *buffer, uint32_t size, uint32_t *count)
{
    ImageStream *stream = stream_of(handle);
    const ImageData &data = *stream->data;
    switch (*count) {
    case ReadImageInfo:
        return deliver_whole(&data.info, sizeof data.info, buffer, size, count);
    case ReadImageMask:
        return deliver_whole(data.mask.data(), data.mask.size(), buffer, size, count);
    case ReadScanLine: {
        // Whole lines only: a line the PDF's data ends inside goes out with
        // zero samples after the last real byte (the module would keep the
        // previous line's tail there), and the next read meets the end.
        const uint64_t left = stream->position < stream->limit && stream->position < data.samples.size()
                                  ? data.samples.size() - stream->position
                                  : 0;
        const uint64_t n = std::min<uint64_t>(left, size);
        if (n != 0)
            std::memcpy(buffer, data.samples.data() + stream->position, static_cast<std::size_t>(n));
        stream->position += n;
        *count = static_cast<uint32_t>(n);
        return n == size ? 0 : PdfiEndOfData;
    }
    default:
        *count = 0;
        return PdfiFailed;
    }
}

int32_t stream_seek(HostStream *handle, uint32_t mode, uint32_t offset)
{
    ImageStream *stream = stream_of(handle);
    if (mode != SeekSampleData)
        return PdfiFailed;
    stream->position = std::min<uint64_t>(offset, stream->data->samples.size());
    return 0;
}

int32_t stream_tell(HostStream *handle, uint32_t *position)
{
    *position = static_cast<uint32_t>(stream_of(handle)->position);
    return 0;
}

int32_t stream_control(HostStream *, uint32_t code, uint32_t, uint32_t)
{
    return code == ControlOpenImage ? 0 : PdfiFailed;
}

} // namespace

void ImageData::link_indexed()
{
    if (info.colorSpace.family != FamilyIndexed)
        return;
    PdfiSetIndexedBase(&info.colorSpace, &baseSpace);
    PdfiSetIndexedLookup(&info.colorSpace, lookup.empty() ? nullptr : lookup.data());
}

void image_stream_init(ImageStream *stream, const ImageData *data)
{
    std::memset(&stream->stream, 0, sizeof stream->stream);
    stream->stream.close = &stream_close;
    stream->stream.read = &stream_read;
    stream->stream.seek = &stream_seek;
    stream->stream.tell = &stream_tell;
    stream->stream.control = &stream_control;
    stream->data = data;
    stream->position = 0;
    stream->limit = data->availableBytes;
}

void image_stream_serve_padding(ImageStream *stream)
{
    stream->limit = stream->data->samples.size();
}
