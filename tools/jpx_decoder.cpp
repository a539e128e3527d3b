/*
 * Turns a JPEG 2000 image, bare or inside a JP2 container, into interleaved 8- or 16-bit rows,
 * with opacity kept in a row of its own. start() parses the boxes and the size header, chooses the
 * channels and the output grid, adds up the memory needed and only then opens OpenJPEG. After that
 * next_row() lets decode_tile_row() fill one plane per component for a whole row of tiles, and
 * make_row() builds each output row from those planes. JpxState is shared by these steps and by
 * the OpenJPEG callbacks, which hold a raw pointer to it. start() has to succeed before next_row()
 * gives anything, and the rows come strictly from top to bottom.
 */
#include "jpx_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <openjpeg.h>

namespace {

// Distinct warnings kept; OpenJPEG's name code-blocks and tiles, so damaged
// data gives many texts, and the table stays bounded whatever it holds.
constexpr std::size_t kWarningSlots = 16;
// Size of the chunks OpenJPEG asks on_read() for. The data is already in memory, so this only sets
// how much is copied at a time.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// OpenJPEG's tables, measured on its structures: the codec with its stream
// buffer and scratch, each tile's coding parameters, each tile-component's.
constexpr uint64_t kFixedBytes = 512 * 1024;
// Multiplied by the number of tiles in the estimate in start(), so an image cut into thousands of
// small tiles is charged for its tables even when it has few pixels: 10000 tiles of one component
// count 10000 * (6144 + 1536) bytes, about 77 MB.
constexpr uint64_t kTileTableBytes = 6 * 1024;
constexpr uint64_t kTileComponentTableBytes = 1536;
// Beside its 32-bit planes a tile's code-blocks and precincts take up to a
// quarter more.
constexpr uint64_t kTileStructureShare = 4;
// Tile indexes are 16-bit in the tile-part headers. The limit also bounds the TileScan table and
// keeps q * tw + t in decode_tile_row() well inside 32 bits.
constexpr uint32_t kMaxTiles = 65535;
constexpr uint32_t kMaxComponents = 16384;

// Packs four characters with the first one highest, the same order be32() reads, so a literal
// compares directly with a type taken from the data. The casts to uint8_t keep a negative char
// from spreading its sign over the other bytes. The array reference of 5 admits only
// four-character literals.
uint32_t box_type(const char (&name)[5])
{
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 | uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Rounded-up division, which turns a reference grid coordinate into a sample index: the first
// sample at or after 5 with a spacing of 2 is ceil(5 / 2) = 3. The arguments are 64-bit so that a
// + b - 1 cannot wrap for 32-bit coordinates. b must not be 0; read_siz() refuses zero spacings
// and zero tile sizes before they get here.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t max_value(int bits) { return (uint64_t{1} << bits) - 1; }

// v of `from` bits as `to` bits: v * (2^to - 1) / (2^from - 1), rounded.
uint32_t rescale(uint64_t v, int from, int to)
{
    // Equal depths skip the division and give the value back unchanged, which make_row() relies on
    // for channels that have no lookup table.
    if (from == to)
        return static_cast<uint32_t>(v);
    const uint64_t in = max_value(from), out = max_value(to);
    // Adding half the divisor before dividing rounds to nearest in integers. For 512 of 10 bits to
    // 8 bits: (2 * 512 * 255 + 1023) / 2046 = 128, where plain truncation would give 127.
    return static_cast<uint32_t>((2 * v * out + in) / (2 * in));
}

const uint8_t kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// Offsets count from the start of the whole data, not from the enclosing box, so a box inside
// another is addressed the same way as one at the top level.
struct Box {
    uint32_t type = 0;
    std::size_t begin = 0, size = 0;   // the contents
    std::size_t next = 0;              // the box after it
    bool cut = false;                  // ends past the data: the contents are what there is
};

// The box at `at` of [0, end); false when its header is broken.
bool read_box(const uint8_t *data, std::size_t end, std::size_t at, Box *box)
{
    // Needs at <= end, or the subtraction wraps. The callers keep to this by looping only while
    // the position is before the end.
    if (end - at < 8)
        return false;
    uint64_t length = be32(data + at);
    box->type = be32(data + at + 4);
    std::size_t header = 8;
    // A length of 1 says the real length follows as 64 bits after the type, which makes the header
    // 16 bytes.
    if (length == 1) {
        if (end - at < 16)
            return false;
        length = uint64_t{be32(data + at + 8)} << 32 | be32(data + at + 12);
        header = 16;
    } else if (length == 0) {
        length = end - at;   // to the end
    }
    // The length counts the header too, so a smaller one is impossible. Refusing it also
    // guarantees that next lies at least 8 bytes further on, which is what ends the box loops in
    // start().
    if (length < header)
        return false;
    box->begin = at + header;
    // Compared with the bytes left rather than by adding at and length, since a 64-bit length from
    // the data could wrap the sum. When the box is cut, next is set to end, so size covers just
    // the bytes that exist.
    box->cut = length > end - at;
    box->next = box->cut ? end : at + static_cast<std::size_t>(length);
    box->size = box->next - box->begin;
    return true;
}

struct WarningSlot {
    std::string text;
    unsigned long count;
};

// The size header in decoded form. read_siz() fills it and start() checks that OpenJPEG read the
// same figures; plane sizes, tile positions and row mapping are all computed from it.
struct Siz {
    uint32_t x0, y0, x1, y1;      // the image area on the reference grid
    uint32_t tdx, tdy, tx0, ty0;  // the tiles
    uint32_t tw, th;
    struct Component {
        uint32_t dx, dy;
        int prec;
        bool sgnd;
        // Samples of a component sit at multiples of dx and dy on the reference grid. cx0 and cy0
        // are absolute sample indexes, while planes are indexed from 0, hence the many
        // subtractions of cx0 and cy0 below.
        uint32_t cx0, cy0, w, h;   // the component's samples: first column and row, counts
    };
    std::vector<Component> comps;
};

// One channel of the rows: a codestream component, as it is or through a
// palette column, with the precision that gives.
struct Channel {
    int component;
    int paletteColumn;   // -1: the component's samples themselves
    int prec;
    bool sgnd;
    // Filled in start() for depths up to 16 bits that differ from the output's, and indexed by the
    // unsigned sample. Empty means that make_row() calls rescale() for each sample instead.
    std::vector<uint32_t> lut;   // unsigned value to the output depth, where the precision differs
    bool raw = false;            // palette indices: not scaled
};

// Rows of one component for the current row of tiles, its full width.
struct Plane {
    // Owned by the plane and released with opj_image_data_free(), in the next decode_tile_row() or
    // in the destructor. It holds c.w * rows samples without padding between rows.
    OPJ_INT32 *data = nullptr;   // opj_image_data_alloc'd, taken from OpenJPEG or filled from its tiles
    uint32_t row0 = 0, rows = 0;  // component rows (from the component's first row)
    // Needed where the component is coarser than the output. With dy 2, output spacing 1 and a row
    // of tiles starting at y = 5, the component's rows there start at ceil(5 / 2) = 3, but output
    // row 5 wants row 5 / 2 = 2, which belongs to the tiles before.
    std::vector<OPJ_INT32> carry;   // the last row of the rows before
    uint32_t carryRow = 0;
    bool hasCarry = false;
    std::vector<uint32_t> columns;   // output column to component column; empty when alike
};

// What scan_tile_parts() learned about one tile. parts counts the headers met and expected is the
// largest count the headers state, 0 when none states one; fewer parts than expected, no part at
// all or a cut one marks the tile's rows as partial.
struct TileScan {
    uint16_t parts = 0, expected = 0;
    bool cut = false;
};

} // namespace

struct JpxState {
    // The codestream OpenJPEG reads, from the caller's data.
    const uint8_t *cs = nullptr;
    // pos never exceeds csSize: the callbacks clamp every move, and start() shortens csSize only
    // before the stream exists, while pos is still 0. The subtractions in on_read() and on_skip()
    // depend on that.
    std::size_t csSize = 0, pos = 0;
    opj_codec_t *codec = nullptr;
    opj_stream_t *stream = nullptr;
    opj_image_t *image = nullptr;
    // OpenJPEG failed: it is not called again (it dereferences freed
    // state when asked for another tile after a failure).
    bool failed = false;
    // The reason kept when a tile in the middle of a row fails. That row is still handed out, so
    // the text is needed again when the next row of tiles is asked for.
    std::string stopped;   // why no more tiles come
    std::string firstError;
    std::vector<WarningSlot> warnings;
    unsigned long otherWarnings = 0;

