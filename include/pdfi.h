/*
 * pdfi.h - the public face of the PDFI image filter module.
 *
 * A host loads libpdfi.so, fetches the routine table with VwGetRtns and
 * drives one image per stream: open, section, reads, close.  Everything
 * the two sides exchange is declared here with fixed-width fields at fixed
 * offsets; the layout checks at the end of this file fail the build when a
 * field moves.  The module's internal steps, exported for tests and tools,
 * are in pdfi_steps.h.
 *
 * Usable from C (C11) and C++.
 */
#ifndef PDFI_H
#define PDFI_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PDFI_BUILDING_MODULE)
#define PDFI_API __attribute__((visibility("default")))
#else
#define PDFI_API
#endif

/* ---------------------------------------------------------------- codes */

/* Host data handle: read requests, seek mode, control code. */
enum {
    ReadImageInfo = 4097,    /* 0x1001: the image description record */
    ReadImageMask = 4098,    /* 0x1002: the whole explicit mask */
    ReadScanLine = 4099,     /* 0x1003: one sample line */
    SeekSampleData = 20481,  /* 0x5001: byte offset into the sample data */
    ControlOpenImage = 20480, /* 0x5000: sent once at open, argument 0 */
    ControlOpenImageFlag = 1  /* the flag sent with it */
};

/* Colour-space family codes. */
enum {
    FamilyDeviceRGB = 257,
    FamilyDeviceGray = 258,
    FamilyDeviceCMYK = 259,
    FamilyCalRGB = 260,
    FamilyCalGray = 261,
    FamilyLab = 262,
    FamilyICCBased = 263,
    FamilyRefusedBase = 264, /* refused as the base of an Indexed space */
    FamilyOther = 265,
    FamilyIndexed = 266
};

/* Mask kinds of ImageDictInfo.maskKind. */
enum { MaskKindExplicit = 17, MaskKindColorKey = 18 };

/* BitmapHeader.headerFlags: the output type in bits 1 to 4 (as
 * SectionData.imageFlags holds it), bit 0 from the record's extraFlag. */
enum {
    BitmapFlagExtra = 1,
    BitmapFlagGray = 2,    /* gray at a depth other than 1 */
    BitmapFlagGray1 = 4,   /* gray at 1 bit; also an image mask over Indexed */
    BitmapFlagPalette = 8, /* indices into the palette sent at section start */
    BitmapFlagRgb = 16     /* RGB */
};

/* BitmapHeader.transparency (SectionData.transparency). */
enum {
    TransparencyNone = 0,
    TransparencyMask = 1,           /* every line comes with its mask row */
    TransparencyIndexedKey = 4,     /* colour key on Indexed: no key colour */
    TransparencyColorKey = 8,       /* keyColor holds the key */
    TransparencyIndexedStencil = 16 /* image mask over Indexed: indexMaskFlag 1 */
};

/* The section type SoRtnSectionType announces before the header. */
enum { PdfiSectionBitmap = 4 };

/* Output routine ids the module calls. */
enum {
    SoRtnBreakId = 5,
    SoRtnSectionTypeId = 18,
    SoRtnErrorId = 20,
    SoRtnBitmapHeaderId = 26,
    SoRtnPaletteStartId = 27,
    SoRtnPaletteEntryId = 28,
    SoRtnPaletteEndId = 29,
    SoRtnScanLineId = 30,
    SoRtnScanLineWithMaskId = 109
};

/* Break types sent to SoRtnBreak, and the answer that ends a read call. */
enum { PdfiBreakLine = 8, PdfiBreakEnd = 2, PdfiBreakStop = 1 };

/* Results toward the host. */
enum {
    PdfiOk = 0,
    PdfiFailed = -2,
    PdfiNoMemory = -6,
    PdfiEndOfData = -9
};

/* The error code SoRtnError receives: the 16-bit -2 widened without sign. */
enum { PdfiErrorReadFailed = 65534 };

