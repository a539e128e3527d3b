// Allocation failure at every buffer the module obtains.  The module's
// objects are linked in and calloc is wrapped (-Wl,--wrap=calloc), so the
// test can make the Nth allocation of a call fail.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "simd/dispatch.h"
#include "filter/pdfi_proc.h"
#include "pdfi_steps.h"
#include "test_host.h"

extern "C" void *__real_calloc(std::size_t count, std::size_t size);

namespace {

// Test-side switch for the wrapped allocator: while armed, allocation
// number failAt (counted from 1) returns nothing.
struct AllocationFault {
    bool armed = false;
    unsigned failAt = 0;
    unsigned calls = 0;
};
AllocationFault g_fault;

} // namespace

extern "C" void *__wrap_calloc(std::size_t count, std::size_t size)
{
    if (g_fault.armed && ++g_fault.calls == g_fault.failAt)
        return nullptr;
    return __real_calloc(count, size);
}

namespace {

// The routines a host would take from the loaded module's table, here the
// linked-in ones.
PdfiModule linked_module()
{
    PdfiModule module;
    module.localUp = &VwLocalUp;
    module.setSoRtn = &VwSetSoRtn;
    module.setUser = &VwSetUser;
    return module;
}

class StreamAllocFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        host.attach(linked_module(), proc);
    }

    void TearDown() override
    {
        g_fault = AllocationFault{};
        VwStreamClose(host.stream(), proc);
        VwFreeProc(proc);
    }

    void open()
    {
        uint8_t fileInfo[16] = {};
        ASSERT_EQ(VwStreamOpen(host.stream(), PdfiFileTypeId, 0, fileInfo, proc), 0);
        host.clearCalls();
    }

    // Runs `call` with allocation number failAt failing; returns its result.
    template <typename Call> int32_t failing(unsigned failAt, Call call)
    {
        g_fault = AllocationFault{true, failAt, 0};
        const int32_t result = call();
        g_fault.armed = false;
        return result;
    }

    int32_t section() { return VwStreamSection(host.stream(), proc); }

    bool holds_no_buffer() const
    {
        return proc->sampleLine == nullptr && proc->outputLine == nullptr &&
               proc->maskRow == nullptr && proc->maskData == nullptr && proc->sampleLineSize == 0 &&
               proc->outputLineSize == 0 && proc->maskRowSize == 0 && proc->maskDataSize == 0;
    }

    // A 4 x 2 gray image with a 1-bit explicit mask: four buffers.
    static ImageDictInfo masked_image()
    {
        ImageDictInfo info = with_explicit_mask(make_image_info(FamilyDeviceGray, 8, 1, 4, 2), 1, 1, 8, 2);
        info.hasDecode = 1;
        info.decode[0] = 1.0;
        info.decode[1] = 0.0;
        return info;
    }

    void serve(const ImageDictInfo &info)
    {
        host.imageInfo = record_bytes(info);
        host.maskData = {0xF0, 0x0F};
        host.maskRowBytes = 1;
        host.sampleData = {0, 255, 0, 255, 255, 255, 0, 0};
        host.samplePosition = 0;
    }

    PdfiProc *proc = nullptr;
    TestHost host;
};

TEST_F(StreamAllocFailureTest, EachOfTheFourBuffers)
{
    const char *buffers[] = {"sample line", "output line", "mask row", "mask data"};
    for (unsigned n = 1; n <= 4; ++n) {
        SCOPED_TRACE(buffers[n - 1]);
        open();
        serve(masked_image());
        EXPECT_EQ(failing(n, [&] { return section(); }), -6);
        EXPECT_EQ(g_fault.calls, n); // nothing is asked for after the failure
        EXPECT_TRUE(holds_no_buffer());
        // Nothing announced, nothing rewound, the mask not asked for.
        ASSERT_EQ(host.calls.size(), 1u) << host.describe();
        EXPECT_EQ(host.calls[0].kind, CallKind::Read);
        EXPECT_EQ(VwStreamRead(host.stream(), proc), -2);
        EXPECT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(VwStreamClose(host.stream(), proc), 0);
        EXPECT_TRUE(holds_no_buffer());

        // The stream serves a new section after a new open.
        open();
        serve(masked_image());
        ASSERT_EQ(section(), 0) << host.describe();
        EXPECT_EQ(VwStreamRead(host.stream(), proc), 0);
        EXPECT_EQ(host.lines(), (std::vector<std::vector<uint8_t>>{{255, 0, 255, 0}, {0, 0, 255, 255}}));
        EXPECT_EQ(VwStreamClose(host.stream(), proc), 0);
    }
}

