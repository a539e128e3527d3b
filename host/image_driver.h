// Drives the module through the whole stream protocol for one image:
// record, open, section, reads until the image is complete, close.
#ifndef PDFI_HOST_IMAGE_DRIVER_H
#define PDFI_HOST_IMAGE_DRIVER_H

#include <string>

#include "bitmap_assembler.h"
#include "image_stream.h"

enum class DriveStatus {
    Complete,   // every line arrived
    Partial,    // the PDF's data ended early: the rest are zero samples
    Failed      // the module refused the image or could not deliver it
};

struct DriveResult {
    DriveStatus status = DriveStatus::Failed;
    std::string error;       // why, for Failed
    AssembledBitmap bitmap;
};

// maskRowBytes: bytes of one row of data.mask (0 without an explicit mask).
// maxBytes: the most the assembled bitmap may hold.
DriveResult drive_image(const PdfiModule &module, const ImageData &data, uint32_t maskRowBytes,
                        uint64_t maxBytes);

#endif
