// Host-owned bytes with an inaccessible page right behind them, so that a
// module reading one byte too far faults at once.
#ifndef PDFI_TESTS_SUPPORT_GUARDED_MEMORY_H
#define PDFI_TESTS_SUPPORT_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdint>

class GuardedBuffer {
public:
    GuardedBuffer() = default;
    explicit GuardedBuffer(std::size_t size);
    GuardedBuffer(const void *bytes, std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    GuardedBuffer(GuardedBuffer &&other) noexcept;
    GuardedBuffer &operator=(GuardedBuffer &&other) noexcept;

    uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release();
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    void *mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
};

#endif
