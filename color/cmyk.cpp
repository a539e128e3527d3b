// DeviceCMYK to RGB in integers on the scale 0..max.
#include "color/byte_from_value.h"
#include "pdfi_steps.h"

// Bytes above max are not limited: they wrap, as stored output relies on.
extern "C" PDFI_API int32_t CMYK2RGB(const uint8_t *in, uint8_t *out, int32_t max, PdfiProc *proc)
{
    (void)proc;
    if (in == nullptr || out == nullptr)
        return PdfiStepBadArgument;
    const int32_t m = static_cast<int32_t>(component_max(max));
    if (m == 0) {
        // No scale to divide by: black.
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    const int32_t k = in[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t q = in[i] * (m - k) / m; // truncates toward zero
        const uint8_t t = static_cast<uint8_t>(static_cast<uint32_t>(k + q) & 0xFFu);
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(m - t) & 0xFFu);
    }
    return 0;
}