/* Module facts. */
enum {
    PdfiFileTypeId = 1609,
    PdfiRoutineCount = 118, /* output routine ids 1 to 118 */
    PdfiRoutineTableSlots = 32
};

/* The two words VwStreamOpen writes at fileInfo offsets 0 and 4, before
 * the type name at 8: constants toward the host. */
enum { PdfiFileInfoWord0 = 4, PdfiFileInfoWord1 = 0x30100 };

/* VwGetInfo items and what each writes to dest.  Items 4, 5, 10, 12 and
 * 13 are constants toward the host. */
enum {
    VwInfoPositionSize = 1,  /* u16 8: PositionData */
    VwInfoPrivateSize = 2,   /* u16 496: the private part of PdfiProc */
    VwInfoConstantsSize = 3, /* u16 264: PdfiInit */
    VwInfoFixed4 = 4,        /* u16 400 */
    VwInfoFixed5 = 5,        /* u16 440 */
    VwInfoFileTypeCount = 6, /* u16 1 */
    VwInfoFileTypeIds = 7,   /* u16 per file type, in table order: 1609 */
    VwInfoBuildDate = 8,     /* "Apr 25 2003", NUL-terminated */
    VwInfoBuildTime = 9,     /* "03:12:29", NUL-terminated */
    VwInfoFixed10 = 10,      /* u16 0 */
    VwInfoSectionSize = 11,  /* u16 36: SectionData */
    VwInfoFixed12 = 12,      /* u32 0x12345678 */
    VwInfoFixed13 = 13       /* u32 0 */
};

/* -------------------------------------------------------------- records */

#pragma pack(push, 4)

/* Calibration of CalRGB, CalGray and Lab (144 bytes, 18 doubles).  Lab's
 * range (amin, amax, bmin, bmax) begins where gamma does and runs into
 * matrix[0]: use PdfiSetLabRange / PdfiGetLabRange. */
typedef struct CalibrationInfo {
    double whitePoint[3]; /* 0 */
    double blackPoint[3]; /* 24: not read */
    double gamma[3];      /* 48: CalRGB A, B, C; CalGray the first */
    double matrix[9];     /* 72: CalRGB XA YA ZA XB YB ZB XC YC ZC */
} CalibrationInfo;

struct ColorSpaceInfo;

/* The Indexed part of a ColorSpaceInfo, from its offset 12.  On 32-bit
 * builds the two pointers are 32-bit addresses at 12 and 28; on 64-bit
 * builds they fill bytes 12 to 19 and 28 to 35. */
typedef struct IndexedSpaceInfo {
    struct ColorSpaceInfo *base; /* 12 */
#if UINTPTR_MAX == 0xFFFFFFFFu
    uint8_t reserved0[4];
#endif
    uint16_t paletteCount;       /* 20 */
    uint8_t reserved1[6];
    const uint8_t *lookup;       /* 28 */
} IndexedSpaceInfo;

typedef struct ColorSpaceInfo {
    uint8_t reserved[8]; /* 0: not read */
    uint32_t family;     /* 8 */
    union {              /* 12: by family */
        int16_t iccComponents;       /* ICCBased */
        IndexedSpaceInfo indexed;    /* Indexed */
        CalibrationInfo calibration; /* CalRGB, CalGray, Lab */
        uint8_t familyBytes[144];
    } u;
} ColorSpaceInfo;

typedef struct ImageDictInfo {
    uint16_t maskKind;             /* 0 */
    uint8_t reserved0[2];          /* 2 */
    ColorSpaceInfo colorSpace;     /* 4 */
    uint16_t bitsPerComponent;     /* 160 */
    uint16_t components;           /* 162 */
    uint32_t width;                /* 164 */
    uint32_t height;               /* 168 */
    ColorSpaceInfo maskColorSpace; /* 172: not read */
    uint8_t maskBitsPerComponent;  /* 328 */
    uint8_t maskComponents;        /* 329 */
    uint8_t reserved1[2];          /* 330 */
    uint32_t maskWidth;            /* 332 */
    uint32_t maskHeight;           /* 336 */
    uint16_t imageMask;            /* 340 */
    uint8_t reserved2[2];          /* 342 */
    uint16_t hasDecode;            /* 344 */
    uint16_t extraFlag;            /* 346 */
    uint32_t keyColor;             /* 348 */
    double decode[8];              /* 352: min, max per component 0..3 */
} ImageDictInfo;

