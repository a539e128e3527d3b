/*
 * Asks the host stream to seek within its sample data.
 */
#include "host_io.h"

void host_seek_sample_data(HostStream *stream, uint32_t offset)
{
    (void)stream->seek(stream, SeekSampleData, offset);
}
