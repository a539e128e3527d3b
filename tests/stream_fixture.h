// A stream opened on the test host, with helpers to start a section from a
// record and to read the host's log as short call lines.
#ifndef PDFI_TESTS_STREAM_FIXTURE_H
#define PDFI_TESTS_STREAM_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "guarded_memory.h"
#include "host_records.h"
#include "module_fixture.h"

using Lines = std::vector<std::vector<uint8_t>>;

// One line per call: "read 4099 10", "seek 20481 0", or an output routine
// id with its word arguments ("5 8 0", "28 -56 0 127").
inline std::vector<std::string> call_lines(const TestHost &host)
{
    std::vector<std::string> lines;
    for (const HostCall &call : host.calls) {
        std::string line;
        switch (call.kind) {
        case CallKind::Read: line = "read"; break;
        case CallKind::Seek: line = "seek"; break;
        case CallKind::Control: line = "control"; break;
        case CallKind::Tell: line = "tell"; break;
        case CallKind::Output: line = std::to_string(call.id); break;
        }
        for (uint32_t arg : call.args)
            line += ' ' + (call.id == SoRtnPaletteEntryId ? std::to_string(static_cast<int32_t>(arg))
                                                          : std::to_string(arg));
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<uint8_t> bytes_of(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

class StreamTest : public ModuleTest {
protected:
    // Opens the stream, serves `info` as the record and starts the section;
    // the log then holds the section's calls only.
    int32_t section(const ImageDictInfo &info)
    {
        // The open empties the buffer members without releasing them: a
        // section before it is closed first, as a host does.
        close();
        EXPECT_EQ(open(), 0);
        host.imageInfo = record_bytes(info);
        host.clearCalls();
        return module.streamSection(host.stream(), proc);
    }

    // A section that must start; the log is cleared behind it.
    void start(const ImageDictInfo &info)
    {
        ASSERT_EQ(section(info), 0) << host.describe();
        host.clearCalls();
    }

    int32_t read() { return module.streamRead(host.stream(), proc); }
    int32_t close() { return module.streamClose(host.stream(), proc); }

    bool holds_no_buffer() const
    {
        return proc->sampleLine == nullptr && proc->outputLine == nullptr &&
               proc->maskRow == nullptr && proc->maskData == nullptr;
    }

    // An Indexed record whose base and lookup sit in guarded host memory,
    // so a read past either faults.
    ImageDictInfo indexed_info(uint16_t bitsPerComponent, uint32_t width, uint32_t height,
                               const ColorSpaceInfo &baseRecord, uint16_t paletteCount,
                               const std::vector<uint8_t> &lookupBytes)
    {
        ImageDictInfo info = make_image_info(FamilyIndexed, bitsPerComponent, 1, width, height);
        base = GuardedBuffer(&baseRecord, sizeof baseRecord);
        lookup = GuardedBuffer(lookupBytes.data(), lookupBytes.size());
        PdfiSetIndexedBase(&info.colorSpace, reinterpret_cast<ColorSpaceInfo *>(base.data()));
        PdfiSetIndexedLookup(&info.colorSpace, lookup.data());
        info.colorSpace.u.indexed.paletteCount = paletteCount;
        return info;
    }

    uint32_t base_family() const
    {
        uint32_t family;
        std::memcpy(&family, base.data() + offsetof(ColorSpaceInfo, family), sizeof family);
        return family;
    }

    GuardedBuffer base;
    GuardedBuffer lookup;
};


// A calibrated colour space with a D65 white point: Lab with the range
// -100..100, CalRGB and CalGray with sRGB-like primaries and gammas.
inline ColorSpaceInfo calibrated_space(uint32_t family)
{
    ColorSpaceInfo space = color_space(family);
    CalibrationInfo &cal = space.u.calibration;
    cal.whitePoint[0] = 0.9505;
    cal.whitePoint[1] = 1.0;
    cal.whitePoint[2] = 1.089;
    if (family == FamilyLab) {
        PdfiSetLabRange(&cal, -100, 100, -100, 100);
    } else {
        cal.gamma[0] = family == FamilyCalGray ? 1.0 : 2.2;
        cal.gamma[1] = 1.8;
        cal.gamma[2] = 1.0;
        const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
        std::memcpy(cal.matrix, matrix, sizeof matrix);
    }
    return space;
}

#endif
