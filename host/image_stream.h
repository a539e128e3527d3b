// A real host data handle: serves one image's description record and its
// explicit mask from memory, and its sample lines as a row source hands
// them over, the way a host that decodes the PDF's stream as it goes does.
#ifndef PDFI_HOST_IMAGE_STREAM_H
#define PDFI_HOST_IMAGE_STREAM_H

#include <cstdint>
#include <vector>

#include "host_callbacks.h"
#include "pdfi.h"
#include "row_source.h"

// Everything one image needs on the host's side but its sample lines.  The
// record's Indexed pointers lead into baseSpace and lookup, which therefore
// live here, in host memory, for as long as the stream does.
struct ImageData {
    ImageDictInfo info{};
    ColorSpaceInfo baseSpace{};        // base of an Indexed space
    std::vector<uint8_t> lookup;       // palette lookup, padded to hival + 1 entries
    std::vector<uint8_t> mask;         // whole explicit mask (mask kind 17)
    uint32_t lineBytes = 0;            // bytes of one sample line

    // Points the record's Indexed fields at baseSpace and lookup; call after
    // the record is final and whenever this object has moved.
    void link_indexed();
};

// The data handle over one ImageData and its lines.  The lines go forward
// only: a seek to the position already reached is answered, one back to a
// line already served is refused, since that line is no longer held.
class ImageStream : public HostData {
public:
    // Positioned at 0; lines end where the source's do.
    ImageStream(const ImageData *data, RowSource *rows);
    ImageStream(const ImageStream &) = delete;
    ImageStream &operator=(const ImageStream &) = delete;

    HostStream *stream() { return &handle_.stream; }

    // Lets reads continue past the source's lines with padding lines, up
    // to the image's height.
    void serve_padding() { padding_ = true; }

private:
    int32_t onRead(void *buffer, uint32_t size, uint32_t *count) override;
    int32_t onSeek(uint32_t mode, uint32_t offset) override;
    int32_t onTell(uint32_t *position) override;
    int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) override;

    // The next line into `into` (lineBytes); false when there is none.
    bool advance(uint8_t *into);

    HostStreamRecord handle_;
    const ImageData *data_;
    RowSource *rows_;
    std::vector<uint8_t> line_;   // a line read in parts, while parts of it remain
    uint32_t served_ = 0;         // bytes of it already read
    uint32_t lines_ = 0;          // lines taken so far
    bool ended_ = false;          // the source has no more lines
    bool padding_ = false;
    uint64_t position_ = 0;       // byte offset of the next byte read
};

#endif
