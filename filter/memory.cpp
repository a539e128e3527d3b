#include "memory.h"

#include <cstdlib>

uint8_t *pdfi_obtain(std::size_t bytes)
{
    return static_cast<uint8_t *>(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

void pdfi_release(void *buffer)
{
    std::free(buffer);
}
