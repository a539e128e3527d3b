// The host's data handle as the module uses it.
#ifndef PDFI_FILTER_HOST_IO_H
#define PDFI_FILTER_HOST_IO_H

#include <cstdint>

#include "pdfi.h"

struct HostReadOutcome {
    int16_t result;  // low 16 bits of the read routine's result, signed
    uint32_t count;  // bytes the host says it delivered, all 32 bits
};

// One read request: the count word carries the request code in and the
// delivered byte count out.
inline HostReadOutcome host_read(HostStream *stream, void *buffer, uint32_t size, uint32_t request)
{
    uint32_t count = request;
    const int32_t result = stream->read(stream, buffer, size, &count);
    HostReadOutcome outcome;
    outcome.result = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
    outcome.count = count;
    return outcome;
}

// Positions the host's sample data; the result is not looked at.
void host_seek_sample_data(HostStream *stream, uint32_t offset);

#endif
