// Every buffer the module holds comes from here: zero-filled, from the
// standard allocator.
#ifndef PDFI_FILTER_MEMORY_H
#define PDFI_FILTER_MEMORY_H

#include <cstddef>
#include <cstdint>

// A request for 0 bytes is an ordinary request: it still gives a buffer
// (of one byte) unless the allocator has nothing left.
uint8_t *pdfi_obtain(std::size_t bytes);
void pdfi_release(void *buffer);

#endif
