// Prints an FNV-1a 64 digest of the bits the loaded module's polevl,
// EXP_NEW, LOG and POW_NEW return over a fixed grid of arguments, one line
// per routine.  Builds that compute the same bits print the same lines.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "module_loader.h"

namespace {

using PolevlFn = double (*)(double, const double *, int32_t);
using UnaryFn = double (*)(double);
using BinaryFn = double (*)(double, double);

struct Digest {
    uint64_t hash = 0xCBF29CE484222325u;
    uint64_t count = 0;

    void add(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) {  // low byte first, whatever the build
            hash ^= (bits >> (8 * i)) & 0xFFu;
            hash *= 0x100000001B3u;
        }
        ++count;
    }
};

// Arguments from integers only, so every build starts from the same bits.
struct BitSource {
    uint64_t state = 0x9E3779B97F4A7C15u;

    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        std::memcpy(&v, &state, sizeof v);
        return v;
    }
};

void print(const char *name, const Digest &d)
{
    std::printf("%-8s %016" PRIx64 " over %" PRIu64 " results\n", name, d.hash, d.count);
}

}  // namespace

int main()
{
    PdfiModule module;
    std::string error;
    if (!pdfi_module_load(&module, pdfi_default_module_path(), &error)) {
        std::fprintf(stderr, "numeric_digest: %s\n", error.c_str());
        return 1;
    }
    const auto polevl = pdfi_module_fn<PolevlFn>(module, "polevl");
    const auto expNew = pdfi_module_fn<UnaryFn>(module, "EXP_NEW");
    const auto logNew = pdfi_module_fn<UnaryFn>(module, "LOG");
    const auto powNew = pdfi_module_fn<BinaryFn>(module, "POW_NEW");
    if (!polevl || !expNew || !logNew || !powNew) {
        std::fprintf(stderr, "numeric_digest: a routine is not exported\n");
        return 1;
    }

    Digest poly, exp, log, pow;
    const double coef[] = {3.0019850513866446e-06, 0.002524483403496841, 0.22726554820815503, 2.0};
    for (int i = -4096; i <= 4096; ++i)
        for (int32_t n = 0; n <= 3; ++n)
            poly.add(polevl(i / 1024.0, coef, n));

    // Every 1/64 from -750 to 750: the shift range, overflow, the subnormals.
    for (int i = -48000; i <= 48000; ++i)
        exp.add(expNew(i / 64.0));
    // Three mantissas in every binade, subnormals included, and decimals.
    for (uint64_t e = 0; e <= 2047; ++e)
        for (uint64_t m : {uint64_t{1}, uint64_t{0x8000000000000u}, uint64_t{0xFFFFFFFFFFFFFu}}) {
            double x;
            const uint64_t bits = e << 52 | m;
            std::memcpy(&x, &bits, sizeof x);
            log.add(logNew(x));
        }
    for (int i = -100000; i <= 100000; ++i)
        log.add(logNew(i / 997.0));
    for (int i = -40; i <= 40; ++i)
        for (int j = -96; j <= 96; ++j)
            pow.add(powNew(i / 4.0, j / 8.0));

    // Arbitrary bit patterns: NaNs, infinities, every magnitude.
    BitSource source;
    for (int i = 0; i < 20000; ++i) {
        const double x = source.next();
        exp.add(expNew(x));
        log.add(logNew(x));
        poly.add(polevl(x, coef, 3));
        const double y = source.next();
        pow.add(powNew(x, y));
        pow.add(powNew(-x, y / 1e300));
    }

    print("polevl", poly);
    print("EXP_NEW", exp);
    print("LOG", log);
    print("POW_NEW", pow);
    pdfi_module_unload(&module);
    return 0;
}