#pragma pack(pop)

typedef struct BitmapHeader {
    uint32_t headerSize;    /* 52 */
    uint32_t headerFlags;
    uint32_t width;
    uint32_t height;
    uint32_t lineWidth;
    uint32_t lineHeight;    /* 1 */
    uint32_t bitsPerPixel;
    uint32_t reservedOne;   /* 1 */
    uint32_t spare1;
    uint32_t spare2;
    uint32_t transparency;
    uint32_t keyColor;
    uint32_t indexMaskFlag;
} BitmapHeader;

typedef struct PositionData {
    uint32_t line;   /* next image line to deliver */
    uint32_t offset; /* byte offset of that line in the sample data */
} PositionData;

typedef struct SectionData {
    uint16_t imageFlags;      /* 0 */
    uint16_t transparency;    /* 2 */
    uint32_t keyColor;        /* 4 */
    uint16_t indexMaskFlag;   /* 8 */
    uint16_t bitsPerPixel;    /* 10 */
    uint32_t sampleLineBytes; /* 12 */
    uint32_t outputLineBytes; /* 16 */
    uint32_t maskRowBytes;    /* 20 */
    uint32_t maskBytes;       /* 24 */
    uint32_t spare1;          /* 28 */
    uint32_t spare2;          /* 32 */
} SectionData;

/* The per-stream state record: opaque, made only by VwAllocProc. */
typedef struct PdfiProc PdfiProc;

/* ---------------------------------------------------- host data handle */

typedef struct HostStream HostStream;
typedef int32_t (*HostCloseFn)(HostStream *stream);
typedef int32_t (*HostReadFn)(HostStream *stream, void *buffer, uint32_t size,
                              uint32_t *count); /* *count: request in, bytes out */
typedef int32_t (*HostSeekFn)(HostStream *stream, uint32_t mode, uint32_t offset);
typedef int32_t (*HostTellFn)(HostStream *stream, uint32_t *position);
typedef int32_t (*HostControlFn)(HostStream *stream, uint32_t code, uint32_t argument,
                                 uint32_t flag);
struct HostStream { /* seven routine slots, in this order */
    HostCloseFn close;
    HostReadFn read;
    void *unused2;
    HostSeekFn seek;
    HostTellFn tell;
    void *unused5;
    HostControlFn control;
};

/* ------------------------------------------------------ output routines */

typedef int32_t (*SoRtnBreakFn)(uint32_t type, uint32_t zero, uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnSectionTypeFn)(uint32_t four, uint32_t zero1, uint32_t zero2,
                                      uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnErrorFn)(uint32_t code, uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnBitmapHeaderFn)(const BitmapHeader *header, uint32_t user1,
                                       uint32_t user2);
typedef int32_t (*SoRtnPaletteStartFn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnPaletteEntryFn)(int32_t red, int32_t green, int32_t blue,
                                       uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnPaletteEndFn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnScanLineFn)(const uint8_t *line, uint32_t user1, uint32_t user2);
typedef int32_t (*SoRtnScanLineWithMaskFn)(const uint8_t *line, const uint8_t *maskRow,
                                           uint32_t one, uint32_t user1, uint32_t user2);

/* Routine table slots filled by VwGetRtns. */
typedef int32_t (*VwStreamOpenFn)(HostStream *stream, uint32_t fileId, uint32_t reserved,
                                  void *fileInfo, PdfiProc *proc);