    Siz siz;
    std::vector<Channel> channels;   // the colour channels, then the alpha channel
    bool sycc = false;
    // The palette.
    int paletteEntries = 0, paletteColumns = 0;
    std::vector<int> paletteBits;
    std::vector<bool> paletteSigned;
    std::vector<uint64_t> paletteValues;   // entries x columns
    struct Mapping {
        uint16_t cmp;
        uint8_t mtyp, pcol;
    };
    std::vector<Mapping> cmap;
    struct Definition {
        uint16_t cn, typ, asoc;
    };
    std::vector<Definition> cdef;
    bool hasPclr = false, hasCmap = false, hasCdef = false;

    // The output grid: steps on the reference grid, first column and row.
    uint32_t mdx = 1, mdy = 1, gx0 = 0, gy0 = 0;
    std::vector<Plane> planes;   // per component
    std::vector<TileScan> tiles;
    // While this is false the counts in tiles may be incomplete, so decode_tile_row() does not
    // judge tiles by them.
    bool scanned = false;        // the tile-part scan went to its end (the figures above hold)
    uint32_t tileRow = 0;        // the next row of tiles to decode
    uint32_t rowsReady = 0;      // output rows the decoded rows of tiles cover
    // Set once, to the first output row of the first affected row of tiles. next_row() stops
    // advancing wholeRows_ there, even when later tiles decode in full.
    int64_t partialFrom = -1;    // the first output row decoded from part of its data
    bool rowOutOfReach = false;
    std::vector<std::vector<uint32_t>> values;   // a row of unsigned samples per channel
    std::vector<uint8_t> alphaRow;

