// A real host data handle: serves one image's description record, its
// explicit mask and its sample lines from memory, the way a host that has
// already decoded the PDF's stream does.
#ifndef PDFI_HOST_IMAGE_STREAM_H
#define PDFI_HOST_IMAGE_STREAM_H

#include <cstdint>
#include <vector>

#include "host_callbacks.h"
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

// The data handle over one ImageData.
class ImageStream : public HostData {
public:
    // Positioned at 0 and ending where the PDF's data did.
    explicit ImageStream(const ImageData *data);
    ImageStream(const ImageStream &) = delete;
    ImageStream &operator=(const ImageStream &) = delete;

    HostStream *stream() { return &handle_.stream; }

    // Lets reads continue past the PDF's data into the zero padding.
    void serve_padding();

private:
    int32_t onRead(void *buffer, uint32_t size, uint32_t *count) override;
    int32_t onSeek(uint32_t mode, uint32_t offset) override;
    int32_t onTell(uint32_t *position) override;
    int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) override;

    HostStreamRecord handle_;
    const ImageData *data_;
    uint64_t position_ = 0;   // byte offset of the next sample line
    uint64_t limit_;          // no line starts at or past this (availableBytes, or all after the end)
};

#endif
