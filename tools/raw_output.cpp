/*
 * Writes an image's own compressed data as a JPEG, JPEG 2000, JBIG2 or TIFF file where that shows
 * the same picture as the PDF, and renders a PNG otherwise. render_raw_or_png first asks
 * choose_raw, which judges by the plan alone, then make_raw_file, which reads the data, builds the
 * file and decodes it before it gets the image's name. A reason string passes through both steps;
 * it must start empty, since several helpers take an empty reason as success, and a refusal ends
 * as a remark on the PNG's report.
 */
#include "raw_output.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include <unistd.h>

#include <jpeglib.h>
#include <tiffio.h>


#include "image_render.h"
#include "samples.h"

#ifdef PDFI_HAVE_JBIG2
// Last: jbig2.h defines `inline` away when it is not a macro, which in C++
// it never is.
#include <jbig2.h>
#undef inline
#endif

namespace {

// ---- JPEG header ---------------------------------------------------------

struct JpegError {
    // Must stay the first member: on_jpeg_error casts libjpeg's pointer to the manager back to the
    // whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back into read_jpeg_header,
// which then gives 0.
[[noreturn]] void on_jpeg_error(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}

void on_jpeg_message(j_common_ptr, int) {}

// Plain data only on this frame: libjpeg leaves it by longjmp.
int read_jpeg_header(jpeg_decompress_struct *c, JpegError *error, const uint8_t *data, std::size_t size)
{
    // Armed before the decompressor is created, because creation can already raise an error.
    if (setjmp(error->jump))
        return 0;
    jpeg_create_decompress(c);
    jpeg_mem_src(c, data, static_cast<unsigned long>(size));
    jpeg_read_header(c, TRUE);
    return 1;
}

// ---- files ---------------------------------------------------------------

// A name beside path for its file while it is made.
std::string temporary_beside(const std::string &path)
{
    static_assert(sizeof(pid_t) <= sizeof(long), "pid");
    // The same folder keeps the later rename within one file system, and the process id keeps
    // parallel runs apart: "out/a.jpg" in process 42 gives "out/.a.jpg.42.raw.tmp".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(static_cast<long>(getpid())) + ".raw.tmp";
}

// bytes under path, through a temporary name, so that no half-written
// file is ever left under an image's name.
bool write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    const std::string temporary = temporary_beside(path);
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved at once, since fclose may overwrite errno before the message is put together.
    const int writeErrno = errno;
    // fclose stands first so that the file is closed even after a short write. It can also fail by
    // itself, when buffered bytes reach the disk only now.
    if (std::fclose(file) != 0 || !written) {
        *error = "cannot write " + temporary + ": " + std::strerror(written ? errno : writeErrno);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// ---- the choice ----------------------------------------------------------

bool is_gray_bilevel(const ImagePlan &plan)
{
    const ImageDictInfo &info = plan.data.info;
    // A stencil passes whatever its colour space says, having one bit per pixel and no colours of
    // its own.
    return info.imageMask != 0 || (info.colorSpace.family == FamilyDeviceGray && plan.bits == 1);
}

// The decoded image's look depends on nothing but the data: no Decode,
// no mask, no colour management or tint transform, nothing the plan warned of.
bool plain_image(const ImagePlan &plan, std::string *why)
{
    const ImageDictInfo &info = plan.data.info;
    if (!plan.warnings.empty() || !plan.lateWarnings.empty())
        *why = "the image has warnings";
    else if (plan.decode != nullptr || (info.imageMask != 0 && (info.decode[0] != 0 || info.decode[1] != 1)))
        *why = "it has a /Decode array";
    else if (plan.alpha != AlphaKind::None && plan.alpha != AlphaKind::Stencil)
        *why = "it has a mask";
    else if (plan.iccConverted)
        *why = "its colours are converted with --icc";
    else if (!plan.stages.empty())
        *why = "its colours are converted by the tool (" + plan.facts.colorSpace + ")";
    return why->empty();
}

// Starts with zero bytes, so it has to be compared with memcmp over its 12 bytes and not as a C
// string.
const char *const JpxSignature = "\x00\x00\x00\x0cjP  \r\n\x87\n";

} // namespace

JpegFacts read_jpeg_facts(const uint8_t *data, std::size_t size)
{
    JpegFacts facts;
    if (data == nullptr || size == 0)
        return facts;
    // Zeroed so that jpeg_destroy_decompress finds a null memory manager, and nothing to free, if
    // creation itself fails.
    jpeg_decompress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &on_jpeg_error;
    error.manager.emit_message = &on_jpeg_message;
    if (read_jpeg_header(&c, &error, data, size) != 0) {
        facts.ok = true;
        facts.width = c.image_width;
        facts.height = c.image_height;
        facts.components = c.num_components;
        facts.precision = c.data_precision;
        facts.adobe = c.saw_Adobe_marker != 0;
        // libjpeg's own guess is what viewers built on it show.
        facts.transformed = c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_YCCK;
    }
    jpeg_destroy_decompress(&c);
    return facts;
}

bool ccitt_tiff_expressible(const CcittParams &params, std::string *why)
{
    // A negative k means Group 4, zero or more Group 3. Byte alignment is refused for Group 4
    // alone, as write_ccitt_tiff can express it for Group 3 with GROUP3OPT_FILLBITS.
    if (params.k < 0 && params.encodedByteAlign)
        *why = "its Group 4 data is byte-aligned (/EncodedByteAlign), which TIFF cannot say";
    else if (params.k >= 0 && !params.endOfLine)
        *why = "its Group 3 data has no end-of-line codes, which TIFF's Group 3 needs";
    return why->empty();
}

namespace {

// One walk covers the globals and then the page data, so segment numbers, the page and an end of
// file seen in the first still count in the second.
struct SegmentWalk {
    uint32_t maxNumber = 0;
    bool any = false;
    int pages = 0;              // page information segments
    uint32_t page = 1;          // their page
    bool endOfPage = false, endOfFile = false;
};

uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(v >> shift));
}

// Walks the segments of data, appending them to out; false with why.
bool walk_segments(const std::vector<uint8_t> &data, SegmentWalk *walk, std::vector<uint8_t> *out, std::string *why)
{
    std::size_t at = 0;
    const std::size_t size = data.size();
    while (at < size) {
        const std::size_t start = at;
        // Measures from the current value of at, which is captured by reference. At both calls at
        // is below size, so the subtraction cannot wrap.
        auto need = [&](std::size_t n) { return size - at >= n; };
        // The least a header can go on with: four bytes of number, one of flags and one that
        // starts the count of referred segments.
        if (!need(6)) {
            *why = "its JBIG2 data ends inside a segment header";
            return false;
        }
        const uint32_t number = be32(&data[at]);
        const uint8_t flags = data[at + 4];
        const int type = flags & 0x3f;
        at += 5;
        // The top three bits hold the count itself from 0 to 4, while 7 announces the long form. 5
        // and 6 are refused below.
        uint64_t referred = data[at] >> 5;
        if (referred == 7) {
            if (!need(4)) {
                *why = "its JBIG2 data ends inside a segment header";
                return false;
            }
            referred = be32(&data[at]) & 0x1fffffffu;
            // The long form is a 4-byte count followed by one retention bit per referred segment
            // and one for this segment, rounded up to bytes: 9 references take (9 + 1 + 7) / 8 =
            // 2, so 6 bytes are skipped.
            at += 4 + (referred + 1 + 7) / 8;
        } else if (referred > 4) {
            *why = "its JBIG2 data has a malformed segment header";
            return false;
        } else {
            at += 1;
        }
        // The width of a reference follows from this segment's own number: segment 300 with 3
        // references spends 6 bytes on them.
        const uint64_t referredSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        const uint64_t pageSize = (flags & 0x40) != 0 ? 4 : 1;
        // The long form may have moved at beyond the end, so that is tested before the
        // subtraction. The product is 64-bit and cannot overflow with a 29-bit count.
        if (at > size || size - at < referred * referredSize + pageSize + 4) {
            *why = "its JBIG2 data ends inside a segment header";
            return false;
        }
        at += static_cast<std::size_t>(referred * referredSize);
        const uint32_t page = pageSize == 4 ? be32(&data[at]) : data[at];
        at += static_cast<std::size_t>(pageSize);
        const uint32_t length = be32(&data[at]);
        at += 4;
        // The end of such a segment could be found only by parsing its data, and the copy below
        // needs the length.
        if (length == 0xffffffffu) {
            *why = "a JBIG2 segment of unknown length cannot be copied";
            return false;
        }
        if (size - at < length) {
            *why = "its JBIG2 data ends inside a segment";
            return false;
        }
        at += length;
        // Tested after the header is parsed, so one more segment of whatever type is refused, even
        // if the end of file came in the globals.
        if (walk->endOfFile) {
            *why = "its JBIG2 data goes on after an end of file";
            return false;
        }
        // Types 48, 49 and 51 are page information, end of page and end of file. The page is noted
        // before the test below, so a page information segment passes its own check.
        if (type == 48) {
            ++walk->pages;
            walk->page = page;
        } else if (type == 49) {
            walk->endOfPage = true;
        } else if (type == 51) {
            walk->endOfFile = true;
        }
        if (page > 1 && page != walk->page) {
            *why = "its JBIG2 data has segments of more than one page";
            return false;
        }
        // jbig2_standalone numbers the segments it appends from here, so this must be the highest
        // number and not the last one.
        walk->maxNumber = walk->any ? std::max(walk->maxNumber, number) : number;
        walk->any = true;
        out->insert(out->end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                    data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

// A segment with no data and no referred segments.
void empty_segment(uint32_t number, int type, uint32_t page, std::vector<uint8_t> *out)
{
    // Mirrors what walk_segments reads: number, flags, no references, page, length 0. Page 1 takes
    // 11 bytes; a page above 255 sets flag 0x40 and takes four bytes instead of one.
    put32(out, number);
    out->push_back(static_cast<uint8_t>(type | (page > 255 ? 0x40 : 0)));
    out->push_back(0);
    if (page > 255)
        put32(out, page);
    else
        out->push_back(static_cast<uint8_t>(page));
    put32(out, 0);
}

} // namespace

bool jbig2_standalone(const std::vector<uint8_t> &globals, const std::vector<uint8_t> &page,
                      std::vector<uint8_t> *file, std::string *why)
{
    // The file header: its ID string, sequential organisation, one page.
    *file = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 0x01};
    put32(file, 1);
    SegmentWalk walk;
    // Globals go first, because the page's segments refer back to them.
    if (!walk_segments(globals, &walk, file, why) || !walk_segments(page, &walk, file, why))
        return false;
    if (walk.pages != 1) {
        *why = walk.pages == 0 ? "its JBIG2 data has no page information segment"
                               : "its JBIG2 data holds more than one page";
        return false;
    }
    // With segments numbered up to 5, the end of page becomes 6 and the end of file 7. If the data
    // brings its own end of file nothing is added, as nothing may follow it.
    uint32_t next = walk.maxNumber + 1;
    if (!walk.endOfPage && !walk.endOfFile)
        empty_segment(next++, 49, walk.page, file);
    if (!walk.endOfFile)
        empty_segment(next, 51, 0, file);
    return true;
}

RawChoice choose_raw(const ImagePlan &plan)
{
    RawChoice choice;
    // The last filter alone decides the format; image_data undoes those in front of it.
    if (plan.encoded.steps.empty() || !is_image_filter(plan.encoded.steps.back().kind))
        return choice;   // samples without a file format of their own: PNG, nothing to say
    const FilterStep &step = plan.encoded.steps.back();
    const ImageDictInfo &info = plan.data.info;
    if (!plain_image(plan, &choice.why))
        return choice;
    switch (step.kind) {
    case FilterStep::Kind::Dct: {
        const uint32_t family = info.colorSpace.family;
        // Four components are tested before the family, since an ICCBased space can have four as
        // well.
        if (plan.components == 4)
            choice.why = "a CMYK or YCCK JPEG, which no viewer shows as it is decoded";
        else if (family != FamilyDeviceGray && family != FamilyDeviceRGB && family != FamilyICCBased)
            choice.why = "its colour space (" + plan.facts.colorSpace + ") is converted";
        else
            choice.extension = ".jpg";
        break;
    }
    case FilterStep::Kind::Jpx:
        if (plan.jpxSpaceGiven)
            choice.why = "its /ColorSpace overrides the JPX data's own";
        else if (plan.jpxSmaskInData)
            choice.why = "it has /SMaskInData";
        else if (plan.jpxOpacity)
            choice.why = "the JPX data has an opacity channel the PDF does not use";
        else
            choice.extension = ".j2k";   // or .jp2, once the data is seen
        break;
    case FilterStep::Kind::Jbig2:
#ifdef PDFI_HAVE_JBIG2
        if (!is_gray_bilevel(plan))
            choice.why = "its colour space (" + plan.facts.colorSpace + ") is converted";
        else
            choice.extension = ".jb2";
#else
        choice.why = "JBIG2 support was left out of this build";
#endif
        break;
    case FilterStep::Kind::Ccitt:
        if (!is_gray_bilevel(plan))
            choice.why = "its colour space (" + plan.facts.colorSpace + ") is converted";
        else if (step.ccitt.columns != static_cast<int64_t>(info.width))
            choice.why = "its /Columns differs from its /Width";
        else if (ccitt_tiff_expressible(step.ccitt, &choice.why))
            choice.extension = ".tif";
        break;
    default: break;
    }
    // A branch either sets the extension or leaves a reason, so the extension alone tells whether
    // a raw file is worth trying.
    choice.raw = !choice.extension.empty();
    return choice;
}

namespace {

// The bytes in front of the image filter decoded, or the raw data.
bool image_data(const ImagePlan &plan, uint64_t maxBytes, std::vector<uint8_t> *out, std::string *why)
{
    const EncodedData &encoded = plan.encoded;
    if (!encoded.raw) {
        *why = "its data cannot be read";
        return false;
    }
    // With a single step the raw bytes already are the image file's data. Otherwise every step but
    // the last is run, with maxBytes passed on as the limit.
    if (encoded.steps.size() == 1) {
        *out = *encoded.raw;
        return true;
    }
    std::string error;
    if (!decode_front(encoded, encoded.steps.size() - 1, maxBytes, out, &error)) {
        *why = "the filters in front of its image data fail (" + error + ")";
        return false;
    }
    return true;
}

// Every row of the in-PDF decode, each handed to check; false with why
// when the data does not decode cleanly or check says no.
bool decode_rows(const ImagePlan &plan, const std::function<bool(uint32_t, const uint8_t *)> &check,
                 std::string *why)
{
    const uint32_t height = plan.data.info.height;
    // A new decoder for every call, so the rows can be gone through twice, as check_jbig2 does.
    std::unique_ptr<RowDecoder> decoder = make_row_decoder(plan.encoded, plan.rowBytes, height);
    std::vector<uint8_t> row(static_cast<std::size_t>(plan.rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        if (!decoder->next_row(row.data())) {
            *why = "its data holds " + std::to_string(y) + " of " + std::to_string(height) + " lines";
            return false;
        }
        if (check && !check(y, row.data())) {
            *why = "its raw file decodes differently from the PDF's data (line " + std::to_string(y) + ")";
            return false;
        }
    }
    // Called before the tests below, so that whatever it still finds behind the last row counts
    // too.
    decoder->finish();
    // A mere warning is enough to refuse: other programs may treat such data differently, and the
    // image then becomes a PNG.
    if (decoder->bytes_done() < plan.rowBytes * height || !decoder->error().empty() ||
        !decoder->damage().empty() || !decoder->warnings().empty()) {
        *why = "its data decodes with a complaint";
        return false;
    }
    return true;
}

// Whether x of a bilevel row is black as the PDF shows it: sample 0.
bool pdf_black(const uint8_t *row, uint32_t x)
{
    return (row[x / 8] & (0x80u >> (x % 8))) == 0;
}

#ifdef PDFI_HAVE_JBIG2
struct Jbig2Complaint {
    bool fatal = false;
};

void on_jbig2_message(void *data, const char *, Jbig2Severity severity, uint32_t)
{
    // Lesser messages are dropped, as the comparison of the pixels shows whether they mattered.
    if (severity == JBIG2_SEVERITY_FATAL)
        static_cast<Jbig2Complaint *>(data)->fatal = true;
}

// The standalone file decoded by jbig2dec, compared with the PDF's rows.
// The in-PDF decode runs first, within the limits: the standalone file
// holds the same segments, so jbig2dec then holds no more than it did.
bool check_jbig2(const ImagePlan &plan, const std::vector<uint8_t> &file, std::string *why)
{
    // Without a check this asks only whether the data decodes cleanly.
    if (!decode_rows(plan, nullptr, why))
        return false;
    Jbig2Complaint complaint;
    Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, static_cast<Jbig2Options>(0), nullptr, &on_jbig2_message, &complaint);
    if (ctx == nullptr) {
        *why = "jbig2dec cannot start";
        return false;
    }
    Jbig2Image *page = nullptr;
    if (jbig2_data_in(ctx, file.data(), file.size()) >= 0 && !complaint.fatal)
        page = jbig2_page_out(ctx);
    bool ok = false;
    const ImageDictInfo &info = plan.data.info;
    if (page == nullptr || complaint.fatal) {
        *why = "its standalone JBIG2 file does not decode";
    } else if (page->width != info.width || page->height != info.height) {
        *why = "its standalone JBIG2 file's page is not the image's size";
    } else {
        // The page's size has been matched above, so the row and column bounds hold for its bitmap
        // too.
        ok = decode_rows(
            plan,
            [&](uint32_t y, const uint8_t *row) {
                // Rows are stride bytes apart. A set bit is black in JBIG2 but white in the PDF's
                // rows, so the test compares blackness and not the bits.
                const uint8_t *line = page->data + static_cast<std::size_t>(y) * page->stride;
                for (uint32_t x = 0; x < info.width; ++x)
                    if (((line[x / 8] & (0x80u >> (x % 8))) != 0) != pdf_black(row, x))
                        return false;
                return true;
            },
            why);
    }
    // The page belongs to the context's allocator and has to be released before the context is
    // freed.
    if (page != nullptr)
        jbig2_release_page(ctx, page);
    jbig2_ctx_free(ctx);
    return ok;
}
#endif

int on_tiff_message(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;   // kept quiet: a failure shows in the calls' results
}

TIFF *open_tiff(const std::string &path, const char *mode)
{
    // Handlers set through options apply to this one file and leave libtiff's process-wide
    // handlers as they were.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &on_tiff_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &on_tiff_message, nullptr);
    TIFF *tiff = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The CCITT data in a one-strip TIFF at path.
bool write_ccitt_tiff(const ImagePlan &plan, const std::vector<uint8_t> &data, const std::string &path,
                      std::string *why)
{
    const CcittParams &params = plan.encoded.steps.back().ccitt;
    const ImageDictInfo &info = plan.data.info;
    TIFF *tiff = open_tiff(path, "w");
    if (tiff == nullptr) {
        *why = "cannot create " + path;
        return false;
    }
    // One strip spans all rows, so the whole CCITT stream can go in as strip 0.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, info.width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, info.height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 1 && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, info.height) == 1 &&
              // White runs decode to 0 bits: black is 1 unless /BlackIs1 flips the picture.
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           params.blackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE) == 1;
    if (ok && params.k < 0)
        ok = TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1 &&
             TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, 0) == 1;
    else if (ok)
        ok = TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3) == 1 &&
             TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS,
                          (params.k > 0 ? GROUP3OPT_2DENCODING : 0) | (params.encodedByteAlign ? GROUP3OPT_FILLBITS : 0)) == 1;
    // The raw call stores the bytes without running libtiff's encoder, so the fields above must
    // describe them exactly.
    if (ok)
        ok = TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t *>(data.data()), static_cast<tmsize_t>(data.size())) >= 0;
    // Writes the directory but returns nothing; a failure here shows when check_ccitt_tiff reads
    // the file back.
    TIFFClose(tiff);
    if (!ok) {
        *why = "the TIFF file cannot be written";
        std::remove(path.c_str());
    }
    return ok;
}

