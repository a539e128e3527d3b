#include "dct_decoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "decoder_warnings.h"

namespace {

// Our own warnings beside libjpeg's message codes.
constexpr int kSkippedBytes = -1;
constexpr int kAfterLastRow = -2;

} // namespace

// Everything libjpeg points into, in one block that never moves, and only
// plain data: libjpeg leaves through longjmp, which runs no destructors.
struct DctState {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    JSAMPROW rowPointer;
    int maxScans;
    // The source ran dry: a made-up EOI marker stands for the rest.
    bool dataEnded;
    JDIMENSION endedRow;    // the iMCU row being decoded then
    bool missing;           // entropy data was missing from endedRow on
    WarningTable<JMSG_LENGTH_MAX> warnings;
};

namespace {

DctState *state_of(j_common_ptr cinfo) { return static_cast<DctState *>(cinfo->client_data); }

void note_warning(DctState *s, int code, const char *text)
{
    note_warning(&s->warnings, code, text);
}

// libjpeg's callbacks.  A fatal error leaves for the setjmp of the wrapper
// that called into libjpeg.
void on_error(j_common_ptr cinfo)
{
    DctState *s = state_of(cinfo);
    (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;   // trace messages
    DctState *s = state_of(cinfo);
    ++cinfo->err->num_warnings;
    // Bits were wanted past the made-up end: the row being decoded lacks data.
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && s->dataEnded)
        s->missing = true;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    note_warning(s, cinfo->err->msg_code, text);
}

void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}

boolean on_fill_input(j_decompress_ptr cinfo)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    DctState *s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    if (!s->dataEnded) {
        s->dataEnded = true;
        s->endedRow = cinfo->input_iMCU_row;
        // Running dry before the last iMCU row leaves rows without data.
        // In the last one the decoder may only be reading ahead: it warns
        // when it wants bits it has not got (on_message).  The arithmetic
        // decoder pads in silence, so there any row left is counted lost.
        const JDIMENSION rows = cinfo->total_iMCU_rows;
        if (s->endedRow + 1 < rows || (cinfo->arith_code && s->endedRow < rows))
            s->missing = true;
    }
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void on_skip_input(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    const size_t n = std::min(static_cast<size_t>(count), src->bytes_in_buffer);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;   // a skip past the end finds the end on the next read
}

void on_progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    DctState *s = state_of(cinfo);
    if (s->maxScans > 0 && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > s->maxScans) {
        std::snprintf(s->message, sizeof s->message, "JPEG data has more than %d scans", s->maxScans);
        std::longjmp(s->jump, 1);
    }
}

