// An in-memory host for the benchmarks: the image record and every sample
// line come from memory, and the scan-line routines do what a host that
// keeps the picture must do before they return: copy the delivered line
// into the host's own bitmap.  Nothing else is done, so what is timed
// beyond that is the module's own work.
//
// The routines called once a line (read, scan line, break) are direct C
// routines: through the shared ones, a virtual call more on each of them
// slowed the limit pass by several per cent.  The rest go through the
// shared routines.
#ifndef PDFI_BENCH_MEMORY_HOST_H
#define PDFI_BENCH_MEMORY_HOST_H

#include <cstdint>
#include <vector>

#include "host_callbacks.h"
#include "module_loader.h"

class MemoryHost final : public HostOutput, public HostData {
public:
    MemoryHost();
    MemoryHost(const MemoryHost &) = delete;
    MemoryHost &operator=(const MemoryHost &) = delete;

    HostStream *stream() { return &handle_.stream; }

    // Registers the output routines and the user words on proc.
    void attach(const PdfiModule &module, PdfiProc *proc);
    uint32_t user1() const { return userWords().user1; }
    uint32_t user2() const { return userWords().user2; }

    ImageDictInfo info{};
    std::vector<uint8_t> samples; // every sample line, one after another
    std::vector<uint8_t> mask;    // the whole explicit mask, if any

    // The host's bitmap: lineBytes per delivered line, height lines.
    void keep_lines(uint32_t lineBytes, uint32_t height);
    uint32_t lineBytes = 0;
    std::vector<uint8_t> bitmap;

    uint32_t position = 0;   // next sample byte to serve
    uint32_t linesSeen = 0;  // lines delivered to the scan-line routines

    // The routines attach registers, for a stand-in that calls them as the
    // module does.
    SoRtnScanLineFn scanLine;
    SoRtnBreakFn breakRoutine;

    int32_t onRead(void *buffer, uint32_t size, uint32_t *count) override;
    void keep_line(const uint8_t *line);

private:
    int32_t onSeek(uint32_t mode, uint32_t offset) override;
    int32_t onTell(uint32_t *where) override;
    int32_t onControl(uint32_t code, uint32_t argument, uint32_t flag) override;

    HostStreamRecord handle_;
};

#endif
