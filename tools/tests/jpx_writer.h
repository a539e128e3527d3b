// JPEG 2000 data for the tests: images encoded losslessly with OpenJPEG's
// encoder (codestreams and JP2 files) from a busy pattern of samples, and
// JP2 boxes written by hand around its codestreams.
#ifndef PDFI_TOOLS_TESTS_JPX_WRITER_H
#define PDFI_TOOLS_TESTS_JPX_WRITER_H

#include <gtest/gtest.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace jpx_writer {

using Bytes = std::vector<uint8_t>;

struct Component {
    uint32_t dx = 1, dy = 1;
    int prec = 8;
    bool sgnd = false;
    uint16_t alpha = 0;   // 1 or 2: OpenJPEG's JP2 writer gives it a channel definition
};

struct JpxLayout {
    uint32_t width = 61, height = 43;   // on the reference grid; odd, so subsampling leaves a part
    std::vector<Component> comps = {{}, {}, {}};
    OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2;
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB;
    uint32_t tile = 0;            // tile width and height, 0: one tile
    uint32_t x0 = 0, y0 = 0;      // the image's offset on the reference grid
    OPJ_PROG_ORDER order = OPJ_LRCP;
    bool mct = false;             // the reversible colour transform
    char tilePartsBy = 0;         // 'R': a tile-part per resolution
    int resolutions = 4;
};

inline uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Samples of component k at (x, y) of its own grid, busy enough for every
// bit to matter, within the component's range.
inline int32_t sample(const Component &c, int k, uint32_t x, uint32_t y)
{
    const uint32_t range = 1u << c.prec;
    const uint32_t v = (x * (3u + 2u * static_cast<uint32_t>(k)) + y * (5u + static_cast<uint32_t>(k)) +
                        (x * y) % 7u * 11u + static_cast<uint32_t>(k) * 40u) * (range > 256 ? 257u : 1u) % range;
    return c.sgnd ? static_cast<int32_t>(v) - static_cast<int32_t>(range / 2) : static_cast<int32_t>(v);
}

// A seekable memory stream for OpenJPEG's writer (the JP2 writer goes back
// to fill in box lengths).
struct MemoryOut {
    Bytes bytes;
    std::size_t pos = 0;
};

inline OPJ_SIZE_T out_write(void *buffer, OPJ_SIZE_T n, void *user)
{
    MemoryOut *m = static_cast<MemoryOut *>(user);
    if (m->bytes.size() < m->pos + n)
        m->bytes.resize(m->pos + n);
    std::memcpy(m->bytes.data() + m->pos, buffer, n);
    m->pos += n;
    return n;
}
inline OPJ_OFF_T out_skip(OPJ_OFF_T n, void *user)
{
    static_cast<MemoryOut *>(user)->pos += static_cast<std::size_t>(n);
    return n;
}
inline OPJ_BOOL out_seek(OPJ_OFF_T at, void *user)
{
    static_cast<MemoryOut *>(user)->pos = static_cast<std::size_t>(at);
    return OPJ_TRUE;
}

inline void quiet(const char *, void *) {}

// Each component's samples on its own grid, as the encoder takes them.
inline opj_image_t *source_image(const JpxLayout &layout)
{
    std::vector<opj_image_cmptparm_t> parms(layout.comps.size());
    for (std::size_t k = 0; k < layout.comps.size(); ++k) {
        const Component &c = layout.comps[k];
        opj_image_cmptparm_t &p = parms[k];
        std::memset(&p, 0, sizeof p);
        p.dx = c.dx;
        p.dy = c.dy;
        p.x0 = ceil_div(layout.x0, c.dx);
        p.y0 = ceil_div(layout.y0, c.dy);
        p.w = ceil_div(layout.x0 + layout.width, c.dx) - p.x0;
        p.h = ceil_div(layout.y0 + layout.height, c.dy) - p.y0;
        p.prec = static_cast<OPJ_UINT32>(c.prec);
        p.sgnd = c.sgnd;
    }
    opj_image_t *image = opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), layout.space);
    image->x0 = layout.x0;
    image->y0 = layout.y0;
    image->x1 = layout.x0 + layout.width;
    image->y1 = layout.y0 + layout.height;
    for (std::size_t k = 0; k < layout.comps.size(); ++k) {
        opj_image_comp_t &c = image->comps[k];
        c.alpha = layout.comps[k].alpha;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                c.data[y * c.w + x] = sample(layout.comps[k], static_cast<int>(k), x, y);
    }
    return image;
}

