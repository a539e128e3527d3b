// The stages of a filter chain whose data is an image (DCT, JPX, JBIG2,
// CCITT):
// each takes the bytes before it whole (the encoded image, compressed) and
// hands out its decoder's rows as bytes, so that the chain reads on as for
// any filter and the image's dictionary cuts those bytes into its rows.
#ifndef PDFI_TOOLS_IMAGE_STAGES_H
#define PDFI_TOOLS_IMAGE_STAGES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filter_decoders.h"

// A stage for step (is_image_filter(step.kind)) reading from `from`; when
// the raw bytes come straight from the file (no filter in front), they are
// passed as direct and not copied.  maxHeld bounds the bytes taken whole and
// what the decoder holds; maxPixels the image its data declares.
std::unique_ptr<ByteSource> make_image_stage(const FilterStep &step, ByteSource *from, const uint8_t *direct,
                                             std::size_t directSize, DecodeStatus *status, uint64_t maxHeld,
                                             uint64_t maxPixels);

#endif