    // The planes go first, as they hold buffers taken over from the image. decode_tile_row() nulls
    // the image's pointer whenever it takes one, so no buffer is released twice.
    ~JpxState()
    {
        for (Plane &p : planes)
            opj_image_data_free(p.data);
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }
};

namespace {

// Equal texts share one slot and raise its count. Once the slots are full, texts not yet known
// only raise otherWarnings, while known ones are still counted in their slot.
void note_warning(JpxState *s, const std::string &text)
{
    for (WarningSlot &slot : s->warnings)
        if (slot.text == text) {
            ++slot.count;
            return;
        }
    if (s->warnings.size() == kWarningSlots) {
        ++s->otherWarnings;
        return;
    }
    s->warnings.push_back({text, 1});
}

std::string trimmed(const char *message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Only the first message is kept, to be appended by with_openjpeg() to the decoder's own text. It
// stays for the whole life of the state, so it can also turn up in an error reported much later.
void on_error(const char *message, void *user)
{
    JpxState *s = static_cast<JpxState *>(user);
    if (s->firstError.empty())
        s->firstError = trimmed(message);
}

void on_warning(const char *message, void *user) { note_warning(static_cast<JpxState *>(user), trimmed(message)); }
void on_info(const char *, void *) {}

// Hands out at most what is left, so a short count near the end is normal. At the end the answer
// has to be (OPJ_SIZE_T)-1, OpenJPEG's sign for the end of the stream, and not 0.
OPJ_SIZE_T on_read(void *buffer, OPJ_SIZE_T count, void *user)
{
    JpxState *s = static_cast<JpxState *>(user);
    if (s->pos >= s->csSize)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, s->csSize - s->pos);
    std::memcpy(buffer, s->cs + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T on_skip(OPJ_OFF_T count, void *user)
{
    JpxState *s = static_cast<JpxState *>(user);
    // A forward skip stops at the end of the data and returns the distance really moved. Only a
    // skip that cannot move at all reports failure, while a skip of 0 succeeds even at the end.
    if (count >= 0) {
        const std::size_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s->csSize - s->pos);
        if (n == 0 && count > 0)
            return -1;
        s->pos += n;
        return static_cast<OPJ_OFF_T>(n);
    }
    const std::size_t n = std::min<uint64_t>(static_cast<uint64_t>(-count), s->pos);
    s->pos -= n;
    return -static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL on_seek(OPJ_OFF_T at, void *user)
{
    JpxState *s = static_cast<JpxState *>(user);
    // A position equal to csSize is accepted: it is the end of the data, and the next read then
    // reports it.
    if (at < 0 || static_cast<uint64_t>(at) > s->csSize)
        return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(at);
    return OPJ_TRUE;
}

std::string with_openjpeg(const std::string &text, const JpxState *s)
{
    return s->firstError.empty() ? text : text + ": " + s->firstError;
}

// The SIZ marker, read here so that sizes are checked before OpenJPEG
// allocates anything for them.
bool read_siz(const uint8_t *cs, std::size_t size, Siz *siz, std::string *error)
{
    if (size < 4 || be16(cs) != 0xFF4F || be16(cs + 2) != 0xFF51) {
        *error = "no JPEG 2000 codestream start (SOC, SIZ)";
        return false;
    }
    if (size < 6 + 38) {
        *error = "the JPEG 2000 image header (SIZ) is cut";
        return false;
    }
    const uint8_t *p = cs + 4;
    // The length field counts itself and the component entries but not the marker: 38 bytes plus 3
    // per component, so 47 for three components. Requiring exact equality ties the count to the
    // length before either is used to reach the entries.
    const uint16_t length = be16(p);
    const uint16_t count = be16(p + 36);
    if (count == 0 || count > kMaxComponents || length != 38 + 3 * uint32_t{count}) {
        *error = "the JPEG 2000 image header (SIZ) is broken";
        return false;
    }
    if (size < 4 + std::size_t{length}) {
        *error = "the JPEG 2000 image header (SIZ) is cut";
        return false;
    }
    siz->x1 = be32(p + 4);
    siz->y1 = be32(p + 8);
    siz->x0 = be32(p + 12);
    siz->y0 = be32(p + 16);
    siz->tdx = be32(p + 20);
    siz->tdy = be32(p + 24);
    siz->tx0 = be32(p + 28);
    siz->ty0 = be32(p + 32);
    // Besides an empty area this refuses a grid whose first tile lies wholly left of or above the
    // image. Tile 0 therefore always meets the image area, and the clamped tile edges computed
    // later never cross.
    if (siz->x1 <= siz->x0 || siz->y1 <= siz->y0 || siz->tdx == 0 || siz->tdy == 0 || siz->tx0 > siz->x0 ||
        siz->ty0 > siz->y0 || uint64_t{siz->tx0} + siz->tdx <= siz->x0 || uint64_t{siz->ty0} + siz->tdy <= siz->y0) {
        *error = "the JPEG 2000 image header (SIZ) gives no image area";
        return false;
    }
    const uint64_t tw = ceil_div(uint64_t{siz->x1} - siz->tx0, siz->tdx);
    const uint64_t th = ceil_div(uint64_t{siz->y1} - siz->ty0, siz->tdy);
    // Both factors fit in 32 bits, so the 64-bit product cannot overflow and the comparison holds
    // even for a header asking for single-pixel tiles on a huge grid.
    if (tw * th > kMaxTiles) {
        *error = "the JPEG 2000 image has " + std::to_string(tw * th) + " tiles, more than a codestream can hold";
        return false;
    }
    siz->tw = static_cast<uint32_t>(tw);
    siz->th = static_cast<uint32_t>(th);
    siz->comps.clear();
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *c = p + 38 + 3 * i;
        Siz::Component comp;
        comp.prec = (c[0] & 0x7F) + 1;
        comp.sgnd = (c[0] & 0x80) != 0;
        comp.dx = c[1];
        comp.dy = c[2];
        // Up to 31 bits, each unsigned sample value fits in OpenJPEG's signed 32-bit planes.
        if (comp.dx == 0 || comp.dy == 0 || comp.prec > 31) {
            *error = "JPEG 2000 component " + std::to_string(i) +
                     (comp.prec > 31 ? " is deeper than 31 bits" : " has no sample spacing");
            return false;
        }
        comp.cx0 = static_cast<uint32_t>(ceil_div(siz->x0, comp.dx));
        comp.cy0 = static_cast<uint32_t>(ceil_div(siz->y0, comp.dy));
        comp.w = static_cast<uint32_t>(ceil_div(siz->x1, comp.dx)) - comp.cx0;
        comp.h = static_cast<uint32_t>(ceil_div(siz->y1, comp.dy)) - comp.cy0;
        // Possible with a wide spacing and a small area: x from 1 to 2 with dx 4 gives ceil(2 / 4)
        // - ceil(1 / 4) = 0 columns. Refusing it here lets later code clamp to w - 1 and h - 1
        // without wrapping.
        if (comp.w == 0 || comp.h == 0) {
            *error = "JPEG 2000 component " + std::to_string(i) + " has no samples";
            return false;
        }
        siz->comps.push_back(comp);
    }
    return true;
}

// Walks the tile-parts by their lengths: which tiles have all their data,
// and where a tile-part header is cut (*usable, else size).  False when the
// markers are not where the lengths put them.
bool scan_tile_parts(const uint8_t *cs, std::size_t size, std::vector<TileScan> *tiles, std::size_t *usable)
{
    *usable = size;
    // Just past the size header: two markers of 2 bytes, then the length, which counts its own
    // field. read_siz() must have accepted the data first, as it proves that this position is
    // inside it.
    std::size_t pos = 4 + std::size_t{be16(cs + 4)};
    while (true) {   // the main header's markers
        if (size - pos < 4)
            return true;   // cut in the main header: no tile has data
        const uint16_t marker = be16(cs + pos);
        if (marker == 0xFF90)
            break;
        if ((marker >> 8) != 0xFF)
            return false;
        // The length field counts itself but not the 2-byte marker. Each step moves at least 2
        // bytes, so the loop ends even on a length of 0.
        pos += 2 + std::size_t{be16(cs + pos + 2)};
        if (pos > size)
            return true;
    }
    while (size - pos >= 2 && be16(cs + pos) == 0xFF90) {
        // A tile-part header takes 12 bytes here. When it is cut, *usable is set to its start so
        // that start() can hide the fragment from OpenJPEG.
        if (size - pos < 12) {
            *usable = pos;
            return true;
        }
        const uint16_t index = be16(cs + pos + 4);
        const uint32_t length = be32(cs + pos + 6);
        // The tile index is checked before it reaches the table. A nonzero length below 14 could
        // not hold the header and the marker that ends it, and also guards the walk against
        // standing still.
        if (be16(cs + pos + 2) != 10 || index >= tiles->size() || (length != 0 && length < 14))
            return false;
        TileScan &tile = (*tiles)[index];
        ++tile.parts;
        tile.expected = std::max<uint16_t>(tile.expected, cs[pos + 11]);
        if (length == 0)   // to the end of the codestream
            return true;
        // A tile-part running past the end marks only its own tile as cut. Tiles that come later
        // in the data were never met, so their parts stay 0 and they count as lacking data too.
        if (length > size - pos) {
            tile.cut = true;
            return true;
        }
        pos += length;
    }
    return true;
}

// Colour channels an ICC profile's data colour space has, 0 when unknown.
int icc_channels(const uint8_t *icc, std::size_t size)
{
    // The colour space signature stands at bytes 16 to 19 of the profile. A 0 from here makes
    // start() fall back on the number of channels.
    if (size < 20)
        return 0;
    const uint32_t space = be32(icc + 16);
    if (space == box_type("GRAY"))
        return 1;
    if (space == box_type("RGB ") || space == box_type("Lab ") || space == box_type("YCbr"))
        return 3;
    if (space == box_type("CMYK"))
        return 4;
    return 0;
}

// The result decides how many channels start() takes as colours, and for sYCC whether make_row()
// converts to RGB. Other leaves the choice to the channel count.
JpxColor enumerated_color(uint32_t cs)
{
    switch (cs) {
    case 16: case 20: return JpxColor::RGB;     // sRGB, e-sRGB
    case 17: return JpxColor::Gray;
    case 18: case 24: return JpxColor::sYCC;   // sYCC, e-sYCC
    case 12: return JpxColor::CMYK;
    case 14: return JpxColor::Lab;
    default: return JpxColor::Other;
    }
}

} // namespace

JpxDecoder::JpxDecoder(const uint8_t *data, size_t size, JpxParams params)
    : state_(new JpxState{}), data_(data), size_(size), params_(params)
{
}

JpxDecoder::~JpxDecoder() = default;

// Records the message and ends decoding for good, since next_row() gives nothing once ended_ is
// set. It returns false so that callers can fail and return in one statement.
bool JpxDecoder::fail(const std::string &message)
{
    error_ = message;
    ended_ = true;
    return false;
}

bool JpxDecoder::start()
{
    // A repeated call does no work and repeats the earlier outcome: true after a success, even
    // when the rows are used up, false after a failure.
    if (started_ || ended_)
        return started_;
    JpxState *s = state_.get();
    if (size_ == 0)
        return fail("no JPX data");

    // A JP2 (or JPX) file, or a bare codestream.
    if (size_ >= sizeof kSignature && std::memcmp(data_, kSignature, sizeof kSignature) == 0) {
        jp2_ = true;
        bool found = false;
        std::size_t at = sizeof kSignature;
        // The walk stops at the first codestream box, so header boxes placed after it have no
        // effect and later codestreams are ignored.
        while (at < size_ && !found) {
            Box box;
            if (!read_box(data_, size_, at, &box))
                return fail("a JP2 box at byte " + std::to_string(at) + " is broken");
            if (box.type == box_type("jp2c")) {
                s->cs = data_ + box.begin;
                s->csSize = box.size;
                found = true;
                if (box.cut)
                    note_warning(s, "the codestream box is cut");
            } else if (box.type == box_type("jp2h")) {
                if (box.cut)
                    return fail("the JP2 header box is cut");
                for (std::size_t in = box.begin; in < box.next;) {
                    Box sub;
                    if (!read_box(data_, box.next, in, &sub) || sub.cut)
                        return fail("a box in the JP2 header at byte " + std::to_string(in) + " is broken");
                    const uint8_t *c = data_ + sub.begin;
                    const std::size_t n = sub.size;
                    if (sub.type == box_type("colr") && !hasColorSpace_) {
                        // The first colour box of a method we take wins.
                        const int method = n >= 3 ? c[0] : 0;
                        // Three bytes come before the value in both forms: an enumerated space
                        // then needs 4 more, 7 in all, while the rest of the box is the profile.
                        // For the profile only its place in the caller's data is noted; nothing is
                        // copied.
                        if (method == 1 && n >= 7) {
                            hasColorSpace_ = true;
                            enumCs_ = be32(c + 3);
                            color_ = enumerated_color(enumCs_);
                        } else if ((method == 2 || method == 3) && n > 3) {
                            hasColorSpace_ = true;
                            color_ = JpxColor::ICC;
                            iccBegin_ = sub.begin + 3;
                            iccSize_ = n - 3;
                        } else {
                            note_warning(s, "a colour box of method " + std::to_string(method) +
                                                " is passed over");
                        }
                    } else if (sub.type == box_type("pclr") && !s->hasPclr) {
                        const int entries = n >= 3 ? be16(c) : 0, columns = n >= 3 ? c[2] : 0;
                        if (entries == 0 || entries > 1024 || columns == 0 || n < 3 + std::size_t(columns))
                            return fail("the JP2 palette box is broken");
                        std::size_t bytesPerEntry = 0;
                        for (int k = 0; k < columns; ++k) {
                            s->paletteBits.push_back((c[3 + k] & 0x7F) + 1);
                            s->paletteSigned.push_back((c[3 + k] & 0x80) != 0);
                            bytesPerEntry += static_cast<std::size_t>((s->paletteBits.back() + 7) / 8);
                        }
                        // Checks the whole table at once, so the loops below can advance v without
                        // testing each read. With 256 entries of three 8-bit columns the box needs
                        // 3 + 3 + 3 * 256 = 774 bytes. Each value takes whole bytes, so a 10-bit
                        // column uses 2.
                        if (n < 3 + std::size_t(columns) + bytesPerEntry * std::size_t(entries))
                            return fail("the JP2 palette box is cut");
                        const uint8_t *v = c + 3 + columns;
                        for (int e = 0; e < entries; ++e)
                            for (int k = 0; k < columns; ++k) {
                                uint64_t value = 0;
                                for (int b = 0; b < (s->paletteBits[std::size_t(k)] + 7) / 8; ++b)
                                    value = value << 8 | *v++;
                                s->paletteValues.push_back(value & max_value(s->paletteBits[std::size_t(k)]));
                            }
                        s->paletteEntries = entries;
                        s->paletteColumns = columns;
                        s->hasPclr = true;
                    } else if (sub.type == box_type("cmap") && !s->hasCmap) {
                        // Entries are 4 bytes long, and a shorter remainder at the end is ignored.
                        // Component and column numbers are checked later, once the size header and
                        // the palette are known, as the boxes may come in either order.
                        for (std::size_t k = 0; k + 4 <= n; k += 4)
                            s->cmap.push_back({be16(c + k), c[k + 2], c[k + 3]});
                        s->hasCmap = true;
                    } else if (sub.type == box_type("cdef") && !s->hasCdef) {
                        const std::size_t count = n >= 2 ? be16(c) : 0;
                        if (n < 2 + 6 * count)
                            return fail("the JP2 channel definition box is cut");
                        for (std::size_t k = 0; k < count; ++k)
                            s->cdef.push_back({be16(c + 2 + 6 * k), be16(c + 4 + 6 * k), be16(c + 6 + 6 * k)});
                        s->hasCdef = true;
                    }
                    in = sub.next;
                }
            }
            at = box.next;
        }
        if (!found)
            return fail("no codestream box in the JP2 data");
    } else if (size_ >= 4 && be16(data_) == 0xFF4F && be16(data_ + 2) == 0xFF51) {
        s->cs = data_;
        s->csSize = size_;
    } else {
        return fail("not JPEG 2000 data: neither a JP2 signature box nor a codestream start");
    }

    Siz &siz = s->siz;
    std::string message;
    if (!read_siz(s->cs, s->csSize, &siz, &message))
        return fail(message);
    const std::size_t componentCount = siz.comps.size();

    // The channels: the components, or the palette's columns over them.
    if (s->hasPclr && !s->hasCmap)
        note_warning(s, "a palette without a component mapping is passed over");
    if (s->hasCmap && !s->hasPclr)
        note_warning(s, "a component mapping without a palette is passed over");
    // Both boxes are needed: the mapping says which component supplies the index and which palette
    // column it selects. With params_.indexed the components stay as they are and the caller gets
    // the indices.
    const bool palette = s->hasPclr && s->hasCmap && !params_.indexed;
    std::vector<Channel> channels;
    if (palette) {
        for (const JpxState::Mapping &m : s->cmap) {
            // These checks are what allow the unchecked indexing by component and palette column
            // from here on, in make_row() above all.
            if (m.cmp >= componentCount || m.mtyp > 1 || (m.mtyp == 1 && m.pcol >= s->paletteColumns))
                return fail("the JP2 component mapping names a component or palette column that is not there");
            const Siz::Component &comp = siz.comps[m.cmp];
            if (m.mtyp == 1)
                channels.push_back({m.cmp, m.pcol, s->paletteBits[m.pcol], s->paletteSigned[m.pcol], {}});
            else
                channels.push_back({m.cmp, -1, comp.prec, comp.sgnd, {}});
        }
        if (channels.empty())
            return fail("the JP2 component mapping is empty");
        paletteApplied_ = true;
    } else {
        for (std::size_t k = 0; k < componentCount; ++k)
            channels.push_back({static_cast<int>(k), -1, siz.comps[k].prec, siz.comps[k].sgnd, {}});
    }

    // Which channels are colours, in order, and which one is opacity.
    const std::size_t channelCount = channels.size();
    std::vector<int> colors;
    int alpha = -1;
    if (s->hasCdef && !params_.indexed) {
        // Slot k holds the channel that serves as colour k + 1, which puts the colours in order
        // whatever the order of the channels. Data stored as blue, green, red, with asoc 3, 2, 1,
        // gives {2, 1, 0}.
        std::vector<int> byColor(channelCount, -1);
        std::size_t colorCount = 0;
        for (const JpxState::Definition &d : s->cdef) {
            if (d.cn >= channelCount)
                continue;
            if (d.typ == 0 && d.asoc >= 1 && d.asoc <= channelCount) {
                // Counts colours, not definitions: a second one for the same colour replaces the
                // channel without raising the count.
                if (byColor[d.asoc - 1] < 0)
                    ++colorCount;
                byColor[d.asoc - 1] = d.cn;
            } else if ((d.typ == 1 || d.typ == 2) && (alpha < 0 || d.asoc == 0) && d.asoc != 65535) {
                alpha = d.cn;
                alphaPremultiplied_ = d.typ == 2;
            }
        }
        for (std::size_t k = 0; k < colorCount; ++k)
            if (byColor[k] >= 0)
                colors.push_back(byColor[k]);
        // The filled slots must be the first ones. With colours 1 and 3 defined but not 2,
        // colorCount is 2 while only slot 0 is found among the first two, so the definitions are
        // dropped and the colour space or the channel count decides.
        if (colors.size() != colorCount || colors.empty()) {
            note_warning(s, "the channel definitions are incomplete and are passed over");
            colors.clear();
            alpha = -1;
            alphaPremultiplied_ = false;
        }
    }
    if (colors.empty()) {
        std::size_t wanted = 0;
        switch (color_) {
        case JpxColor::Gray: wanted = 1; break;
        case JpxColor::RGB: case JpxColor::sYCC: case JpxColor::Lab: wanted = 3; break;
        case JpxColor::CMYK: wanted = 4; break;
        case JpxColor::ICC: wanted = static_cast<std::size_t>(icc_channels(data_ + iccBegin_, iccSize_)); break;
        default: break;
        }
        if (wanted == 0)   // by the count, as PDF readers take it: 2 is gray and alpha, past 4 CMYK and alpha
            wanted = channelCount == 2 ? 1 : channelCount == 3 ? 3 : channelCount >= 4 ? 4 : 1;
        if (wanted > channelCount) {
            note_warning(s, "the colour space has " + std::to_string(wanted) + " channels, the data " +
                                std::to_string(channelCount));
            wanted = channelCount;
        }
        for (std::size_t k = 0; k < wanted; ++k)
            colors.push_back(static_cast<int>(k));
        // The channel right after the colours is taken as opacity: for RGB over four channels that
        // is channel 3. Any beyond it are left out.
        if (channelCount > wanted)
            alpha = static_cast<int>(wanted);
    }
    if (channelCount > colors.size() + (alpha >= 0 ? 1 : 0))
        note_warning(s, std::to_string(channelCount - colors.size() - (alpha >= 0 ? 1 : 0)) +
                            " channels beside the colours and opacity are left out");
    // Colours go in first and opacity last, so alpha_ equals colors_, and a colour's index in
    // s->channels is also its place within an output pixel.
    for (int c : colors)
        s->channels.push_back(channels[static_cast<std::size_t>(c)]);
    if (alpha >= 0) {
        s->channels.push_back(channels[static_cast<std::size_t>(alpha)]);
        alpha_ = static_cast<int>(colors.size());
    }
    colors_ = static_cast<int>(colors.size());

    // Palette values deeper than 32 bits are taken at 16 (where they end).
    for (Channel &c : s->channels)
        if (c.paletteColumn >= 0 && c.prec > 32) {
            for (int e = 0; e < s->paletteEntries; ++e) {
                uint64_t &v = s->paletteValues[std::size_t(e * s->paletteColumns + c.paletteColumn)];
                if (c.sgnd)
                    v ^= uint64_t{1} << (c.prec - 1);
                v = rescale(v, c.prec, 16);
            }
            c.prec = 16;
            c.sgnd = false;
            s->paletteSigned[std::size_t(c.paletteColumn)] = false;
            s->paletteBits[std::size_t(c.paletteColumn)] = 16;
        }

    // The output grid: the finest of the components the channels use.
    s->mdx = s->mdy = UINT32_MAX;
    for (const Channel &c : s->channels) {
        s->mdx = std::min(s->mdx, siz.comps[std::size_t(c.component)].dx);
        s->mdy = std::min(s->mdy, siz.comps[std::size_t(c.component)].dy);
    }
    s->gx0 = static_cast<uint32_t>(ceil_div(siz.x0, s->mdx));
    s->gy0 = static_cast<uint32_t>(ceil_div(siz.y0, s->mdy));
    width_ = static_cast<uint32_t>(ceil_div(siz.x1, s->mdx)) - s->gx0;
    height_ = static_cast<uint32_t>(ceil_div(siz.y1, s->mdy)) - s->gy0;
    if (uint64_t{width_} * height_ > params_.maxPixels)
        return fail("the " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " JPX image has more pixels than the limit of " + std::to_string(params_.maxPixels));

    int colorPrec = 0;
    for (int c = 0; c < colors_; ++c)
        colorPrec = std::max(colorPrec, s->channels[std::size_t(c)].prec);
    precision_ = s->channels[0].prec;
    // The deepest colour channel sets one depth for all colours, since they share an interleaved
    // row; a 10-bit channel beside two 8-bit ones makes all three 16-bit. Opacity has its own
    // buffer and so its own depth.
    bits_ = colorPrec > 8 ? 16 : 8;
    rowBytes_ = uint64_t{width_} * static_cast<uint64_t>(colors_) * static_cast<uint64_t>(bits_ / 8);
    if (alpha_ >= 0) {
        alphaBits_ = s->channels[std::size_t(alpha_)].prec > 8 ? 16 : 8;
        alphaRowBytes_ = uint64_t{width_} * static_cast<uint64_t>(alphaBits_ / 8);
    }
    // Equal depths are required because the conversion uses a single midpoint and a single
    // maximum, those of channel 0, for all three.
    if (color_ == JpxColor::sYCC && !params_.indexed) {
        if (colors_ == 3 && s->channels[0].prec == s->channels[1].prec && s->channels[0].prec == s->channels[2].prec)
            s->sycc = true;
        else
            note_warning(s, "sYCC data that is not three channels of one depth is left as it is");
    }

    // What it holds: OpenJPEG's tables, one tile as it decodes, the row of
    // tiles kept (taken over from OpenJPEG when a tile is the full width),
    // the last row of the row of tiles before, the rows here, the tile's
    // encoded data OpenJPEG copies (at most the codestream).
    const uint64_t tiles = uint64_t{siz.tw} * siz.th;
    const uint64_t tileW = std::min<uint64_t>(siz.tdx, uint64_t{siz.x1} - siz.x0);
    const uint64_t tileH = std::min<uint64_t>(siz.tdy, uint64_t{siz.y1} - siz.y0);
    uint64_t oneTile = 0, tileRow = 0, carry = 0;
    for (const Siz::Component &c : siz.comps) {
        const uint64_t rows = ceil_div(tileH, c.dy) + (c.dy > 1 ? 1 : 0);
        oneTile += (ceil_div(tileW, c.dx) + (c.dx > 1 ? 1 : 0)) * rows * 4;
        tileRow += uint64_t{c.w} * rows * 4;
        carry += uint64_t{c.w} * 4;
    }
    uint64_t rows = rowBytes_ + alphaRowBytes_ + uint64_t{width_} * s->channels.size() * 4;
    for (const Channel &c : s->channels) {
        if (siz.comps[std::size_t(c.component)].dx != s->mdx)
            rows += uint64_t{width_} * 4;
        if (c.prec != (c.prec > 8 ? 16 : 8) && c.prec <= 16)
            rows += (uint64_t{1} << c.prec) * 4;
    }
    // For one 1000 x 1000 tile of three full-size components, oneTile is about 12 MB and the
    // quarter added for its structures 3 MB. tileRow counts only with several tiles across,
    // because a full-width tile's buffer becomes the plane and needs no copy.
    const uint64_t held = kFixedBytes + tiles * (kTileTableBytes + componentCount * kTileComponentTableBytes) +
                          tiles * sizeof(TileScan) + oneTile + oneTile / kTileStructureShare +
                          (siz.tw > 1 ? tileRow : 0) + carry + rows + s->csSize + s->paletteValues.size() * 8;
    // Stored before the comparison, so the figure is set even when the image is refused for it.
    // Nothing large has been allocated by then, the tile table included.
    heldBytes_ = held;
    if (held > params_.maxBytes)
        return fail("decoding the " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " JPX image takes " + std::to_string(held) + " bytes, above the limit of " +
                    std::to_string(params_.maxBytes));

    s->tiles.assign(static_cast<std::size_t>(tiles), TileScan{});
    std::size_t usable = s->csSize;
    s->scanned = scan_tile_parts(s->cs, s->csSize, &s->tiles, &usable);
    if (!s->scanned)
        note_warning(s, "the tile-parts are not where their lengths put them");
    if (usable < s->csSize) {
        // OpenJPEG fails every tile, the first ones too, on a tile-part
        // header cut short: it is shown the data before it.
        note_warning(s, "the codestream ends inside a tile-part header");
        // Has to happen before the stream is created, since both its stated length and the
        // callbacks' limits come from csSize.
        s->csSize = usable;
    }

    // OpenJPEG on the codestream.
    s->codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!s->codec)
        return fail("OpenJPEG gives no decoder");
    opj_set_error_handler(s->codec, on_error, s);
    opj_set_warning_handler(s->codec, on_warning, s);
    opj_set_info_handler(s->codec, on_info, s);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Strict mode is turned off so that a tile with truncated data still decodes to what its data
    // allows. Such tiles are then recognised through the tile-part scan.
    if (!opj_setup_decoder(s->codec, &parameters) || !opj_decoder_set_strict_mode(s->codec, OPJ_FALSE))
        return fail(with_openjpeg("OpenJPEG refuses the decoder's setup", s));
    // One thread whatever OPJ_NUM_THREADS says: the caller runs decoders side by side.
    (void)opj_codec_set_threads(s->codec, 0);
    s->stream = opj_stream_create(kStreamBuffer, OPJ_TRUE);
    if (!s->stream)
        return fail("OpenJPEG gives no stream");
    opj_stream_set_read_function(s->stream, on_read);
    opj_stream_set_skip_function(s->stream, on_skip);
    opj_stream_set_seek_function(s->stream, on_seek);
    // The null third argument gives OpenJPEG no function to free the user data with: the state
    // belongs to the decoder, not to the stream.
    opj_stream_set_user_data(s->stream, s, nullptr);
    opj_stream_set_user_data_length(s->stream, s->csSize);
    // The image is created here but holds no samples yet; tiles are decoded into it one at a time
    // by decode_tile_row().
    if (!opj_read_header(s->stream, s->codec, &s->image) || !s->image) {
        s->failed = true;
        return fail(with_openjpeg("the JPEG 2000 main header cannot be read", s));
    }
    // Our buffers are laid out from our reading of SIZ: OpenJPEG's must agree.
    const opj_image_t *im = s->image;
    bool agrees = im->x0 == siz.x0 && im->y0 == siz.y0 && im->x1 == siz.x1 && im->y1 == siz.y1 &&
                  im->numcomps == componentCount;
    for (std::size_t k = 0; agrees && k < componentCount; ++k)
        agrees = im->comps[k].dx == siz.comps[k].dx && im->comps[k].dy == siz.comps[k].dy &&
                 im->comps[k].prec == static_cast<OPJ_UINT32>(siz.comps[k].prec) &&
                 (im->comps[k].sgnd != 0) == siz.comps[k].sgnd;
    if (!agrees)
        return fail("OpenJPEG reads the JPEG 2000 image header otherwise");