// The TIFF at path read back by libtiff, compared with the PDF's rows.
bool check_ccitt_tiff(const ImagePlan &plan, const std::string &path, std::string *why)
{
    TIFF *tiff = open_tiff(path, "r");
    if (tiff == nullptr) {
        *why = "its TIFF file cannot be read back";
        return false;
    }
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const tmsize_t lineSize = TIFFScanlineSize(tiff);
    const ImageDictInfo &info = plan.data.info;
    std::vector<uint8_t> line(lineSize > 0 ? static_cast<std::size_t>(lineSize) : 0);
    // The scanline must hold a bit for each pixel: 1728 pixels need 216 bytes. A size of zero or
    // an error fails here as well.
    bool ok = line.size() * 8 >= info.width;
    if (!ok)
        *why = "its TIFF file cannot be read back";
    else
        ok = decode_rows(
            plan,
            [&](uint32_t y, const uint8_t *row) {
                // decode_rows hands over the rows from 0 upwards, the order in which a compressed
                // strip can be read.
                if (TIFFReadScanline(tiff, line.data(), y, 0) != 1)
                    return false;
                for (uint32_t x = 0; x < info.width; ++x) {
                    const bool set = (line[x / 8] & (0x80u >> (x % 8))) != 0;
                    // Under min-is-white a set bit is black, otherwise a clear one is.
                    if ((photometric == PHOTOMETRIC_MINISWHITE ? set : !set) != pdf_black(row, x))
                        return false;
                }
                return true;
            },
            why);
    TIFFClose(tiff);
    return ok;
}