// Encodes losslessly with OpenJPEG; `samples` may replace the pattern.
inline Bytes encode(const JpxLayout &layout, const std::function<void(opj_image_t *)> &samples = {})
{
    opj_image_t *image = source_image(layout);
    if (samples)
        samples(image);
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    p.prog_order = layout.order;
    p.tcp_mct = layout.mct ? 1 : 0;
    // As many resolutions as the smallest tile-component allows.
    uint32_t smallest = std::min(layout.tile ? layout.tile : layout.width, layout.tile ? layout.tile : layout.height);
    for (const Component &c : layout.comps)
        smallest = std::min({smallest, ceil_div(layout.tile ? layout.tile : layout.width, c.dx),
                             ceil_div(layout.tile ? layout.tile : layout.height, c.dy)});
    p.numresolution = 1;
    while (p.numresolution < layout.resolutions && (1u << p.numresolution) <= smallest)
        ++p.numresolution;
    if (layout.tile) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = static_cast<int>(layout.tile);
        p.cp_tdy = static_cast<int>(layout.tile);
    }
    if (layout.tilePartsBy) {
        p.tp_on = 1;
        p.tp_flag = layout.tilePartsBy;
    }
    opj_codec_t *codec = opj_create_compress(layout.codec);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    MemoryOut out;
    opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_write_function(stream, out_write);
    opj_stream_set_skip_function(stream, out_skip);
    opj_stream_set_seek_function(stream, out_seek);
    opj_stream_set_user_data(stream, &out, nullptr);
    const bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok) << "OpenJPEG's encoder failed";
    return ok ? out.bytes : Bytes{};
}

// --- JP2 boxes written here around a codestream ---

inline void put32(Bytes *b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b->push_back(static_cast<uint8_t>(v >> s));
}
inline void put16(Bytes *b, uint32_t v)
{
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
inline Bytes box(const char *type, const Bytes &contents)
{
    Bytes b;
    put32(&b, static_cast<uint32_t>(contents.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}
inline Bytes colr_enumerated(uint32_t cs)
{
    Bytes c = {1, 0, 0};
    put32(&c, cs);
    return box("colr", c);
}
inline Bytes colr_icc(const Bytes &profile, uint8_t method = 2)
{
    Bytes c = {method, 0, 0};
    c.insert(c.end(), profile.begin(), profile.end());
    return box("colr", c);
}
struct Definition {
    uint16_t cn, typ, asoc;
};
inline Bytes cdef(const std::vector<Definition> &defs)
{
    Bytes c;
    put16(&c, static_cast<uint32_t>(defs.size()));
    for (const Definition &d : defs) {
        put16(&c, d.cn);
        put16(&c, d.typ);
        put16(&c, d.asoc);
    }
    return box("cdef", c);
}
// A palette of `entries` rows of 8-bit (or `bits`) columns, and the mapping
// of every column over component 0.
inline Bytes pclr_and_cmap(const std::vector<std::vector<uint32_t>> &rows, int bits = 8)
{
    Bytes p;
    const std::size_t columns = rows.front().size();
    put16(&p, static_cast<uint32_t>(rows.size()));
    p.push_back(static_cast<uint8_t>(columns));
    for (std::size_t k = 0; k < columns; ++k)
        p.push_back(static_cast<uint8_t>(bits - 1));
    for (const auto &row : rows)
        for (uint32_t v : row) {
            if (bits > 8)
                p.push_back(static_cast<uint8_t>(v >> 8));
            p.push_back(static_cast<uint8_t>(v));
        }
    Bytes m;
    for (std::size_t k = 0; k < columns; ++k) {
        put16(&m, 0);
        m.push_back(1);
        m.push_back(static_cast<uint8_t>(k));
    }
    Bytes out = box("pclr", p);
    const Bytes map = box("cmap", m);
    out.insert(out.end(), map.begin(), map.end());
    return out;
}
inline Bytes jp2_file(const Bytes &codestream, const std::vector<Bytes> &headerBoxes)
{
    Bytes f = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    Bytes ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    const Bytes ft = box("ftyp", ftyp);
    f.insert(f.end(), ft.begin(), ft.end());
    // The image header from the codestream's SIZ (OpenJPEG's reader checks it).
    Bytes ihdr;
    put32(&ihdr, uint32_t{codestream[12]} << 24 | uint32_t{codestream[13]} << 16 | uint32_t{codestream[14]} << 8 |
                     codestream[15]);
    put32(&ihdr, uint32_t{codestream[8]} << 24 | uint32_t{codestream[9]} << 16 | uint32_t{codestream[10]} << 8 |
                     codestream[11]);
    ihdr.insert(ihdr.end(), {codestream[40], codestream[41], codestream[42], 7, 0, 0});
    Bytes header = box("ihdr", ihdr);
    for (const Bytes &b : headerBoxes)
        header.insert(header.end(), b.begin(), b.end());
    const Bytes h = box("jp2h", header), c = box("jp2c", codestream);
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), c.begin(), c.end());
    return f;
}

} // namespace jpx_writer

#endif