    // Rows of samples, column maps, depth tables.
    s->planes.resize(componentCount);
    s->values.assign(s->channels.size(), std::vector<uint32_t>(width_));
    for (std::size_t k = 0; k < componentCount; ++k) {
        const Siz::Component &c = siz.comps[k];
        // Same spacing and same first column mean that output column x is component column x, so
        // no map is built and make_row() indexes directly.
        if (c.dx == s->mdx && c.cx0 == s->gx0)
            continue;
        bool used = false;
        for (const Channel &ch : s->channels)
            used = used || std::size_t(ch.component) == k;
        if (!used)
            continue;
        std::vector<uint32_t> &map = s->planes[k].columns;
        map.resize(width_);
        for (uint32_t i = 0; i < width_; ++i) {
            // Takes the sample at or before the output position. With dx 2 on a grid of spacing 1
            // from 0, columns 0, 1, 2, 3 read samples 0, 0, 1, 1. If the image starts at x = 1,
            // the first sample is number 1 while 1 / 2 gives 0, which the clamp brings back into
            // range.
            const uint64_t column = (uint64_t{s->gx0} + i) * s->mdx / c.dx;
            map[i] = static_cast<uint32_t>(std::clamp<uint64_t>(column, c.cx0, uint64_t{c.cx0} + c.w - 1) - c.cx0);
        }
    }
    for (std::size_t i = 0; i < s->channels.size(); ++i) {
        Channel &c = s->channels[i];
        const int depth = static_cast<int>(i) == alpha_ ? alphaBits_ : bits_;
        c.raw = params_.indexed && static_cast<int>(i) != alpha_;
        // At most 65536 entries per table. Deeper channels would need far larger ones, so they are
        // rescaled sample by sample.
        if (c.prec != depth && c.prec <= 16 && !c.raw) {
            c.lut.resize(std::size_t{1} << c.prec);
            for (std::size_t v = 0; v < c.lut.size(); ++v)
                c.lut[v] = rescale(v, c.prec, depth);
        }
    }
    if (alpha_ >= 0)
        s->alphaRow.assign(static_cast<std::size_t>(alphaRowBytes_), 0);
    started_ = true;
    return true;
}

// Decodes the next row of tiles into the planes.
bool JpxDecoder::decode_tile_row()
{
    JpxState *s = state_.get();
    const Siz &siz = s->siz;
    const uint32_t q = s->tileRow;
    const uint32_t firstRow = s->rowsReady;
    // Ends decoding with one message that names the partial rows, if there were some, and the
    // first missing row. Setting failed also keeps OpenJPEG from being called again.
    auto end = [&](const std::string &why) {
        s->failed = true;
        std::string text = "JPX data ends early: ";
        if (s->partialFrom >= 0)
            text += "rows " + std::to_string(s->partialFrom) + " to " + std::to_string(firstRow - 1) +
                    " are decoded from part of their data, ";
        text += "rows from " + std::to_string(firstRow) + " on are missing (" + why + ")";
        return fail(with_openjpeg(text, s));
    };
    if (s->failed || q >= siz.th)
        return end(s->stopped.empty() ? "no more tiles" : s->stopped);
    // The vertical span of this row of tiles on the reference grid, cut to the image area. Tiles
    // start at ty0, which may lie above the image, so the first row can be shorter than tdy.
    const uint64_t a = std::max<uint64_t>(uint64_t{siz.ty0} + uint64_t{q} * siz.tdy, siz.y0);
    const uint64_t b = std::min<uint64_t>(uint64_t{siz.ty0} + uint64_t{q + 1} * siz.tdy, siz.y1);
    for (std::size_t k = 0; k < siz.comps.size(); ++k) {
        Plane &p = s->planes[k];
        const Siz::Component &c = siz.comps[k];
        // The last row has to be copied before the plane is released below. When a row of tiles
        // holds no row of this component, the older copy stays and remains usable.
        if (p.data && p.rows > 0) {
            // Nearest-neighbour rows of the next row of tiles may still want it.
            const OPJ_INT32 *last = p.data + std::size_t{p.rows - 1} * c.w;
            p.carry.assign(last, last + c.w);
            p.carryRow = p.row0 + p.rows - 1;
            p.hasCarry = true;
        }
        opj_image_data_free(p.data);
        p.data = nullptr;
        // Rounding up both edges gives neighbouring rows of tiles adjoining ranges with no row
        // shared or lost: with dy 2, edges 0, 5 and 10 give rows 0 to 2 and 3 to 4.
        p.row0 = static_cast<uint32_t>(ceil_div(a, c.dy)) - c.cy0;
        p.rows = static_cast<uint32_t>(ceil_div(b, c.dy)) - c.cy0 - p.row0;
        if (siz.tw > 1 && p.rows > 0) {
            const std::size_t n = std::size_t{c.w} * p.rows;
            p.data = static_cast<OPJ_INT32 *>(opj_image_data_alloc(n * sizeof(OPJ_INT32)));
            if (!p.data)
                return fail("no memory for a row of JPX tiles");
            // A tile that fails later in the loop leaves its columns unwritten, so the buffer must
            // not start with stray memory.
            std::memset(p.data, 0, n * sizeof(OPJ_INT32));
        }
    }
    bool partial = false;
    int64_t failedTile = -1;
    for (uint32_t t = 0; t < siz.tw; ++t) {
        const uint32_t index = q * siz.tw + t;
        if (!opj_get_decoded_tile(s->codec, s->stream, s->image, index)) {
            // OpenJPEG is not asked again.  The tiles of this row decoded so
            // far are kept, the rest left dark.
            s->failed = true;
            // With nothing of this row decoded there is nothing to hand out, so decoding ends
            // here. From the second tile on, the row is kept and marked as partial.
            if (t == 0)
                return end("tile " + std::to_string(index) + " cannot be decoded");
            failedTile = index;
            s->stopped = "tile " + std::to_string(index) + " cannot be decoded";
            partial = true;
            break;
        }
        const TileScan &scan = s->tiles[index];
        // Non-strict decoding can succeed on incomplete data without an error, so the scan's
        // figures decide whether the tile was whole.
        partial = partial || (s->scanned && (scan.parts == 0 || scan.cut || scan.parts < scan.expected));
        const uint64_t tx0 = std::max<uint64_t>(uint64_t{siz.tx0} + uint64_t{t} * siz.tdx, siz.x0);
        const uint64_t tx1 = std::min<uint64_t>(uint64_t{siz.tx0} + uint64_t{t + 1} * siz.tdx, siz.x1);
        if (s->image->numcomps != siz.comps.size())
            return end("OpenJPEG gives tile " + std::to_string(index) + " with other components");
        for (std::size_t k = 0; k < siz.comps.size(); ++k) {
            opj_image_comp_t &ic = s->image->comps[k];
            const Siz::Component &c = siz.comps[k];
            Plane &p = s->planes[k];
            const uint32_t col0 = static_cast<uint32_t>(ceil_div(tx0, c.dx)) - c.cx0;
            const uint32_t cols = static_cast<uint32_t>(ceil_div(tx1, c.dx)) - c.cx0 - col0;
            // The copy below trusts these figures for both its source and its place in the plane,
            // so a tile of another size is refused instead of being written outside its columns.
            if (ic.x0 != col0 + c.cx0 || ic.w != cols || ic.y0 != p.row0 + c.cy0 || ic.h != p.rows ||
                (!ic.data && cols > 0 && p.rows > 0))
                return end("OpenJPEG gives tile " + std::to_string(index) + " at another size");
            if (siz.tw == 1) {
                // The tile is the full width: its plane is taken as it stands.
                p.data = ic.data;
                // Ownership moves to the plane. Without the reset the image would still hold the
                // pointer and release the buffer a second time.
                ic.data = nullptr;
                continue;
            }
            for (uint32_t r = 0; r < p.rows; ++r)
                std::memcpy(p.data + std::size_t{r} * c.w + col0, ic.data + std::size_t{r} * cols,
                            std::size_t{cols} * sizeof(OPJ_INT32));
            opj_image_data_free(ic.data);
            ic.data = nullptr;
        }
    }
    ++s->tileRow;
    // The end of the span in output rows, cut to the height. It may equal the old value when the
    // tiles are shallower than the output spacing, so next_row() calls this method in a loop.
    s->rowsReady = std::min<uint32_t>(height_, static_cast<uint32_t>(ceil_div(b, s->mdy)) - s->gy0);
    if (partial && s->partialFrom < 0) {
        s->partialFrom = firstRow;
        // error_ is set although the method succeeds: rows keep coming, and the caller learns from
        // the text where they stop being complete. Later partial rows of tiles leave it as it is.
        error_ = "JPX data ends early: rows from " + std::to_string(firstRow) + " on are decoded from part of their data";
        if (failedTile >= 0)
            error_ = with_openjpeg(error_ + " (tile " + std::to_string(failedTile) + " cannot be decoded)", s);
    }
    return true;
}

void JpxDecoder::make_row(uint8_t *row)
{
    JpxState *s = state_.get();
    const Siz &siz = s->siz;
    // Back to a reference grid coordinate, from which each component finds its own row by dividing
    // by its dy, in the same way as the column maps.
    const uint64_t y = (uint64_t{s->gy0} + rowsDone_) * s->mdy;
    for (std::size_t i = 0; i < s->channels.size(); ++i) {
        const Channel &ch = s->channels[i];
        const Siz::Component &c = siz.comps[std::size_t(ch.component)];
        const Plane &p = s->planes[std::size_t(ch.component)];
        const uint32_t r = static_cast<uint32_t>(std::clamp<uint64_t>(y / c.dy, c.cy0, uint64_t{c.cy0} + c.h - 1) - c.cy0);
        const OPJ_INT32 *src = nullptr;
        // The current plane is tried first, then the one row carried over. r grows with the output
        // row, so no older row is wanted again.
        if (p.data && r >= p.row0 && r - p.row0 < p.rows)
            src = p.data + std::size_t{r - p.row0} * c.w;
        else if (p.hasCarry && p.carryRow == r)
            src = p.carry.data();
        std::vector<uint32_t> &out = s->values[i];
        if (!src) {
            // A row of the component in a row of tiles not decoded yet (tiles
            // shallower than the component's spacing): left dark.
            if (!s->rowOutOfReach)
                note_warning(s, "component rows outside the decoded tiles are left dark");
            s->rowOutOfReach = true;
            std::fill(out.begin(), out.end(), 0u);
            continue;
        }
        const int64_t top = static_cast<int64_t>(max_value(c.prec));
        // Moves signed samples into the unsigned range: for 8 bits, -128 becomes 0 and 127 becomes
        // 255. The clamp then absorbs decoded values that overshoot the component's range.
        const int64_t shift = c.sgnd ? int64_t{1} << (c.prec - 1) : 0;
        for (uint32_t x = 0; x < width_; ++x) {
            const int64_t v = src[p.columns.empty() ? x : p.columns[x]];
            if (ch.paletteColumn < 0) {
                out[x] = static_cast<uint32_t>(std::clamp<int64_t>(v + shift, 0, top));
            } else {
                // An index beyond the palette takes the nearest entry, which keeps the lookup
                // inside the table.
                const int64_t index = std::clamp<int64_t>(v, 0, s->paletteEntries - 1);
                uint64_t value = s->paletteValues[std::size_t(index * s->paletteColumns + ch.paletteColumn)];
                // Flipping the top bit does for a signed palette value what adding the shift does
                // for a sample: the 8-bit pattern 0xFF, which is -1, becomes 0x7F, or 127.
                if (ch.sgnd)
                    value ^= uint64_t{1} << (ch.prec - 1);
                out[x] = static_cast<uint32_t>(value);
            }
        }
    }
    if (s->sycc) {
        // sYCC to RGB (IEC 61966-2-1 Amendment 1), rounded.
        const double offset = std::ldexp(1.0, s->channels[0].prec - 1);
        const double top = static_cast<double>(max_value(s->channels[0].prec));
        // Rounds to nearest and holds the result within the channel's depth, which also keeps it a
        // valid index for the lookup table used afterwards.
        auto clamp = [top](double v) { return static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, top)); };
        for (uint32_t x = 0; x < width_; ++x) {
            // All three inputs are read before the first is overwritten in place. With 8 bits,
            // 100, 128 and 228 give cr = 100 and cb = 0, so red is 240, green 29 and blue 100.
            const double yy = s->values[0][x], cb = s->values[1][x] - offset, cr = s->values[2][x] - offset;
            s->values[0][x] = clamp(yy + 1.402 * cr);
            s->values[1][x] = clamp(yy - 0.344136 * cb - 0.714136 * cr);
            s->values[2][x] = clamp(yy + 1.772 * cb);
        }
    }
    for (std::size_t i = 0; i < s->channels.size(); ++i) {
        const Channel &ch = s->channels[i];
        const bool isAlpha = static_cast<int>(i) == alpha_;
        const int depth = isAlpha ? alphaBits_ : bits_;
        // Colours are interleaved and opacity stands alone. In 16-bit RGB, channel 1 starts at
        // byte 2 and steps 6 bytes, so its sample for x = 2 goes to bytes 14 and 15.
        const std::size_t stride = isAlpha ? 1 : static_cast<std::size_t>(colors_);
        uint8_t *out = isAlpha ? s->alphaRow.data() : row + i * static_cast<std::size_t>(depth / 8);
        const std::vector<uint32_t> &in = s->values[i];
        for (uint32_t x = 0; x < width_; ++x) {
            // Raw palette indices are only capped to the output depth, because scaling would
            // change which entry they name. The others were limited to their depth above, which is
            // what makes the table lookup stay in range.
            const uint32_t v = ch.raw ? std::min<uint32_t>(in[x], depth == 8 ? 255u : 65535u)
                               : ch.lut.empty() ? rescale(in[x], ch.prec, depth) : ch.lut[in[x]];
            if (depth == 8) {
                out[std::size_t{x} * stride] = static_cast<uint8_t>(v);
            } else {
                // 16-bit samples are written high byte first, whatever the machine's own order.
                out[std::size_t{x} * stride * 2] = static_cast<uint8_t>(v >> 8);
                out[std::size_t{x} * stride * 2 + 1] = static_cast<uint8_t>(v);
            }
        }
    }
}

