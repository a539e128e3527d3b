// Every buffer the module holds comes from here: zero-filled, from the
// standard allocator, and starting on a cache line so that the line
// kernels' vector stores never straddle two lines.
#ifndef PDFI_FILTER_MEMORY_H
#define PDFI_FILTER_MEMORY_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t kBufferAlignment = 64;

// A request for 0 bytes is an ordinary request: it still gives a buffer
// (of one byte) unless the allocator has nothing left.  Null when it has
// nothing left, or when the request cannot be made at all.
uint8_t *pdfi_obtain(std::size_t bytes);
// Null is released as nothing; anything else must come from pdfi_obtain.
void pdfi_release(void *buffer);

#endif