TEST_F(StreamAllocFailureTest, WithoutAMaskTwoBuffersOnly)
{
    ImageDictInfo info = make_image_info(FamilyDeviceRGB, 8, 3, 2, 1);
    for (unsigned n = 1; n <= 2; ++n) {
        open();
        serve(info);
        EXPECT_EQ(failing(n, [&] { return section(); }), -6) << n;
        EXPECT_TRUE(holds_no_buffer());
    }
    open();
    serve(info);
    EXPECT_EQ(failing(3, [&] { return section(); }), 0);
    EXPECT_EQ(g_fault.calls, 2u);
}

TEST_F(StreamAllocFailureTest, SecondSectionFailingHoldsNothing)
{
    open();
    serve(masked_image());
    ASSERT_EQ(section(), 0);
    serve(masked_image());
    EXPECT_EQ(failing(3, [&] { return section(); }), -6);
    EXPECT_TRUE(holds_no_buffer());
}

TEST_F(StreamAllocFailureTest, LinesObtainNoMemory)
{
    // The Decode step works in place: reading with every allocation failing
    // still delivers every line.
    open();
    serve(masked_image());
    ASSERT_EQ(section(), 0);
    EXPECT_EQ(failing(1, [&] { return VwStreamRead(host.stream(), proc); }), 0);
    EXPECT_EQ(g_fault.calls, 0u);
    EXPECT_EQ(host.lines().size(), 2u);
    EXPECT_EQ(failing(1, [&] { return FormScanLineData(proc); }), 0);
    EXPECT_EQ(g_fault.calls, 0u);
}

TEST_F(StreamAllocFailureTest, FastPathTablesThatCannotBeObtainedLeaveThePlainPath)
{
    // The CIE tables come third, after the two line buffers; without them
    // the section still starts and its lines are the per-pixel path's.
    ImageDictInfo lab = make_image_info(FamilyLab, 8, 3, 300, 220); // past the Lab tables' threshold
    PdfiSetLabRange(&lab.colorSpace.u.calibration, -100, 100, -100, 100);
    lab.colorSpace.u.calibration.whitePoint[0] = 0.9505;
    lab.colorSpace.u.calibration.whitePoint[1] = 1.0;
    lab.colorSpace.u.calibration.whitePoint[2] = 1.089;
    ImageDictInfo calRgb = make_image_info(FamilyCalRGB, 8, 3, 40, 30);
    calRgb.colorSpace.u.calibration = lab.colorSpace.u.calibration;
    calRgb.colorSpace.u.calibration.gamma[0] = 2.2;
    calRgb.colorSpace.u.calibration.matrix[0] = 1.0;
    for (const ImageDictInfo &info : {lab, calRgb}) {
        std::vector<uint8_t> samples(std::size_t{info.width} * info.height * 3);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        auto lines = [&](uint32_t ceiling, unsigned failAt, LineConvert expected) {
            proc->dispatchCeiling = ceiling;
            open();
            host.imageInfo = record_bytes(info);
            host.sampleData = samples;
            host.samplePosition = 0;
            EXPECT_EQ(failing(failAt, [&] { return section(); }), 0);
            EXPECT_EQ(proc->plan.convert, expected);
            host.clearCalls();
            EXPECT_EQ(VwStreamRead(host.stream(), proc), 0);
            VwStreamClose(host.stream(), proc);
            return host.lines();
        };
        const LineConvert tabled = info.colorSpace.family == FamilyLab ? LineConvert::Lab : LineConvert::CalRgb;
        const auto want = lines(kDispatchReference, 0, LineConvert::Reference);
        EXPECT_EQ(want.size(), info.height);
        EXPECT_TRUE(lines(kDispatchBest, 3, LineConvert::Reference) == want);
        EXPECT_TRUE(lines(kDispatchBest, 0, tabled) == want);
    }
}

TEST_F(StreamAllocFailureTest, RecordAllocationFailure)
{
    EXPECT_EQ(failing(1, [] { return VwAllocProc() == nullptr ? 1 : 0; }), 1);
}

} // namespace