std::string with_extension(const std::string &name, const std::string &extension)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "v1.2/img" becomes "v1.2/img.jpg", while
    // "out/a.png" becomes "out/a.jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + extension;
    return name.substr(0, dot) + extension;
}

// The raw file for choice, checked; written beside pngPath (its extension
// replaced) when that is not empty.
bool make_raw_file(const ImagePlan &plan, RawChoice *choice, const std::string &pngPath, std::string *why)
{
    const uint64_t maxBytes = plan.encoded.maxHeld;
    std::vector<uint8_t> data;
    if (!image_data(plan, maxBytes, &data, why))
        return false;
    const FilterStep &step = plan.encoded.steps.back();
    const ImageDictInfo &info = plan.data.info;
    switch (step.kind) {
    case FilterStep::Kind::Dct: {
        const JpegFacts facts = read_jpeg_facts(data.data(), data.size());
        if (!facts.ok) {
            *why = "its JPEG header cannot be read";
            return false;
        }
        // The PDF's dictionary and the JPEG header must agree, as a viewer of the bare file sees
        // the header alone.
        if (facts.precision != 8 || facts.components != plan.components || facts.width != info.width ||
            facts.height != info.height) {
            *why = "its JPEG data is not the image the dictionary describes (size, components or precision)";
            return false;
        }
        // A negative value takes no part. A /ColorTransform of 0 on data libjpeg takes for YCbCr
        // is refused: the PDF shows the samples as they are, a viewer would convert them.
        if (facts.components == 3 && step.colorTransform >= 0 && (step.colorTransform != 0) != facts.transformed) {
            *why = "its /ColorTransform " + std::to_string(step.colorTransform) + " disagrees with the JPEG's markers";
            return false;
        }
        if (!decode_rows(plan, nullptr, why))
            return false;
        break;
    }
    case FilterStep::Kind::Jpx:
        // Data without the signature keeps .j2k. The change is made in choice, so the reported
        // name follows it.
        if (data.size() >= 12 && std::memcmp(data.data(), JpxSignature, 12) == 0)
            choice->extension = ".jp2";
        if (!decode_rows(plan, nullptr, why))
            return false;
        break;
    case FilterStep::Kind::Jbig2: {
#ifdef PDFI_HAVE_JBIG2
        std::vector<uint8_t> file;
        const std::vector<uint8_t> noGlobals;
        // Missing globals are walked as an empty vector, which adds no segments.
        if (!jbig2_standalone(step.jbig2Globals ? *step.jbig2Globals : noGlobals, data, &file, why) ||
            !check_jbig2(plan, file, why))
            return false;
        // From here data is the standalone file, so the common write at the end stores what was
        // checked.
        data = std::move(file);
        break;
#else
        *why = "JBIG2 support was left out of this build";
        return false;
#endif
    }
    case FilterStep::Kind::Ccitt: {
        // The TIFF is made and read back first; a listing's goes again.
        const std::string target = pngPath.empty() ? std::string() : with_extension(pngPath, choice->extension);
        char scratch[] = "/tmp/pdfi-raw-XXXXXX";
        std::string made;
        if (target.empty()) {
            // mkstemp fills in the name and creates the file, which reserves it. The descriptor is
            // closed because libtiff opens the file by name.
            const int fd = mkstemp(scratch);
            if (fd < 0) {
                *why = "no scratch file for its TIFF";
                return false;
            }
            close(fd);
            made = scratch;
        } else {
            made = temporary_beside(target);
        }
        // Written and read back under the temporary name, so a TIFF that differs from the PDF's
        // rows does not reach the target.
        bool ok = write_ccitt_tiff(plan, data, made, why) && check_ccitt_tiff(plan, made, why);
        if (ok && !target.empty() && std::rename(made.c_str(), target.c_str()) != 0) {
            *why = "cannot rename " + made + " to " + target + ": " + std::strerror(errno);
            ok = false;
        }
        // After a successful rename the temporary name is gone; in the other cases the file is
        // still there and has to be removed.
        if (!ok || target.empty())
            std::remove(made.c_str());
        // Returns directly, since the TIFF is already in place and data still holds the bare CCITT
        // stream.
        return ok;
    }
    default: return false;
    }
    // An empty path is a listing: the checks above have run, and nothing is written.
    return pngPath.empty() || write_whole_file(with_extension(pngPath, choice->extension), data, why);
}

} // namespace

ImageReport render_raw_or_png(const PdfiModule &module, ImagePlan &plan, const std::string &path,
                              const std::string &name)
{
    RawChoice choice = choose_raw(plan);
    std::string why = choice.why;
    if (choice.raw) {
        if (make_raw_file(plan, &choice, path, &why)) {
            ImageReport report;
            report.facts = plan.facts;
            report.outcome = Outcome::Written;
            report.output = with_extension(name, choice.extension);
            // Drops this plan's hold on the compressed data once the raw file is done. On the way
            // to render_image it is kept.
            plan.encoded.raw.reset();
            return report;
        }
        if (why.empty())
            why = "its file cannot be written";
    }
    ImageReport report = render_image(module, plan, path, name);
    // An image without a file format of its own has an empty reason and so gets no remark.
    if (!why.empty())
        report.remarks.push_back("--raw: decoded, as " + why);
    return report;
}
