// Deterministic stress of the stream protocol through the loaded module
// (dlopen, as a host does): COUNT cases of pseudo-random bytes from a fixed
// seed, each run by the fuzz harness (fuzz/stream_harness.h), so every
// build, the i386 one under valgrind included, sees the same records and
// host scripts.  Usage: stream_stress COUNT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module_loader.h"
#include "stream_harness.h"

namespace {

// splitmix64: small, fast, and the same sequence on every build.
uint64_t next_random(uint64_t *state)
{
    uint64_t z = (*state += UINT64_C(0x9E3779B97F4A7C15));
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    return z ^ (z >> 31);
}

constexpr std::size_t kMaxCaseBytes = 2048;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COUNT [SEED]\n", argv[0]);
        return 64;
    }
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    uint64_t state = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : UINT64_C(0x5EED0F5EC7105);

    PdfiModule module;
    std::string error;
    if (!pdfi_module_load(&module, pdfi_default_module_path(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes(kMaxCaseBytes);
    StreamCaseCounts counts;
    for (unsigned long i = 0; i < count; ++i) {
        const auto size = static_cast<std::size_t>(next_random(&state) % (kMaxCaseBytes + 1));
        for (std::size_t j = 0; j < size; j += 8) {
            const uint64_t word = next_random(&state);
            for (std::size_t k = 0; k < 8 && j + k < size; ++k)
                bytes[j + k] = static_cast<uint8_t>(word >> (8 * k));
        }
        run_stream_case(module, bytes.data(), size, &counts);
    }
    pdfi_module_unload(&module);
    std::printf("%lu stream cases passed: %llu sections started, %llu refused, %llu lines "
                "(%llu with a mask row), %llu palettes\n",
                count, static_cast<unsigned long long>(counts.sections),
                static_cast<unsigned long long>(counts.refusals),
                static_cast<unsigned long long>(counts.lines),
                static_cast<unsigned long long>(counts.maskRows),
                static_cast<unsigned long long>(counts.palettes));
    return 0;
}