typedef int32_t (*VwStreamCallFn)(HostStream *stream, PdfiProc *proc);
typedef int32_t (*VwGetInfoFn)(void *dest, uint32_t item);
typedef void (*VwCopyOutFn)(void *dest, PdfiProc *proc);
typedef void (*VwCopyInFn)(const void *src, PdfiProc *proc);
typedef void (*VwLocalUpFn)(uint32_t value, uint32_t *dest, PdfiProc *proc);
typedef void (*VwLocalDownFn)(uint32_t value, uint32_t *dest);
typedef PdfiProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(PdfiProc *proc);
typedef void (*VwSetUserFn)(uint32_t word1, uint32_t word2, PdfiProc *proc);
typedef void (*VwSetSoRtnFn)(uint32_t id, void *routine, PdfiProc *proc);
typedef void (*VwVoidFn)(void);

enum {
    VwSlotStreamOpen = 0,
    VwSlotStreamSection = 1,
    VwSlotStreamRead = 2,
    VwSlotStreamTell = 3,
    VwSlotStreamSeek = 4,
    VwSlotGetInfo = 5,
    VwSlotGetData = 6,
    VwSlotSetData = 7,
    VwSlotLocalUp = 8,
    VwSlotLocalDown = 9,
    VwSlotAllocProc = 10,
    VwSlotFreeProc = 11,
    VwSlotSetUser = 12,
    VwSlotSetSoRtn = 13,
    VwSlotStreamClose = 14,
    VwSlotGetSectionData = 15,
    VwSlotSetSectionData = 16,
    VwSlotStreamReadRecord = 17,
    VwSlotDoSpecial = 18,
    VwSlotNullLowFirst = 19, /* 19 to 21: written null */
    VwSlotNullLowLast = 21,
    VwSlotNullHighFirst = 22, /* 22 to 31: written null */
    VwSlotNullHighLast = 31
};

/* Routine table versions (low 16 bits): slots 0 to 17 are always written,
 * the others only above a version. */
enum {
    VwVersionDoSpecial = 18, /* above: slot 18 */
    VwVersionNullLow = 21,   /* above: slots 19 to 21 */
    VwVersionNullHigh = 28,  /* above: slots 22 to 31 */
    VwVersionFull = 29       /* what a host asks for: every slot written */
};

/* -------------------------------------------------------- entry points */

/* Each stream has a record of its own, and the module keeps nothing outside
 * it and the caller's buffers: distinct records may be driven from
 * distinct threads, one record never from two at once.  The data handle
 * and the output routines are called back on the caller's thread, before
 * the entry point returns. */

/* Fills slots 0 to 17 of table, and those past them that version reaches
 * (VwVersion*); the rest keep what the host put there.  Returns table.
 * Touches no record: any thread, any time. */
PDFI_API void **VwGetRtns(void **table, uint32_t version);
/* Writes item (VwInfo*, low 16 bits) to dest and returns 1; any other item
 * returns 0 and writes nothing.  Any thread, any time. */
PDFI_API int32_t VwGetInfo(void *dest, uint32_t item);
/* A new record, its contents undefined until VwStreamOpen; null when memory
 * is exhausted.  It is the caller's until VwFreeProc. */
PDFI_API PdfiProc *VwAllocProc(void);
/* Releases the record with every buffer it still holds; null is ignored. */
PDFI_API void VwFreeProc(PdfiProc *proc);
/* Stores value at dest, then sets every output routine of proc to SODummy. */
PDFI_API void VwLocalUp(uint32_t value, uint32_t *dest, PdfiProc *proc);
/* Stores value at dest. */
PDFI_API void VwLocalDown(uint32_t value, uint32_t *dest);
/* The two words every output routine call ends with. */
PDFI_API void VwSetUser(uint32_t word1, uint32_t word2, PdfiProc *proc);
/* Registers the routine of id 1 to 118 (low 16 bits, signed); null installs
 * SODummy, any other id changes nothing. */
