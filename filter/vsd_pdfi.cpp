// The module's face toward the host: routine table, module information,
// the state record, routine registration, the copied blocks and the open.
#include <cstring>

#include "memory.h"
#include "output_routines.h"
#include "pdfi_proc.h"
#include "pdfi_steps.h"

// One file-type entry: the id (u16), the byte 4, and the NUL-terminated name.
extern "C" PDFI_API const uint8_t pdfi_id_name[44] = {
    PdfiFileTypeId & 0xFF, PdfiFileTypeId >> 8, 4, 'P', 'D', 'F', 'I', 0,
};

namespace {

// The array sizes include the terminating NUL, and VwGetInfo copies whole arrays, so the host's
// buffer must take 12 bytes for the date and 9 for the time.
constexpr char kBuildDate[] = "Apr 25 2003";
constexpr char kBuildTime[] = "03:12:29";
constexpr uint16_t kFileTypeCount = 1; // the entries of pdfi_id_name

// Items whose meaning is the host's: only their values are fixed.
constexpr uint16_t kInfoFixed4 = 400;
constexpr uint16_t kInfoFixed5 = 440;
constexpr uint16_t kInfoFixed10 = 0;
constexpr uint32_t kInfoFixed12 = 0x12345678u;
constexpr uint32_t kInfoFixed13 = 0;

// Copying bytes lets dest sit at any alignment. Exactly two bytes change, so a host that passes a
// wider variable keeps its old upper bytes.
void put_u16(void *dest, uint16_t value)
{
    std::memcpy(dest, &value, sizeof value);
}

void put_u32(void *dest, uint32_t value)
{
    std::memcpy(dest, &value, sizeof value);
}

// The table is untyped: whoever calls through a slot must cast back to the routine's exact
// signature.
template <typename Fn> void *as_slot(Fn fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

extern "C" {

// VwSetSoRtn stores this in place of a null routine, so a slot set through it stays callable.
PDFI_API int32_t SODummy(void)
{
    return 0;
}

PDFI_API void **VwGetRtns(void **table, uint32_t version)
{
    // Only the low 16 bits count: 0x00010005 is treated as version 5.
    const uint32_t v = version & 0xFFFFu;
    table[VwSlotStreamOpen] = as_slot(&VwStreamOpen);
    table[VwSlotStreamSection] = as_slot(&VwStreamSection);
    table[VwSlotStreamRead] = as_slot(&VwStreamRead);
    table[VwSlotStreamTell] = as_slot(&VwStreamTell);
    table[VwSlotStreamSeek] = as_slot(&VwStreamSeek);
    table[VwSlotGetInfo] = as_slot(&VwGetInfo);
    table[VwSlotGetData] = as_slot(&VwGetData);
    table[VwSlotSetData] = as_slot(&VwSetData);
    table[VwSlotLocalUp] = as_slot(&VwLocalUp);
    table[VwSlotLocalDown] = as_slot(&VwLocalDown);
    table[VwSlotAllocProc] = as_slot(&VwAllocProc);
    table[VwSlotFreeProc] = as_slot(&VwFreeProc);
    table[VwSlotSetUser] = as_slot(&VwSetUser);
    table[VwSlotSetSoRtn] = as_slot(&VwSetSoRtn);
    table[VwSlotStreamClose] = as_slot(&VwStreamClose);
    table[VwSlotGetSectionData] = as_slot(&VwGetSectionData);
    table[VwSlotSetSectionData] = as_slot(&VwSetSectionData);
    table[VwSlotStreamReadRecord] = as_slot(&VwStreamReadRecord);
    // The comparisons are strict: a host at exactly the threshold version does not get the slot,
    // and its table entry is left untouched.
    if (v > VwVersionDoSpecial)
        table[VwSlotDoSpecial] = as_slot(&VwDoSpecial);
    if (v > VwVersionNullLow) {
        for (int slot = VwSlotNullLowFirst; slot <= VwSlotNullLowLast; ++slot)
            table[slot] = nullptr;
    }
    if (v > VwVersionNullHigh) {
        for (int slot = VwSlotNullHighFirst; slot <= VwSlotNullHighLast; ++slot)
            table[slot] = nullptr;
    }
    return table;
}

// Returns 1 once the item is written, or 0 for an unknown item with dest untouched. The width
// depends on the item: two bytes for most, four for VwInfoFixed12 and VwInfoFixed13, a string for
// the build date and time.
PDFI_API int32_t VwGetInfo(void *dest, uint32_t item)
{
    switch (item & 0xFFFFu) {
    case VwInfoPositionSize: put_u16(dest, sizeof(PositionData)); break;
    case VwInfoPrivateSize: put_u16(dest, kPdfiPrivateBytesReported); break;
    case VwInfoConstantsSize: put_u16(dest, sizeof PdfiInit); break;
    case VwInfoFixed4: put_u16(dest, kInfoFixed4); break;
    case VwInfoFixed5: put_u16(dest, kInfoFixed5); break;
    case VwInfoFileTypeCount: put_u16(dest, kFileTypeCount); break;
    case VwInfoFileTypeIds: put_u16(dest, PdfiFileTypeId); break;
    case VwInfoBuildDate: std::memcpy(dest, kBuildDate, sizeof kBuildDate); break;
    case VwInfoBuildTime: std::memcpy(dest, kBuildTime, sizeof kBuildTime); break;
    case VwInfoFixed10: put_u16(dest, kInfoFixed10); break;
    case VwInfoSectionSize: put_u16(dest, sizeof(SectionData)); break;
    case VwInfoFixed12: put_u32(dest, kInfoFixed12); break;
    case VwInfoFixed13: put_u32(dest, kInfoFixed13); break;
    default: return 0;
    }
    return 1;
}

PDFI_API PdfiProc *VwAllocProc(void)
{
    return reinterpret_cast<PdfiProc *>(pdfi_obtain(sizeof(PdfiProc)));
}

PDFI_API void VwFreeProc(PdfiProc *proc)
{
    // A host that frees the record without closing its stream loses
    // nothing: what the record still holds goes with it.
    if (proc != nullptr)
        FreeBuffers(proc);
    // This comes last because FreeBuffers still needs the record. A null proc skips that step but
    // is still passed on here.
    pdfi_release(proc);
}

// Unlike VwLocalDown, this also works on the record, so proc must be valid.
PDFI_API void VwLocalUp(uint32_t value, uint32_t *dest, PdfiProc *proc)
{
    std::memcpy(dest, &value, sizeof value);
    pdfi_reset_routines(proc);
}

PDFI_API void VwLocalDown(uint32_t value, uint32_t *dest)
{
    std::memcpy(dest, &value, sizeof value);
}

PDFI_API void VwSetUser(uint32_t word1, uint32_t word2, PdfiProc *proc)
{
    proc->user1 = word1;
    proc->user2 = word2;
}

PDFI_API void VwSetSoRtn(uint32_t id, void *routine, PdfiProc *proc)
{
    // The id is a signed 16-bit number whatever the upper half holds: 0x0001FFFE becomes -2. An id
    // without a slot is ignored silently.
    const int32_t signedId = static_cast<int16_t>(static_cast<uint16_t>(id & 0xFFFFu));
    const int slot = pdfi_slot_for_id(signedId);
    if (slot < 0)
        return;
    proc->routines[slot] = routine != nullptr ? routine : reinterpret_cast<void *>(&SODummy);
}

// Copies the whole position record, so dest needs the byte count that VwGetInfo reports for
// VwInfoPositionSize.
PDFI_API void VwGetData(void *dest, PdfiProc *proc)
{
    std::memcpy(dest, &proc->position, sizeof proc->position);
}

PDFI_API void VwSetData(const void *src, PdfiProc *proc)
{
    std::memcpy(&proc->position, src, sizeof proc->position);
}

PDFI_API void VwGetSectionData(void *dest, PdfiProc *proc)
{
    std::memcpy(dest, &proc->section, sizeof proc->section);
}

// Replaces every section field, including the line byte counts FormSectionData worked out; nothing
// is recomputed or checked here.
PDFI_API void VwSetSectionData(const void *src, PdfiProc *proc)
{
    std::memcpy(&proc->section, src, sizeof proc->section);
}

PDFI_API int32_t VwStreamOpen(HostStream *stream, uint32_t fileId, uint32_t reserved,
                              void *fileInfo, PdfiProc *proc)
{
    (void)reserved;
    // Tested before anything is written, so a wrong id leaves both the record and fileInfo as they
    // were.
    if ((fileId & 0xFFFFu) != PdfiFileTypeId)
        return PdfiFailed;
    std::memset(static_cast<void *>(proc), 0, kPdfiPrivateBytes);

    uint8_t *out = static_cast<uint8_t *>(fileInfo);
    put_u32(out, PdfiFileInfoWord0);
    put_u32(out + 4, PdfiFileInfoWord1);
    // Five bytes take in the NUL, so fileInfo must have room for 13 bytes: two words, then the
    // name.
    std::memcpy(out + 8, "PDFI", 5);

    // A refusal here comes after the record was cleared and fileInfo filled, so the caller must go
    // by the result, not by those contents.
    if (stream->control(stream, ControlOpenImage, 0, ControlOpenImageFlag) != 0)
        return PdfiFailed;
    return PdfiOk;
}

// Does nothing, but gives VwGetRtns an address for its slot.
PDFI_API void VwStreamReadRecord(void) {}

PDFI_API void VwDoSpecial(void) {}

} // extern "C"
