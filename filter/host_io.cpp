#include "host_io.h"

HostReadOutcome host_read(HostStream *stream, void *buffer, uint32_t size, uint32_t request)
{
    uint32_t count = request;
    const int32_t result = stream->read(stream, buffer, size, &count);
    HostReadOutcome outcome;
    outcome.result = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
    outcome.count = count;
    return outcome;
}

void host_seek_sample_data(HostStream *stream, uint32_t offset)
{
    (void)stream->seek(stream, SeekSampleData, offset);
}
