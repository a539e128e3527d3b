// Every allocation of the module, in every path, made to fail one at a
// time.  Each scenario is a whole host session (record, open, sections,
// reads, save and restore, close, free).  A first run counts its
// allocations; then allocation N fails for N = 1, 2, ... until a run needs
// no more.  Every run must give the results the failure allows, leave every
// buffer member empty, hold nothing when the record is freed (calloc and
// free are wrapped: -Wl,--wrap=calloc,--wrap=free) and leave a stream that
// serves a new section after a new open exactly like the first run did.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "filter/pdfi_proc.h"
#include "host_records.h"
#include "pdfi_steps.h"
#include "test_host.h"

extern "C" void *__real_calloc(std::size_t count, std::size_t size);
extern "C" void __real_free(void *pointer);

namespace {

// The wrapped allocator's switch, and what it saw.  Only a session in
// progress is counted; the tests' own allocations do not go through calloc.
struct AllocationLedger {
    bool counting = false;
    unsigned failAt = 0; // 0: none fails
    unsigned calls = 0;
    const char *step = ""; // the entry point being called
    std::vector<std::string> points; // "step #k" per allocation, in order
    std::map<std::string, unsigned> perStep;
    std::unordered_set<void *> live;
    std::string failedIn; // the point that was made to fail
};
AllocationLedger g_ledger;

} // namespace

extern "C" void *__wrap_calloc(std::size_t count, std::size_t size)
{
    if (!g_ledger.counting)
        return __real_calloc(count, size);
    ++g_ledger.calls;
    const std::string point =
        std::string(g_ledger.step) + " #" + std::to_string(++g_ledger.perStep[g_ledger.step]);
    g_ledger.points.push_back(point);
    if (g_ledger.calls == g_ledger.failAt) {
        g_ledger.failedIn = point;
        return nullptr;
    }
    void *pointer = __real_calloc(count, size);
    g_ledger.live.insert(pointer);
    return pointer;
}

extern "C" void __wrap_free(void *pointer)
{
    if (pointer != nullptr)
        g_ledger.live.erase(pointer);
    __real_free(pointer);
}