bool JpxDecoder::next_row(uint8_t *row)
{
    if (!started_ || ended_)
        return false;
    JpxState *s = state_.get();
    if (rowsDone_ == height_) {
        ended_ = true;
        return false;
    }
    // One row of tiles usually serves many output rows, so most calls skip this. A failure returns
    // before row is touched and leaves rowsDone_ at the number of rows delivered.
    while (rowsDone_ >= s->rowsReady)
        if (!decode_tile_row())
            return false;
    make_row(row);
    ++rowsDone_;
    // Counts only the rows before the first partial one, so the caller can tell rows decoded from
    // all their data from those merely delivered.
    if (s->partialFrom < 0 || rowsDone_ <= static_cast<uint64_t>(s->partialFrom))
        wholeRows_ = rowsDone_;
    // Set together with the last row, which still returns true; the next call then returns false
    // without adding an error.
    if (rowsDone_ == height_)
        ended_ = true;
    return true;
}

const uint8_t *JpxDecoder::alpha_row() const
{
    // Points into a buffer that each next_row() overwrites, so it describes the latest row and
    // must be used or copied before the next call. It is null without an opacity channel and
    // before the first row.
    return alpha_ >= 0 && rowsDone_ > 0 ? state_->alphaRow.data() : nullptr;
}

const std::vector<std::string> &JpxDecoder::warnings() const
{
    const JpxState *s = state_.get();
    // The list is rebuilt on each call from the slots, so a reference obtained earlier shows the
    // new contents, and its strings should not be held across calls.
    warnings_.clear();
    for (const WarningSlot &slot : s->warnings)
        warnings_.push_back(slot.count > 1 ? slot.text + " (" + std::to_string(slot.count) + " times)" : slot.text);
    if (s->otherWarnings > 0)
        warnings_.push_back(std::to_string(s->otherWarnings) + " more warnings of other kinds");
    return warnings_;
}
