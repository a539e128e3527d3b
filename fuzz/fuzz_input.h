// Turns the fuzzer's bytes into the values a harness needs.  Once the bytes
// run out every value is 0, so any input, even an empty one, is a complete
// case and the harness always reaches its close.
#ifndef PDFI_FUZZ_FUZZ_INPUT_H
#define PDFI_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pdfi.h"

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ >= size_; }
    std::size_t left() const { return size_ - used_; }

    // Copies up to n bytes into out and zero-fills the rest.
    void bytes(void *out, std::size_t n)
    {
        const std::size_t take = n < left() ? n : left();
        if (take != 0)
            std::memcpy(out, data_ + used_, take);
        if (take < n)
            std::memset(static_cast<uint8_t *>(out) + take, 0, n - take);
        used_ += take;
    }

    template <typename T> T value()
    {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    uint8_t byte() { return value<uint8_t>(); }
    uint16_t u16() { return value<uint16_t>(); }
    uint32_t u32() { return value<uint32_t>(); }
    double raw_double() { return value<double>(); }

    // One of the listed values, or (selectors from 240 on) the raw value
    // the next bytes spell.  Lists keep random bytes near the values the
    // code tests for; the raw escape keeps every value reachable.
    template <typename T, std::size_t N> T pick(const T (&list)[N])
    {
        const uint8_t selector = byte();
        if (selector < kRawSelector)
            return list[selector % N];
        return value<T>();
    }

    // Doubles near the edges of the arithmetic: zeros, ones, the usual
    // calibration values, the byte scale, not-a-number, the infinities,
    // the largest and smallest magnitudes.
    double interesting_double()
    {
        static const double kValues[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 2.2, 1.8, 0.9505, 1.0, 1.089, 0.9642, 0.8249,
            100.0, -100.0, 127.0, -128.0, 255.0, 256.0, 1e10, -1e10,
            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::denorm_min(), 2.51, -2.2, 0.51, 9.3e18, -9.3e18,
            2147483647.6, -32768.8,
        };
        return pick(kValues);
    }

    // A small number most of the time, any 32-bit value otherwise.
    uint32_t small_u32(uint32_t most)
    {
        const uint8_t selector = byte();
        if (selector < kRawSelector)
            return selector % (most + 1);
        return u32();
    }

private:
    static constexpr uint8_t kRawSelector = 240;
    const uint8_t *data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Colour components of the families with a fixed count (3 for RGB, CalRGB
// and Lab, 1 for the grays, 4 for CMYK); 0 for every other code.
inline uint32_t family_components(uint32_t family)
{
    switch (family) {
    case FamilyDeviceRGB:
    case FamilyCalRGB:
    case FamilyLab: return 3;
    case FamilyDeviceGray:
    case FamilyCalGray: return 1;
    case FamilyDeviceCMYK: return 4;
    default: return 0;
    }
}

// A broken promise of the module: say which and stop, so that libFuzzer,
// ctest and valgrind all see a failure.
[[noreturn]] inline void fuzz_fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond))                                                                         \
            fuzz_fail(#cond);                                                                \
    } while (0)

#endif
