// Host-owned records for tests: a copy of a record in guarded memory at an
// odd address, so that a module reading past it faults and a module loading
// its doubles or pointers as aligned values is caught by the sanitizers.
#ifndef PDFI_TESTS_HOST_RECORDS_H
#define PDFI_TESTS_HOST_RECORDS_H

#include <cstring>

#include "guarded_memory.h"
#include "pdfi.h"

template <typename Record> class HostRecord {
public:
    explicit HostRecord(const Record &value) : buffer_(sizeof(Record) + 1)
    {
        std::memcpy(buffer_.data() + 1, &value, sizeof value);
    }
    Record *get() const { return reinterpret_cast<Record *>(buffer_.data() + 1); }
    Record value() const
    {
        Record r;
        std::memcpy(&r, buffer_.data() + 1, sizeof r);
        return r;
    }

private:
    GuardedBuffer buffer_;
};

inline CalibrationInfo calibration(double wx, double wy, double wz)
{
    CalibrationInfo c;
    std::memset(&c, 0, sizeof c);
    c.whitePoint[0] = wx;
    c.whitePoint[1] = wy;
    c.whitePoint[2] = wz;
    return c;
}

inline ColorSpaceInfo color_space(uint32_t family)
{
    ColorSpaceInfo s;
    std::memset(&s, 0, sizeof s);
    s.family = family;
    return s;
}

#endif
