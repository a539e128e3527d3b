/*
 * Runs one image through the module and turns the outcome into a status or an error text. The
 * receiver is attached to a fresh record, an ImageStream feeds the module's reads, and the loop
 * watches the receiver's counters to decide when to stop. If the data ends early, padding is
 * switched on once and reading goes on. Once the stream is open, every way out passes through
 * streamClose before the record is freed.
 */
#include "image_driver.h"

#include <memory>

namespace {

// Keeps a pointer to the module, since freeing goes through its table; the module must therefore
// outlive the record. unique_ptr does not call this for a null record.
struct ProcDeleter {
    const PdfiModule *module;
    void operator()(PdfiProc *proc) const { module->freeProc(proc); }
};

std::string section_error(int32_t result)
{
    if (result == PdfiNoMemory)
        return "the module could not obtain its line buffers";
    return "the module refused the image description (result " + std::to_string(result) + ")";
}

} // namespace

DriveResult drive_image(const PdfiModule &module, const ImageData &data, RowSource *rows, LineReceiver *receiver)
{
    DriveResult result;
    std::unique_ptr<PdfiProc, ProcDeleter> proc(module.allocProc(), ProcDeleter{&module});
    if (!proc) {
        result.error = "the module could not allocate its stream record";
        return result;
    }
    receiver->attach(module, proc.get());

    ImageStream stream(&data, rows);
    uint8_t fileInfo[16] = {};
    if (module.streamOpen(stream.stream(), PdfiFileTypeId, 0, fileInfo, proc.get()) != PdfiOk) {
        result.error = "the module refused to open the stream";
        return result;
    }
    const int32_t section = module.streamSection(stream.stream(), proc.get());
    if (section != PdfiOk) {
        module.streamClose(stream.stream(), proc.get());
        result.error = section_error(section);
        return result;
    }
    // A reference, not a copy: the counters change during the streamRead calls below.
    const ReceivedOutput &received = receiver->received();
    // A line size of 0 means overflow only when the width is not 0; an image of zero width has 0
    // bytes per line legitimately.
    if (received.haveHeader && received.lineBytes == 0 && received.header.lineWidth != 0) {
        module.streamClose(stream.stream(), proc.get());
        result.error = "the line the module announced does not fit 32 bits";
        return result;
    }

    const uint32_t height = data.info.height;
    bool partial = false;
    // Each call either ends the image, meets the end of the data or fails;
    // a call that delivers nothing new ends the loop, so a module that
    // stops making progress cannot make the host spin.
    for (;;) {
        const uint32_t before = received.linesDelivered;
        const int32_t read = module.streamRead(stream.stream(), proc.get());
        // If a 100-line image runs out after 60 delivered lines, this branch is taken once, the
        // other 40 arrive as padding, and the status becomes Partial.
        if (read == PdfiEndOfData && received.linesDelivered < height && !partial) {
            partial = true;
            receiver->forget_end();   // the end of the data, not of the image
            stream.serve_padding();
            continue;
        }
        if (read == PdfiFailed) {
            result.error = "the module failed to read a sample line";
            break;
        }
        if (received.ended || received.linesDelivered >= height || received.linesDelivered == before)
            break;
    }
    module.streamClose(stream.stream(), proc.get());

    // An error set in the loop is kept; the line count is reported only when nothing else went
    // wrong.
    if (result.error.empty() && received.linesDelivered < height)
        result.error = "the module delivered " + std::to_string(received.linesDelivered) + " of " +
                       std::to_string(height) + " lines";
    if (result.error.empty())
        result.status = partial ? DriveStatus::Partial : DriveStatus::Complete;
    return result;
}