namespace {

// The routine table of the linked-in module, as a host would take it.
PdfiModule linked_module()
{
    PdfiModule module;
    pdfi_module_bind(&module, &VwGetRtns, pdfi_id_name);
    return module;
}

bool holds_no_buffer(const PdfiProc *proc)
{
    return proc->sampleLine == nullptr && proc->outputLine == nullptr && proc->maskRow == nullptr &&
           proc->maskData == nullptr && proc->sampleLineSize == 0 && proc->outputLineSize == 0 &&
           proc->maskRowSize == 0 && proc->maskDataSize == 0;
}

enum class Step { Section, Read, Tell, Save, Restore, Seek, Allocate, Close };

const char *step_name(Step step)
{
    switch (step) {
    case Step::Section: return "VwStreamSection";
    case Step::Read: return "VwStreamRead";
    case Step::Tell: return "VwStreamTell";
    case Step::Save: return "VwGetData";
    case Step::Restore: return "VwSetData";
    case Step::Seek: return "VwStreamSeek";
    case Step::Allocate: return "AllocateBuffers";
    case Step::Close: return "VwStreamClose";
    }
    return "?";
}

// Save a position, read on, come back and read again, obtain the buffers
// again through the exported step, start a second section without a
// close, read it, close twice.
const std::vector<Step> kSession = {Step::Section, Step::Read, Step::Tell,     Step::Save,
                                    Step::Read,    Step::Restore, Step::Seek,  Step::Read,
                                    Step::Allocate, Step::Read, Step::Section, Step::Read,
                                    Step::Close,   Step::Close};

struct Scenario {
    const char *name;
    ImageDictInfo info;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> lookup;
    ColorSpaceInfo base;
};

ImageDictInfo decoded(ImageDictInfo info)
{
    info.hasDecode = 1;
    for (int k = 0; k < 4; ++k) {
        info.decode[2 * k] = 1.0;
        info.decode[2 * k + 1] = 0.0;
    }
    return info;
}

ImageDictInfo image_mask(ImageDictInfo info)
{
    info.imageMask = 1;
    return info;
}

ImageDictInfo colour_key(ImageDictInfo info)
{
    info.maskKind = MaskKindColorKey;
    info.keyColor = 0x102030;
    return info;
}

ImageDictInfo calibrated(uint32_t family, uint16_t components)
{
    ImageDictInfo info = make_image_info(family, 8, components, 3, 2);
    info.colorSpace.u.calibration = calibration(0.9505, 1.0, 1.089);
    info.colorSpace.u.calibration.gamma[0] = 2.2;
    return info;
}

ImageDictInfo icc(int16_t components)
{
    ImageDictInfo info = make_image_info(FamilyICCBased, 8, static_cast<uint16_t>(components), 3, 2);
    info.colorSpace.u.iccComponents = components;
    return info;
}

// Every family, every mask kind, stencils, Decode at 1 and 8 bits, a
// palette, converted families at other depths and zero-sized lines.
std::vector<Scenario> scenarios()
{
    const std::vector<uint8_t> mask = {0xF0, 0x0F, 0xAA};
    std::vector<Scenario> list = {
        {"gray", make_image_info(FamilyDeviceGray, 8, 1, 3, 2), {}, {}, {}},
        {"gray decoded", decoded(make_image_info(FamilyDeviceGray, 8, 1, 3, 2)), {}, {}, {}},
        {"1-bit gray decoded", decoded(make_image_info(FamilyDeviceGray, 1, 1, 9, 2)), {}, {}, {}},
        {"rgb colour key", colour_key(make_image_info(FamilyDeviceRGB, 8, 3, 3, 2)), {}, {}, {}},
        {"rgb explicit mask", with_explicit_mask(make_image_info(FamilyDeviceRGB, 8, 3, 3, 2), 1, 1, 8, 3),
         mask, {}, {}},
        {"cmyk", make_image_info(FamilyDeviceCMYK, 8, 4, 3, 2), {}, {}, {}},
        {"4-bit cmyk", make_image_info(FamilyDeviceCMYK, 4, 4, 3, 2), {}, {}, {}},
        {"lab", calibrated(FamilyLab, 3), {}, {}, {}},
        {"calrgb", calibrated(FamilyCalRGB, 3), {}, {}, {}},
        {"16-bit calgray", calibrated(FamilyCalGray, 1), {}, {}, {}},
        {"icc 4", icc(4), {}, {}, {}},
        {"icc 2", icc(2), {}, {}, {}},
        {"stencil", image_mask(make_image_info(FamilyDeviceGray, 1, 1, 10, 2)), {}, {}, {}},
        {"stencil with mask", with_explicit_mask(image_mask(make_image_info(FamilyDeviceGray, 1, 1, 10, 2)),
                                                 8, 1, 2, 1),
         mask, {}, {}},
        {"other family", make_image_info(FamilyOther, 8, 2, 3, 2), {}, {}, {}},
        {"width 0", make_image_info(FamilyDeviceRGB, 8, 3, 0, 2), {}, {}, {}},
        {"refused indexed", make_image_info(FamilyIndexed, 8, 1, 3, 2), {}, {}, {}},
        {"indexed rgb", make_image_info(FamilyIndexed, 2, 1, 5, 2), {}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2},
         color_space(FamilyDeviceRGB)},
        {"indexed cmyk masked", with_explicit_mask(make_image_info(FamilyIndexed, 1, 1, 5, 2), 1, 1, 5, 2),
         mask, {0, 0, 0, 0, 255, 0, 0, 0}, color_space(FamilyDeviceCMYK)},
    };
    list[9].info.bitsPerComponent = 16; // 16-bit CalGray
    return list;
}

struct RunResult {
    bool allocated = false;
    std::vector<int32_t> results;
    std::vector<std::vector<uint8_t>> lines;
    std::vector<std::vector<uint8_t>> linesAfterReopen;
    int32_t reopenedSection = 0;
    std::string failedIn;
    std::vector<std::string> points;
    std::size_t leaked = 0;
};

std::vector<uint8_t> sample_data(const ImageDictInfo &info)
{
    // Enough distinct bytes for every line the scenario reads.
    std::vector<uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37u + info.width);
    return bytes;
}

