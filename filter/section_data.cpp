// The section facts: output type, transparency, bits per pixel and the
// byte counts that size the buffers and the host's reads.
#include <cstring>

#include "color/families.h"
#include "filter/pdfi_proc.h"
#include "filter/sizes.h"
#include "pdfi_steps.h"

namespace {

// An ICCBased space with a device-sized profile is served as that device
// family from here on, by every later step of the section.
void rewrite_icc_family(ColorSpaceInfo *space)
{
    if (space->family == FamilyICCBased)
        space->family = icc_served_family(space->u.iccComponents);
}

// The Indexed spaces the section cannot serve: no base, a refused base,
// and no lookup (which would announce an Indexed header with no palette).
int32_t indexed_refusal(const ColorSpaceInfo *space)
{
    const ColorSpaceInfo *base = PdfiGetIndexedBase(space);
    if (base == nullptr)
        return PdfiStepNoRecord;
    // The base record is host memory, at any alignment.
    uint32_t baseFamily;
    std::memcpy(&baseFamily, reinterpret_cast<const unsigned char *>(base) +
                                 offsetof(ColorSpaceInfo, family), sizeof baseFamily);
    if (baseFamily == FamilyRefusedBase)
        return PdfiFailed;
    if (PdfiGetIndexedLookup(space) == nullptr)
        return PdfiStepNoRecord;
    return PdfiStepOk;
}

void set_output_type(uint32_t code, uint16_t bitsPerComponent, SectionData *s)
{
    const ColorFamily &family = color_family(code);
    if (family.flags != 0)
        s->imageFlags = bitsPerComponent == 1 ? family.flags1Bit : family.flags;
    // Kept to 16 bits, as the section holds it.
    s->bitsPerPixel = family.bitsPerPixel != 0
                          ? family.bitsPerPixel
                          : static_cast<uint16_t>(family.perComponent * uint32_t{bitsPerComponent});
}

// The bit and byte counts of one section, each checked against 2^32.
struct SectionCounts {
    uint32_t sampleBits;
    uint32_t outputBits;
    uint32_t maskRowBits;
    uint32_t maskBytes;
};

bool section_counts(const ImageDictInfo &info, uint16_t bitsPerPixel, SectionCounts *c)
{
    // An Indexed line holds one index per pixel, whatever components says.
    const uint64_t sampleDepth = info.colorSpace.family == FamilyIndexed
                                     ? uint64_t{info.bitsPerComponent}
                                     : uint64_t{info.bitsPerComponent} * info.components;
    if (!size_product(sampleDepth, info.width, &c->sampleBits) ||
        !size_product(bitsPerPixel, info.width, &c->outputBits))
        return false;
    c->maskRowBits = 0;
    c->maskBytes = 0;
    if (info.maskKind != MaskKindExplicit)
        return true;
    const uint64_t maskDepth = uint64_t{info.maskBitsPerComponent} * info.maskComponents;
    return size_product(maskDepth, info.maskWidth, &c->maskRowBits) &&
           size_product(byte_count_of_bits(c->maskRowBits), info.maskHeight, &c->maskBytes);
}

void set_transparency(const ImageDictInfo &info, SectionData *s)
{
    const bool indexed = info.colorSpace.family == FamilyIndexed;
    if (info.maskKind == MaskKindExplicit) {
        s->transparency = TransparencyMask;
    } else if (info.maskKind == MaskKindColorKey) {
        s->transparency = indexed ? TransparencyIndexedKey : TransparencyColorKey;
        if (!indexed)
            s->keyColor = info.keyColor;
    } else if (indexed && info.imageMask != 0) {
        s->imageFlags = BitmapFlagGray1;
        s->transparency = TransparencyIndexedStencil;
        s->indexMaskFlag = 1;
    } else {
        s->transparency = TransparencyNone;
    }
}

} // namespace

extern "C" PDFI_API int32_t FormSectionData(PdfiProc *proc)
{
    if (proc == nullptr)
        return PdfiStepBadArgument;
    ImageDictInfo &info = proc->info;
    SectionData &s = proc->section;

    s.bitsPerPixel = info.bitsPerComponent;
    rewrite_icc_family(&info.colorSpace);
    const uint32_t family = info.colorSpace.family;
    if (family == FamilyIndexed) {
        const int32_t refused = indexed_refusal(&info.colorSpace);
        if (refused != PdfiStepOk)
            return refused;
    }
    set_output_type(family, info.bitsPerComponent, &s);

    // Counts that would wrap describe more data than any buffer sized by
    // them could hold: such a record is refused before any count is set.
    SectionCounts counts;
    if (!section_counts(info, s.bitsPerPixel, &counts))
        return PdfiStepBadArgument;

    s.sampleLineBytes = byte_count_of_bits(counts.sampleBits);
    s.outputLineBytes = byte_count_of_bits(counts.outputBits);
    if (info.maskKind == MaskKindExplicit) {
        s.maskRowBytes = byte_count_of_bits(counts.maskRowBits);
        s.maskBytes = counts.maskBytes;
    }
    set_transparency(info, &s);
    s.spare1 = 0;
    s.spare2 = 0;
    return PdfiStepOk;
}