// The wrappers: each one setjmp around libjpeg calls, no objects with
// destructors, false with s->message on a fatal error.
bool dct_open(DctState *s, const uint8_t *data, size_t size)
{
    s->cinfo.client_data = s;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = on_error;
    s->err.emit_message = on_message;
    if (setjmp(s->jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->src.init_source = on_init_source;
    s->src.fill_input_buffer = on_fill_input;
    s->src.skip_input_data = on_skip_input;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->src.term_source = on_term_source;
    s->src.next_input_byte = data;
    s->src.bytes_in_buffer = size;
    s->cinfo.src = &s->src;
    s->progress.progress_monitor = on_progress;
    s->cinfo.progress = &s->progress;
    (void)jpeg_read_header(&s->cinfo, TRUE);
    return true;
}

bool dct_output_dimensions(DctState *s)
{
    if (setjmp(s->jump))
        return false;
    jpeg_calc_output_dimensions(&s->cinfo);
    return true;
}

bool dct_start(DctState *s)
{
    if (setjmp(s->jump))
        return false;
    (void)jpeg_start_decompress(&s->cinfo);
    return true;
}

bool dct_read_row(DctState *s, bool *got)
{
    if (setjmp(s->jump))
        return false;
    *got = jpeg_read_scanlines(&s->cinfo, &s->rowPointer, 1) == 1;
    return true;
}

bool dct_finish(DctState *s)
{
    if (setjmp(s->jump))
        return false;
    (void)jpeg_finish_decompress(&s->cinfo);
    return true;
}

uint64_t round_up(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// What libjpeg allocates for this image, from its layout (after
// jpeg_calc_output_dimensions): a multi-scan image keeps every
// component's coefficients (a 128-byte block per 8 x 8 samples); any image
// keeps a few rows of 8 x 8 blocks of samples per component, its
// upsampling rows, and tables and pool slack (the fixed part, measured).
uint64_t libjpeg_bytes(const jpeg_decompress_struct &c, bool buffered)
{
    constexpr uint64_t kFixed = 32 * 1024;
    constexpr uint64_t kBlockBytes = sizeof(JBLOCK);
    constexpr uint64_t kMcuBlocks = D_MAX_BLOCKS_IN_MCU;
    uint64_t bytes = kFixed + (buffered ? 0 : kMcuBlocks * kBlockBytes);
    bool subsampledRows = false;
    for (int i = 0; i < c.num_components; ++i)
        subsampledRows = subsampledRows || c.comp_info[i].v_samp_factor < c.max_v_samp_factor;
    // Row groups the sample buffer keeps: one iMCU row, two more for the
    // context rows vertical upsampling wants.
    const uint64_t groups = static_cast<uint64_t>(c.min_DCT_scaled_size) + (subsampledRows ? 2 : 0);
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info &comp = c.comp_info[i];
        const uint64_t h = static_cast<uint64_t>(comp.h_samp_factor), v = static_cast<uint64_t>(comp.v_samp_factor);
        const uint64_t rowBlocks = comp.width_in_blocks;
        bytes += rowBlocks * static_cast<uint64_t>(comp.DCT_scaled_size) * v * groups;
        if (comp.h_samp_factor != c.max_h_samp_factor || comp.v_samp_factor != c.max_v_samp_factor)
            bytes += round_up(c.output_width, static_cast<uint64_t>(c.max_h_samp_factor)) *
                     static_cast<uint64_t>(c.max_v_samp_factor);
        if (buffered)
            bytes += round_up(rowBlocks, h) * round_up(comp.height_in_blocks, v) * kBlockBytes;
    }
    return bytes;
}

// The colour transform as PDF readers decide it (see the header).
bool color_transform(const jpeg_decompress_struct &c, int requested)
{
    if (c.saw_Adobe_marker)
        return c.Adobe_transform != 0;
    if (requested >= 0)
        return requested != 0;
    if (c.num_components != 3)
        return false;
    const bool namedRgb = c.comp_info[0].component_id == 'R' && c.comp_info[1].component_id == 'G' &&
                          c.comp_info[2].component_id == 'B';
    return c.saw_JFIF_marker || !namedRgb;
}

} // namespace

DctDecoder::DctDecoder(const uint8_t *data, size_t size, DctParams params)
    : state_(new DctState{}), data_(data), size_(size), params_(params)
{
}

DctDecoder::~DctDecoder()
{
    // Safe on a zeroed or failed object as well: it frees what the pools hold.
    jpeg_destroy_decompress(&state_->cinfo);
}

bool DctDecoder::fail(const std::string &message)
{
    error_ = message;
    ended_ = true;
    return false;
}

bool DctDecoder::start()
{
    if (started_ || ended_)
        return started_;
    DctState *s = state_.get();
    const uint8_t *data = data_;
    const size_t size = size_;
    s->maxScans = params_.maxScans;
    // Bytes before the start marker FF D8 (a line end after "stream",
    // junk) are passed over, as PDF readers do.
    size_t skip = 0;
    while (skip + 1 < size && !(data[skip] == 0xFF && data[skip + 1] == 0xD8))
        ++skip;
    if (skip + 1 >= size)
        return fail(size == 0 ? "no JPEG data" : "no JPEG start marker in " + std::to_string(size) + " bytes");
    if (skip > 0) {
        const std::string text = std::to_string(skip) + " bytes before the JPEG start marker skipped";
        note_warning(s, kSkippedBytes, text.c_str());
    }
    if (!dct_open(s, data + skip, size - skip))
        return fail(s->message);
    const jpeg_decompress_struct &c = s->cinfo;
    if (c.num_components != 1 && c.num_components != 3 && c.num_components != 4)
        return fail("JPEG data with " + std::to_string(c.num_components) + " components is not supported");
    transform_ = color_transform(c, params_.colorTransform);
    switch (c.num_components) {
    case 1: s->cinfo.jpeg_color_space = JCS_GRAYSCALE; s->cinfo.out_color_space = JCS_GRAYSCALE; break;
    case 3: s->cinfo.jpeg_color_space = transform_ ? JCS_YCbCr : JCS_RGB; s->cinfo.out_color_space = JCS_RGB; break;
    default: s->cinfo.jpeg_color_space = transform_ ? JCS_YCCK : JCS_CMYK; s->cinfo.out_color_space = JCS_CMYK; break;
    }
    if (!dct_output_dimensions(s))
        return fail(s->message);
    if (c.output_components != c.num_components || c.output_width == 0 || c.output_height == 0)
        return fail("JPEG data gives no image");
    width_ = c.output_width;
    height_ = c.output_height;
    components_ = c.output_components;
    const uint64_t rowBytes = uint64_t{width_} * static_cast<uint64_t>(components_);
    if (rowBytes > SIZE_MAX || rowBytes > UINT32_MAX)
        return fail("a JPEG row of " + std::to_string(width_) + " pixels is too long");
    rowBytes_ = static_cast<size_t>(rowBytes);
    buffered_ = c.progressive_mode || c.comps_in_scan < c.num_components;
    const uint64_t held = libjpeg_bytes(c, buffered_) + sizeof(DctState);
    if (held > params_.maxHeldBytes || held > SIZE_MAX)
        return fail("decoding the " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " JPEG image takes " + std::to_string(held) + " bytes, above the limit of " +
                    std::to_string(params_.maxHeldBytes));
    heldBytes_ = static_cast<size_t>(held);
    // libjpeg's own bound on what it buffers, should the figure above fall short.
    s->cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(params_.maxHeldBytes, LONG_MAX));
    started_ = true;
    return true;
}

