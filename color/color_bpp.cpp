// Colour components a colour-space record describes.
#include <cstring>

#include "color/families.h"
#include "pdfi_steps.h"

namespace {

// Indexed records followed, the first included: a chain that loops back on
// itself ends here.
constexpr int kMaxIndexedDepth = 32;

} // namespace

// The second argument is only handed on to the nested query; the loop
// below stands for that nesting.
extern "C" PDFI_API int16_t GetColorBPP(const ColorSpaceInfo *space, void *handOn)
{
    (void)handOn;
    const auto *bytes = reinterpret_cast<const unsigned char *>(space);
    for (int indexed = 0; bytes != nullptr;) {
        // Host records may sit at any alignment.
        uint32_t family;
        std::memcpy(&family, bytes + offsetof(ColorSpaceInfo, family), sizeof family);
        switch (family) {
        case FamilyICCBased: {
            // The record gives its own count, whatever it is.
            int16_t count;
            std::memcpy(&count, bytes + offsetof(ColorSpaceInfo, u.iccComponents), sizeof count);
            return count;
        }
        case FamilyIndexed: {
            // Counted as its base.
            if (++indexed > kMaxIndexedDepth)
                return 0;
            const ColorSpaceInfo *base = PdfiGetIndexedBase(reinterpret_cast<const ColorSpaceInfo *>(bytes));
            bytes = reinterpret_cast<const unsigned char *>(base);
            break;
        }
        default:
            return color_family(family).components;
        }
    }
    return 0;
}