PDFI_API void VwSetSoRtn(uint32_t id, void *routine, PdfiProc *proc);
/* Copy the record's 8-byte PositionData out and back in. */
PDFI_API void VwGetData(void *dest, PdfiProc *proc);
PDFI_API void VwSetData(const void *src, PdfiProc *proc);
/* Copy the record's 36-byte SectionData out and back in. */
PDFI_API void VwGetSectionData(void *dest, PdfiProc *proc);
PDFI_API void VwSetSectionData(const void *src, PdfiProc *proc);
/* PdfiOk; PdfiFailed for a file id whose low 16 bits are not PdfiFileTypeId
 * (proc untouched) or when the host refuses ControlOpenImage.  Clears the
 * record's private part and fills the host's fileInfo (PdfiFileInfoWord0,
 * PdfiFileInfoWord1, "PDFI"). */
PDFI_API int32_t VwStreamOpen(HostStream *stream, uint32_t fileId, uint32_t reserved,
                              void *fileInfo, PdfiProc *proc);
/* Reads the description into the record, obtains the line buffers, reads
 * an explicit mask whole, sends section type, header and palette, rewinds.
 * PdfiOk; PdfiFailed when the description, its geometry or the mask fails;
 * PdfiNoMemory when a buffer cannot be obtained.  The buffers are the
 * record's until VwStreamClose or VwFreeProc.  The records the description
 * points into (an Indexed base, its lookup) stay the host's and are read
 * during this call only; an ICCBased base of 1, 3 or 4 components is
 * rewritten there to its device family. */
PDFI_API int32_t VwStreamSection(HostStream *stream, PdfiProc *proc);
/* Delivers lines until the break routine answers PdfiBreakStop or the
 * image ends.  PdfiOk; PdfiEndOfData when the data ends before a line;
 * PdfiFailed without a section or when a line cannot be read.  Line and
 * mask row stay the module's: the host copies them during the call. */
PDFI_API int32_t VwStreamRead(HostStream *stream, PdfiProc *proc);
/* Saves the next line's byte offset in PositionData.  PdfiOk. */
PDFI_API int32_t VwStreamTell(HostStream *stream, PdfiProc *proc);
/* Seeks the host's sample data to the saved offset.  PdfiOk. */
PDFI_API int32_t VwStreamSeek(HostStream *stream, PdfiProc *proc);
/* Releases the section's buffers.  PdfiOk. */
PDFI_API int32_t VwStreamClose(HostStream *stream, PdfiProc *proc);
/* Do nothing. */
PDFI_API void VwStreamReadRecord(void);
PDFI_API void VwDoSpecial(void);
/* The no-op output routine: any arguments, result 0. */
PDFI_API int32_t SODummy(void);

/* -------------------------------------------------------- data objects */

/* Read-only, for any thread. */
PDFI_API extern const uint8_t pdfi_id_name[44]; /* one 44-byte file-type entry */
PDFI_API extern const double PdfiInit[33];      /* 264 bytes */

/* ------------------------------------------------------ host accessors */

/* Set and read the Indexed pointers without writing offsets by hand.  The
 * record may sit at any address, so the pointers move through memcpy. */
static inline void PdfiSetIndexedBase(ColorSpaceInfo *space, ColorSpaceInfo *base)
{
    memcpy((uint8_t *)space + offsetof(ColorSpaceInfo, u.indexed.base), &base, sizeof base);
}
static inline ColorSpaceInfo *PdfiGetIndexedBase(const ColorSpaceInfo *space)
{
    ColorSpaceInfo *base;
    memcpy(&base, (const uint8_t *)space + offsetof(ColorSpaceInfo, u.indexed.base), sizeof base);
    return base;
}
static inline void PdfiSetIndexedLookup(ColorSpaceInfo *space, const uint8_t *lookup)
{
    memcpy((uint8_t *)space + offsetof(ColorSpaceInfo, u.indexed.lookup), &lookup, sizeof lookup);
}
static inline const uint8_t *PdfiGetIndexedLookup(const ColorSpaceInfo *space)
{
    const uint8_t *lookup;
    memcpy(&lookup, (const uint8_t *)space + offsetof(ColorSpaceInfo, u.indexed.lookup),
           sizeof lookup);
    return lookup;
}