class Session {
public:
    explicit Session(const Scenario &scenario) : scenario_(scenario)
    {
        ImageDictInfo info = scenario.info;
        if (info.colorSpace.family == FamilyIndexed && !scenario.lookup.empty()) {
            base_ = std::make_unique<HostRecord<ColorSpaceInfo>>(scenario.base);
            lookup_ = GuardedBuffer(scenario.lookup.data(), scenario.lookup.size());
            info.colorSpace.u.indexed.paletteCount = 4;
            PdfiSetIndexedBase(&info.colorSpace, base_->get());
            PdfiSetIndexedLookup(&info.colorSpace, lookup_.data());
        }
        record_ = record_bytes(info);
    }

    RunResult run(unsigned failAt)
    {
        RunResult result;
        g_ledger = AllocationLedger{};
        g_ledger.counting = true;
        g_ledger.failAt = failAt;
        g_ledger.step = "VwAllocProc";
        PdfiProc *proc = VwAllocProc();
        result.allocated = proc != nullptr;
        if (proc != nullptr) {
            TestHost host;
            host.attach(linked_module(), proc);
            drive(proc, host, &result);
            result.lines = host.lines();
            g_ledger.step = "VwFreeProc";
            VwFreeProc(proc);
        }
        g_ledger.counting = false;
        result.failedIn = g_ledger.failedIn;
        result.points = g_ledger.points;
        result.leaked = g_ledger.live.size();
        return result;
    }

    // Open, a section, a read, and the record freed with the stream still
    // open: how many allocations were left behind.
    std::size_t leaked_without_close()
    {
        g_ledger = AllocationLedger{};
        g_ledger.counting = true;
        PdfiProc *proc = VwAllocProc();
        EXPECT_NE(proc, nullptr);
        if (proc != nullptr) {
            TestHost host;
            host.attach(linked_module(), proc);
            uint8_t fileInfo[16] = {};
            EXPECT_EQ(VwStreamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc), 0);
            serve(host);
            VwStreamSection(host.stream(), proc);
            VwStreamRead(host.stream(), proc);
            VwFreeProc(proc);
        }
        g_ledger.counting = false;
        return g_ledger.live.size();
    }

private:
    void serve(TestHost &host)
    {
        host.imageInfo = record_;
        host.maskData = scenario_.mask;
        host.sampleData = sample_data(scenario_.info);
        host.samplePosition = 0;
        host.maskRowBytes = 0;
        // One line per read: a zero-width image's reads never run out.
        host.defaultBreak = 1;
    }

    void drive(PdfiProc *proc, TestHost &host, RunResult *result)
    {
        uint8_t fileInfo[16] = {};
        g_ledger.step = "VwStreamOpen";
        ASSERT_EQ(VwStreamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc), 0);
        serve(host);
        uint8_t saved[sizeof(PositionData)] = {};
        for (Step step : kSession) {
            g_ledger.step = step_name(step);
            g_ledger.perStep.clear();
            const std::size_t callsBefore = host.calls.size();
            const bool failedBefore = !g_ledger.failedIn.empty();
            int32_t r = 0;
            switch (step) {
            case Step::Section: r = VwStreamSection(host.stream(), proc); break;
            case Step::Read: r = VwStreamRead(host.stream(), proc); break;
            case Step::Tell: r = VwStreamTell(host.stream(), proc); break;
            case Step::Save: VwGetData(saved, proc); break;
            case Step::Restore: VwSetData(saved, proc); break;
            case Step::Seek: r = VwStreamSeek(host.stream(), proc); break;
            case Step::Allocate: r = AllocateBuffers(proc); break;
            case Step::Close: r = VwStreamClose(host.stream(), proc); break;
            }
            result->results.push_back(r);
            if (!failedBefore && !g_ledger.failedIn.empty()) {
                // The allocation that failed was in this call: only the
                // buffers take memory.  The section start reports -6 holding
                // nothing, having told the host nothing (only the record was
                // read); the step itself reports 13.
                const bool section = step == Step::Section;
                EXPECT_TRUE(section || step == Step::Allocate) << g_ledger.failedIn;
                EXPECT_EQ(r, section ? int32_t{PdfiNoMemory} : int32_t{PdfiStepNoMemory}) << g_ledger.failedIn;
                EXPECT_TRUE(holds_no_buffer(proc)) << g_ledger.failedIn;
                EXPECT_EQ(host.calls.size(), callsBefore + (section ? 1u : 0u))
                    << g_ledger.failedIn << "\n" << host.describe();
            }
        }
        EXPECT_TRUE(holds_no_buffer(proc));
        if (g_ledger.failedIn.empty())
            return;
        // The stream serves a new section after a new open.
        const unsigned failAt = g_ledger.failAt;
        g_ledger.failAt = 0;
        result->linesAfterReopen = open_section_read(proc, host, &result->reopenedSection);
        g_ledger.failAt = failAt;
    }

