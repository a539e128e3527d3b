// Benchmarks of the module's line paths, end to end through VwStreamRead,
// beside the limit (the same host and lines with a stand-in that only
// fills each output line) and Little CMS's 8-bit transforms.  After the
// runs it prints one table of Mpixel/s and ratios (each benchmark's best
// repetition); --benchmark_out writes the JSON of every run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_levels.h"
#include "lcms_anchors.h"
#include "memory_host.h"
#include "module_loader.h"

namespace {

const PdfiModule *g_module = nullptr; // loaded once in main, read-only after

constexpr int64_t kPixels = int64_t{kBenchWidth} * kBenchHeight;

void prepare_host(MemoryHost *host, const BenchImage &image)
{
    host->info = image.info;
    host->samples = image.samples;
    host->keep_lines(image.outputLineBytes, image.info.height);
}

// One whole image as a host drives it: open, section, reads, close.
bool run_module(const PdfiModule &module, MemoryHost *host, PdfiProc *proc, uint32_t level)
{
    uint8_t fileInfo[16] = {};
    host->position = 0;
    host->linesSeen = 0;
    if (module.streamOpen(host->stream(), PdfiFileTypeId, 0, fileInfo, proc) != 0)
        return false;
    bench_set_level(proc, level);
    if (module.streamSection(host->stream(), proc) != 0)
        return false;
    while (host->linesSeen < host->info.height) {
        if (module.streamRead(host->stream(), proc) != 0)
            break;
    }
    module.streamClose(host->stream(), proc);
    return host->linesSeen == host->info.height;
}

void bm_module(benchmark::State &state, const std::string &path, uint32_t level)
{
    const PdfiModule &module = *g_module;
    const BenchImage &image = bench_image(path);
    MemoryHost host;
    prepare_host(&host, image);
    PdfiProc *proc = module.allocProc();
    host.attach(module, proc);
    for (auto _ : state) {
        if (!run_module(module, &host, proc, level)) {
            state.SkipWithError("the module did not deliver every line");
            break;
        }
    }
    module.freeProc(proc);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// The limit: the host's own reads and routines, line by line as the module
// calls them, with one memcpy of the path's output size in place of the
// module's work on the line.
struct LimitPass {
    std::vector<uint8_t> sample;
    std::vector<uint8_t> output;
    std::vector<uint8_t> fill;

    explicit LimitPass(const BenchImage &image)
        : sample(image.sampleLineBytes), output(image.outputLineBytes),
          fill(image.outputLineBytes, 0x5A)
    {
    }

    void run(MemoryHost *host, const BenchImage &image)
    {
        const uint32_t user1 = host->user1();
        const uint32_t user2 = host->user2();
        host->position = 0;
        host->linesSeen = 0;
        for (uint32_t line = 0; line < kBenchHeight; ++line) {
            uint32_t count = ReadScanLine;
            host->stream()->read(host->stream(), sample.data(), image.sampleLineBytes, &count);
            std::memcpy(output.data(), fill.data(), output.size());
            host->scanLine(output.data(), user1, user2);
            host->breakRoutine(line + 1 == kBenchHeight ? PdfiBreakEnd : PdfiBreakLine, 0, user1,
                               user2);
        }
        benchmark::DoNotOptimize(host->bitmap.data());
    }
};

void bm_limit(benchmark::State &state, const std::string &path)
{
    const BenchImage &image = bench_image(path);
    MemoryHost host;
    prepare_host(&host, image);
    LimitPass pass(image);
    for (auto _ : state)
        pass.run(&host, image);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// The limit and the module at the machine's level, one whole image each in
// turn through one host, so that both see the same moment of a shared
// machine: the median of the pairs' ratios is the path's share of the limit.
void bm_paired(benchmark::State &state, const std::string &path)
{
    using Clock = std::chrono::steady_clock;
    const PdfiModule &module = *g_module;
    const BenchImage &image = bench_image(path);
    // One host for both, so that both work on the same samples and bitmap.
    LimitPass pass(image);
    MemoryHost host;
    prepare_host(&host, image);
    PdfiProc *proc = module.allocProc();
    host.attach(module, proc);
    const uint32_t level = bench_machine_level_value();
    std::vector<double> ratios;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        pass.run(&host, image);
        const Clock::time_point between = Clock::now();
        if (!run_module(module, &host, proc, level)) {
            state.SkipWithError("the module did not deliver every line");
            break;
        }
        const Clock::time_point end = Clock::now();
        const double limitTime = std::chrono::duration<double>(between - start).count();
        const double moduleTime = std::chrono::duration<double>(end - between).count();
        if (moduleTime > 0)
            ratios.push_back(limitTime / moduleTime);
    }
    module.freeProc(proc);
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        state.counters["share_of_limit"] = ratios[ratios.size() / 2];
    }
    state.SetItemsProcessed(state.iterations() * kPixels * 2);
}

// Little CMS on the same pixels, line by line into one output line.
void bm_lcms(benchmark::State &state, const std::string &path, cmsHTRANSFORM (*make)(),
             uint32_t inBytesPerPixel)
{
    const BenchImage &image = bench_image(path);
    cmsHTRANSFORM transform = make();
    if (transform == nullptr) {
        state.SkipWithError("Little CMS refused the transform");
        return;
    }
    std::vector<uint8_t> output(std::size_t{kBenchWidth} * 3);
    const std::size_t inLine = std::size_t{kBenchWidth} * inBytesPerPixel;
    for (auto _ : state) {
        for (uint32_t line = 0; line < kBenchHeight; ++line)
            cmsDoTransform(transform, image.samples.data() + line * inLine, output.data(),
                           kBenchWidth);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(transform);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// Every benchmark's best rate over its repetitions, for the table: on a
// shared machine the fastest repetition is the one least disturbed.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.run_name.str();
            const std::size_t repeats = name.find("/repeats:");
            if (repeats != std::string::npos)
                name.erase(repeats);
            const auto share = run.counters.find("share_of_limit");
            if (share != run.counters.end())
                shares[name].push_back(share->second.value);
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            double &rate = rates[name];
            rate = std::max(rate, it->second.value / 1e6);
        }
    }
    std::map<std::string, double> rates;
    std::map<std::string, std::vector<double>> shares; // per repetition
};