bool DctDecoder::next_row(uint8_t *row)
{
    if (!started_ || ended_)
        return false;
    DctState *s = state_.get();
    if (!decoding_) {
        if (!dct_start(s))
            return fail(s->message);
        decoding_ = true;
        if (buffered_ && s->dataEnded && !s->missing && s->cinfo.progressive_mode && s->cinfo.coef_bits) {
            // Ended between scans: the last scans of a progressive image
            // leave every coefficient refined to its last bit.
            for (int i = 0; i < s->cinfo.num_components; ++i)
                for (int k = 0; k < DCTSIZE2; ++k)
                    s->missing = s->missing || s->cinfo.coef_bits[i][k] != 0;
        }
        if (buffered_ && s->missing)
            return fail("JPEG data ends early: the scans of the image are incomplete");
    }
    s->rowPointer = row;
    bool got = false;
    if (!dct_read_row(s, &got))
        return fail(s->message);
    if (!got)
        return fail("libjpeg gave no row");
    if (s->missing) {
        // Rows before the first iMCU row lacking data are whole, but for
        // the last one, which vertical upsampling blends with the next row.
        const jpeg_decompress_struct &c = s->cinfo;
        const uint64_t rowsPerIMcu = static_cast<uint64_t>(c.max_v_samp_factor) *
                                     static_cast<uint64_t>(c.min_DCT_scaled_size);
        bool blended = false;
        for (int i = 0; i < c.num_components; ++i)
            blended = blended || c.comp_info[i].v_samp_factor < c.max_v_samp_factor;
        const uint64_t whole = uint64_t{s->endedRow} * rowsPerIMcu;
        const uint64_t good = blended && whole > 0 ? whole - 1 : whole;
        if (rowsDone_ >= good)
            return fail("JPEG data ends early: rows from " + std::to_string(good) + " on are missing");
    }
    ++rowsDone_;
    if (rowsDone_ == height_) {
        ended_ = true;
        // Reads to the end marker; what it finds wrong there spoils no row.
        if (!dct_finish(s)) {
            const std::string text = std::string("after the last row: ") + s->message;
            note_warning(s, kAfterLastRow, text.c_str());
        }
    }
    return true;
}

const std::vector<std::string> &DctDecoder::warnings() const
{
    warnings_ = warning_lines(state_->warnings);
    return warnings_;
}