public:
    // A whole session of one section and one read, undisturbed: what a new
    // open after a failure must give again.
    RunResult first_section()
    {
        RunResult result;
        PdfiProc *proc = VwAllocProc();
        TestHost host;
        host.attach(linked_module(), proc);
        result.lines = open_section_read(proc, host, &result.reopenedSection);
        VwFreeProc(proc);
        return result;
    }

private:
    std::vector<std::vector<uint8_t>> open_section_read(PdfiProc *proc, TestHost &host, int32_t *section)
    {
        uint8_t fileInfo[16] = {};
        g_ledger.step = "VwStreamOpen";
        EXPECT_EQ(VwStreamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc), 0);
        serve(host);
        host.clearCalls();
        g_ledger.step = "VwStreamSection";
        *section = VwStreamSection(host.stream(), proc);
        g_ledger.step = "VwStreamRead";
        VwStreamRead(host.stream(), proc);
        g_ledger.step = "VwStreamClose";
        EXPECT_EQ(VwStreamClose(host.stream(), proc), 0);
        EXPECT_TRUE(holds_no_buffer(proc));
        return host.lines();
    }

    const Scenario &scenario_;
    std::vector<uint8_t> record_;
    std::unique_ptr<HostRecord<ColorSpaceInfo>> base_;
    GuardedBuffer lookup_;
};

TEST(AllocationSweep, EveryAllocationOfEveryPathFailsCleanly)
{
    std::set<std::string> points;
    unsigned runs = 0;
    for (const Scenario &scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Session session(scenario);
        const RunResult baseline = session.run(0);
        ASSERT_TRUE(baseline.allocated);
        EXPECT_EQ(baseline.leaked, 0u);
        points.insert(baseline.points.begin(), baseline.points.end());
        const RunResult fresh = session.first_section();
        for (unsigned n = 1; n <= baseline.points.size() + 1; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const RunResult run = session.run(n);
            ++runs;
            EXPECT_EQ(run.leaked, 0u);
            if (n > baseline.points.size()) {
                // No allocation is left to fail: the run is the baseline.
                EXPECT_TRUE(run.failedIn.empty());
                EXPECT_EQ(run.results, baseline.results);
                EXPECT_EQ(run.lines, baseline.lines);
                continue;
            }
            EXPECT_EQ(run.failedIn, baseline.points[n - 1]);
            if (!run.allocated)
                continue; // VwAllocProc answered null: nothing else to do
            EXPECT_EQ(run.reopenedSection, fresh.reopenedSection);
            EXPECT_EQ(run.linesAfterReopen, fresh.lines);
        }
    }
    // Only the record and the section buffers take memory; reading, saving
    // and restoring positions, seeking and closing take none.
    for (const std::string &point : points) {
        const bool allocating_step = point.rfind("VwAllocProc", 0) == 0 ||
                                     point.rfind("VwStreamSection", 0) == 0 ||
                                     point.rfind("AllocateBuffers", 0) == 0;
        EXPECT_TRUE(allocating_step) << point;
    }
    std::string list;
    for (const std::string &point : points)
        list += (list.empty() ? "" : ", ") + point;
    std::printf("allocation points exercised: %zu (%s), over %u failing runs of %zu scenarios\n",
                points.size(), list.c_str(), runs, scenarios().size());
}

TEST(AllocationSweep, FreeingTheRecordWithoutACloseLeavesNothing)
{
    std::vector<Scenario> list = scenarios();
    // Large enough for the section to hold the CalRGB tables too.
    ImageDictInfo tabled = calibrated(FamilyCalRGB, 3);
    tabled.width = 40;
    tabled.height = 30;
    list.push_back({"calrgb with tables", tabled, {}, {}, {}});
    for (const Scenario &scenario : list) {
        Session session(scenario);
        EXPECT_EQ(session.leaked_without_close(), 0u) << scenario.name;
    }
}

} // namespace