// The median of the repetitions' shares, or 0 without any.
double median_share(const std::map<std::string, std::vector<double>> &shares,
                    const std::string &name)
{
    const auto it = shares.find(name);
    if (it == shares.end() || it->second.empty())
        return 0.0;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Target {
    const char *path;
    double ofLimit;      // at least this share of the limit, or 0
    double ofReference;  // at least this many times the reference, or 0
    const char *lcms;    // faster than this Little CMS anchor, or null
};

const Target kTargets[] = {
    {"copy DeviceRGB", 0.8, 0, nullptr},   {"copy DeviceGray", 0.8, 0, nullptr},
    {"copy Indexed", 0.8, 0, nullptr},     {"stencil", 0.8, 0, nullptr},
    {"CMYK", 0.5, 0, "lcms/CMYK"},         {"CalGray", 0.5, 0, nullptr},
    {"Decode 8-bit RGB", 0.5, 0, nullptr}, {"Decode 1-bit gray", 0.5, 0, nullptr},
    {"Lab", 0, 4.0, "lcms/Lab"},           {"CalRGB", 0, 4.0, "lcms/CalRGB"},
};

void print_table(const std::map<std::string, double> &rates,
                 const std::map<std::string, std::vector<double>> &shares)
{
    auto rate = [&](const std::string &name) {
        const auto it = rates.find(name);
        return it == rates.end() ? 0.0 : it->second;
    };
    const std::string machine = bench_machine_level();
    std::printf("\nmodule: the level the module picks here (%s)\n", machine.c_str());
    std::printf("/limit: best rates' ratio; paired: median ratio of image passes taken in turn\n");
    std::printf("%-18s %8s %8s %6s %6s", "path (Mpixel/s)", "limit", "module", "/limit", "paired");
    for (const BenchLevel &level : bench_levels())
        std::printf(" %9s", level.name);
    std::printf(" %7s %8s %7s  %s\n", "x ref", "lcms", "x lcms", "target");
    for (const Target &t : kTargets) {
        const std::string path = t.path;
        const double limit = rate("limit/" + path);
        const double fast = rate("module/" + path + "/" + machine);
        const double reference = rate("module/" + path + "/reference");
        const double lcms = t.lcms != nullptr ? rate(t.lcms) : 0.0;
        const double paired = median_share(shares, "paired/" + path);
        std::printf("%-18s %8.1f %8.1f %6.2f", t.path, limit, fast, limit > 0 ? fast / limit : 0.0);
        if (t.ofLimit > 0)
            std::printf(" %6.2f", paired);
        else
            std::printf(" %6s", "-");
        for (const BenchLevel &level : bench_levels())
            std::printf(" %9.1f", rate("module/" + path + "/" + level.name));
        std::printf(" %7.2f", reference > 0 ? fast / reference : 0.0);
        if (t.lcms != nullptr)
            std::printf(" %8.1f %7.2f", lcms, lcms > 0 ? fast / lcms : 0.0);
        else
            std::printf(" %8s %7s", "-", "-");
        bool met = fast > 0;
        std::string want;
        if (t.ofLimit > 0) {
            met = met && paired >= t.ofLimit;
            want += "paired >= " + std::to_string(t.ofLimit).substr(0, 3) + " limit";
        }
        if (t.ofReference > 0) {
            met = met && fast >= t.ofReference * reference;
            want += ">= " + std::to_string(t.ofReference).substr(0, 3) + "x ref";
        }
        if (t.lcms != nullptr && t.ofReference > 0) {
            met = met && fast > lcms;
            want += ", > lcms";
        }
        std::printf("  %s: %s\n", want.c_str(), met ? "met" : "NOT MET");
    }
}

} // namespace

int main(int argc, char **argv)
{
    PdfiModule module;
    std::string error;
    if (!pdfi_module_load(&module, pdfi_default_module_path(), &error)) {
        std::fprintf(stderr, "pdfi_bench: %s\n", error.c_str());
        return 1;
    }
    g_module = &module;

    for (const Target &t : kTargets) {
        const std::string path = t.path;
        benchmark::RegisterBenchmark(("limit/" + path).c_str(), bm_limit, path)
            ->Unit(benchmark::kMillisecond);
        for (const BenchLevel &level : bench_levels())
            benchmark::RegisterBenchmark(("module/" + path + "/" + level.name).c_str(), bm_module,
                                         path, level.value)
                ->Unit(benchmark::kMillisecond);
        if (t.ofLimit > 0)
            benchmark::RegisterBenchmark(("paired/" + path).c_str(), bm_paired, path)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("lcms/CMYK", bm_lcms, std::string("CMYK"), &lcms_cmyk_to_srgb, 4u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lcms/Lab", bm_lcms, std::string("Lab"), &lcms_lab_to_srgb, 3u)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lcms/CalRGB", bm_lcms, std::string("CalRGB"),
                                 &lcms_calrgb_to_srgb, 3u)
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_table(reporter.rates, reporter.shares);
    pdfi_module_unload(&module);
    return 0;
}
