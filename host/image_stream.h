// A real host data handle: serves one image's description record, its
// explicit mask and its sample lines from memory, the way a host that has
// already decoded the PDF's stream does.
#ifndef PDFI_HOST_IMAGE_STREAM_H
#define PDFI_HOST_IMAGE_STREAM_H

#include <cstdint>
#include <vector>

#include "pdfi.h"

// Everything one image needs on the host's side.  The record's Indexed
// pointers lead into baseSpace and lookup, which therefore live here, in
// host memory, for as long as the stream does.
struct ImageData {
    ImageDictInfo info{};
    ColorSpaceInfo baseSpace{};        // base of an Indexed space
    std::vector<uint8_t> lookup;       // palette lookup, padded to hival + 1 entries
    std::vector<uint8_t> mask;         // whole explicit mask (mask kind 17)
    std::vector<uint8_t> samples;      // height sample lines, zero-padded to full size
    uint64_t availableBytes = 0;       // bytes of samples the PDF really held
    uint32_t lineBytes = 0;            // bytes of one sample line

    // Points the record's Indexed fields at baseSpace and lookup; call after
    // the record is final and whenever this object has moved.
    void link_indexed();
};

// A HostStream first, so the module's pointer leads back to this record.
struct ImageStream {
    HostStream stream;
    const ImageData *data;
    uint64_t position;   // byte offset of the next sample line
    uint64_t limit;      // no line starts at or past this (availableBytes, or all after the end)
};

// A stream over data, positioned at 0 and ending where the PDF's data did.
void image_stream_init(ImageStream *stream, const ImageData *data);
// Lets reads continue past the PDF's data into the zero padding.
void image_stream_serve_padding(ImageStream *stream);

#endif
