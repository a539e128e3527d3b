/*
 * Puts a buffer's last byte directly before a page with no access, inside one private anonymous
 * mapping that the object owns, a move hands over and the destructor unmaps.
 */
#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes take 2 data pages plus the
    // guard, and size 0 takes the guard alone.
    const std::size_t dataPages = (size + page - 1) / page;
    mappingSize_ = (dataPages + 1) * page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    uint8_t *guard = static_cast<uint8_t *>(mapping_) + dataPages * page;
    mprotect(guard, page, PROT_NONE);
    // Ends flush with the guard, so the start is page-aligned only when size is a multiple of the
    // page.
    data_ = guard - size;
}

GuardedBuffer::GuardedBuffer(const void *bytes, std::size_t size) : GuardedBuffer(size)
{
    if (size != 0)
        std::memcpy(data_, bytes, size);
}

GuardedBuffer::~GuardedBuffer()
{
    release();
}

GuardedBuffer::GuardedBuffer(GuardedBuffer &&other) noexcept
{
    *this = std::move(other);
}

GuardedBuffer &GuardedBuffer::operator=(GuardedBuffer &&other) noexcept
{
    if (this != &other) {
        // Zeroes this object first, so the swaps leave other empty.
        release();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapping_, other.mapping_);
        std::swap(mappingSize_, other.mappingSize_);
    }
    return *this;
}

void GuardedBuffer::release()
{
    if (mapping_ != nullptr)
        munmap(mapping_, mappingSize_);
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappingSize_ = 0;
}