/* Lab's range overlays gamma[0..2] and matrix[0]. */
static inline void PdfiSetLabRange(CalibrationInfo *cal, double amin, double amax,
                                   double bmin, double bmax)
{
    double range[4];
    range[0] = amin;
    range[1] = amax;
    range[2] = bmin;
    range[3] = bmax;
    memcpy((uint8_t *)cal + offsetof(CalibrationInfo, gamma), range, sizeof range);
}
static inline void PdfiGetLabRange(const CalibrationInfo *cal, double range[4])
{
    memcpy(range, (const uint8_t *)cal + offsetof(CalibrationInfo, gamma), 4 * sizeof(double));
}

/* ------------------------------------------------------- layout checks */

#ifdef __cplusplus
#define PDFI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PDFI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PDFI_STATIC_ASSERT(sizeof(CalibrationInfo) == 144, "CalibrationInfo size");
PDFI_STATIC_ASSERT(offsetof(CalibrationInfo, whitePoint) == 0, "CalibrationInfo layout");
PDFI_STATIC_ASSERT(offsetof(CalibrationInfo, blackPoint) == 24, "CalibrationInfo layout");
PDFI_STATIC_ASSERT(offsetof(CalibrationInfo, gamma) == 48, "CalibrationInfo layout");
PDFI_STATIC_ASSERT(offsetof(CalibrationInfo, matrix) == 72, "CalibrationInfo layout");

PDFI_STATIC_ASSERT(sizeof(ColorSpaceInfo) == 156, "ColorSpaceInfo size");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, family) == 8, "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, u.iccComponents) == 12, "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, u.calibration) == 12, "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, u.indexed.base) == 12, "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, u.indexed.paletteCount) == 20,
                   "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(offsetof(ColorSpaceInfo, u.indexed.lookup) == 28, "ColorSpaceInfo layout");
PDFI_STATIC_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, "32- or 64-bit addresses");

PDFI_STATIC_ASSERT(sizeof(ImageDictInfo) == 416, "ImageDictInfo size");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskKind) == 0, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, colorSpace) == 4, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, bitsPerComponent) == 160, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, components) == 162, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, width) == 164, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, height) == 168, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskColorSpace) == 172, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskBitsPerComponent) == 328,
                   "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskComponents) == 329, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskWidth) == 332, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, maskHeight) == 336, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, imageMask) == 340, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, hasDecode) == 344, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, extraFlag) == 346, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, keyColor) == 348, "ImageDictInfo layout");
PDFI_STATIC_ASSERT(offsetof(ImageDictInfo, decode) == 352, "ImageDictInfo layout");

PDFI_STATIC_ASSERT(sizeof(BitmapHeader) == 52, "BitmapHeader size");
PDFI_STATIC_ASSERT(offsetof(BitmapHeader, bitsPerPixel) == 24, "BitmapHeader layout");
PDFI_STATIC_ASSERT(offsetof(BitmapHeader, indexMaskFlag) == 48, "BitmapHeader layout");

PDFI_STATIC_ASSERT(sizeof(PositionData) == 8, "PositionData size");
PDFI_STATIC_ASSERT(offsetof(PositionData, offset) == 4, "PositionData layout");

PDFI_STATIC_ASSERT(sizeof(SectionData) == 36, "SectionData size");
PDFI_STATIC_ASSERT(offsetof(SectionData, transparency) == 2, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, keyColor) == 4, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, indexMaskFlag) == 8, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, bitsPerPixel) == 10, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, sampleLineBytes) == 12, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, outputLineBytes) == 16, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, maskRowBytes) == 20, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, maskBytes) == 24, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, spare1) == 28, "SectionData layout");
PDFI_STATIC_ASSERT(offsetof(SectionData, spare2) == 32, "SectionData layout");

PDFI_STATIC_ASSERT(sizeof(HostStream) == 7 * sizeof(void *), "HostStream slots");
PDFI_STATIC_ASSERT(VwSlotNullHighLast == PdfiRoutineTableSlots - 1, "routine table slots");

#ifdef __cplusplus
}
#endif

#endif /* PDFI_H */
