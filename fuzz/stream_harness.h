// One case of the stream protocol, spelled by arbitrary bytes: the image
// description record (with its Indexed base record and lookup bytes in host
// memory right before a guard page), the explicit mask, the sample lines and
// every answer of the host (read results and counts, break answers), with
// tells, seeks, copied blocks, second sections and reopens between the
// reads.  The case always runs alloc, open ... close, free, so anything the
// module keeps afterwards is a leak.  Shared by the libFuzzer target, its
// replay driver and the stress program.
#ifndef PDFI_FUZZ_STREAM_HARNESS_H
#define PDFI_FUZZ_STREAM_HARNESS_H

#include <cstddef>
#include <cstdint>

#include "module_loader.h"

// Largest buffers the harness lets a record ask for.  The module allocates
// what a record asks (up to 512 MiB a line); a host that feeds such images
// is not what these cases are about, and huge lines only slow them down.
// Records whose bit counts reach 2^32 are always run: the module must
// refuse them without allocating.
constexpr uint64_t kStreamCaseLineLimit = 64u * 1024u;
constexpr uint64_t kStreamCaseMaskLimit = 1024u * 1024u;

// Reads the host answers in one case, all requests together; past it every
// read reports the end of the data.
constexpr uint32_t kStreamCaseReadLimit = 512;

// What a case reached, for the stress program's summary.
struct StreamCaseCounts {
    uint64_t sections = 0;   // sections that started
    uint64_t refusals = 0;   // sections the module failed
    uint64_t lines = 0;      // lines delivered
    uint64_t maskRows = 0;   // of them with a mask row
    uint64_t palettes = 0;   // palettes sent
};

// Runs the case and adds what it reached to counts; a broken promise of
// the module aborts (FUZZ_CHECK).
void run_stream_case(const PdfiModule &module, const uint8_t *data, std::size_t size,
                     StreamCaseCounts *counts = nullptr);

#endif
