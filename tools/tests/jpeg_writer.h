// JPEGs for the tests, compressed with libjpeg in every layout PDF files
// use: colour spaces, markers, sampling, progressive and arithmetic coding,
// restart intervals.
#ifndef PDFI_TOOLS_TESTS_JPEG_WRITER_H
#define PDFI_TOOLS_TESTS_JPEG_WRITER_H

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>

namespace jpeg_writer {

using Bytes = std::vector<uint8_t>;

struct JpegLayout {
    int width = 50, height = 37;           // not whole 8 x 8 or 16 x 16 blocks
    int components = 3;                    // of the source samples
    J_COLOR_SPACE source = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;      // what the JPEG holds
    int adobe = -1, jfif = -1;             // the markers: -1 as libjpeg writes them for `stored`, else 0 or 1
    int hSamp = 1, vSamp = 1;              // of the first component, the others 1 x 1
    bool progressive = false, arithmetic = false;
    unsigned restartRows = 0, restartMcus = 0;
    int quality = 95;
};

// Smooth, so JPEG keeps it closely, and far from gray, so a wrong colour
// transform shows.
inline Bytes source_samples(int width, int height, int components)
{
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int a = x * 255 / std::max(1, width - 1), b = y * 255 / std::max(1, height - 1);
            const int values[4] = {a, b, 255 - a, (a + b) / 4};
            for (int c = 0; c < components; ++c)
                out.push_back(static_cast<uint8_t>(values[c]));
        }
    return out;
}

inline Bytes compress(const JpegLayout &layout, const Bytes &samples)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(layout.width);
    c.image_height = static_cast<JDIMENSION>(layout.height);
    c.input_components = layout.components;
    c.in_color_space = layout.source;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, layout.stored);
    jpeg_set_quality(&c, layout.quality, TRUE);
    if (layout.adobe >= 0)
        c.write_Adobe_marker = layout.adobe != 0;
    if (layout.jfif >= 0)
        c.write_JFIF_header = layout.jfif != 0;
    c.comp_info[0].h_samp_factor = layout.hSamp;
    c.comp_info[0].v_samp_factor = layout.vSamp;
    if (layout.progressive)
        jpeg_simple_progression(&c);
    c.arith_code = layout.arithmetic;
    c.restart_in_rows = static_cast<int>(layout.restartRows);
    c.restart_interval = layout.restartMcus;
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = static_cast<std::size_t>(layout.width * layout.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

} // namespace jpeg_writer

#endif
