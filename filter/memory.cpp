#include "memory.h"

#include <cstdlib>

// The allocator's block is a little longer than asked: the buffer starts at
// the first cache line past the block's start, and the byte just before it
// says how far that is (1 to kBufferAlignment), for the release.
uint8_t *pdfi_obtain(std::size_t bytes)
{
    const std::size_t wanted = bytes == 0 ? 1 : bytes;
    if (wanted > SIZE_MAX - kBufferAlignment)
        return nullptr;
    uint8_t *block = static_cast<uint8_t *>(std::calloc(wanted + kBufferAlignment, 1));
    if (block == nullptr)
        return nullptr;
    const std::size_t shift =
        kBufferAlignment - reinterpret_cast<uintptr_t>(block) % kBufferAlignment;
    uint8_t *buffer = block + shift;
    buffer[-1] = static_cast<uint8_t>(shift);
    return buffer;
}

void pdfi_release(void *buffer)
{
    if (buffer == nullptr)
        return;
    uint8_t *start = static_cast<uint8_t *>(buffer);
    std::free(start - start[-1]);
}
