// Drives the module through the whole stream protocol for one image:
// record, open, section, reads until the image is complete, close.  Lines
// travel from the row source through the module to the receiver one at a
// time.
#ifndef PDFI_HOST_IMAGE_DRIVER_H
#define PDFI_HOST_IMAGE_DRIVER_H

#include <string>

#include "image_stream.h"
#include "line_receiver.h"

enum class DriveStatus {
    Complete,   // every line arrived
    Partial,    // the source ran dry early: the rest are padding lines
    Failed      // the module refused the image or could not deliver it
};

struct DriveResult {
    DriveStatus status = DriveStatus::Failed;
    std::string error;       // why, for Failed
};

DriveResult drive_image(const PdfiModule &module, const ImageData &data, RowSource *rows, LineReceiver *receiver);

#endif
