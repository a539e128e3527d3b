// libFuzzer target: the tool's PDF path on arbitrary bytes, seeded with
// real and generated PDFs: qpdf opens (and repairs) the file, the tool
// finds every image, maps it onto the record, decodes its data and renders
// it through the module linked into the target.  Inputs of odd length are
// rendered in the listing mode (no PNG files; lengths of 3 mod 4 as the
// JSON inventory, which renders nothing), the others are written as PNG
// files into a scratch folder in memory and checked to decode whole; by
// their length some go through --icc (divisible by 3), every place an image
// can be (by 7), masks at their full size (1 mod 5) or --raw (by 5).
// The limits are smaller than the tool's defaults so that claimed sizes
// cost little (the limit checks themselves are the same code).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli.h"
#include "extract.h"
#include "fuzz_input.h"
#include "module_loader.h"
#include "png_file.h"

namespace {

constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 22;
constexpr uint64_t kFuzzMaxBytes = uint64_t{1} << 26;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PdfiModule module = [] {
        PdfiModule linked;
        pdfi_module_bind(&linked, &VwGetRtns, pdfi_id_name);
        return linked;
    }();
    static const std::string scratch = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                                       std::string("/pdfi-pdf-fuzz-") + std::to_string(getpid());
    static const std::string path = scratch + ".pdf";
    const bool write = size % 2 == 0;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    Options options;
    options.files = {path};
    options.list = write ? ListFormat::None : size % 4 == 1 ? ListFormat::Table : ListFormat::Json;
    options.outputDir = scratch;
    options.quiet = true;
    options.limits.maxPixels = kFuzzMaxPixels;
    options.limits.maxBytes = kFuzzMaxBytes;
    // A third of the inputs through the ICC path.
    options.color.icc = size % 3 == 0;
    options.allObjects = options.glyphs = options.annotationsAll = size % 7 == 0;
    options.limits.maskAtMax = size % 5 == 1;
    options.raw = size % 5 == 0;
    std::ostringstream out, err;
    const int status = run_extract(module, options, out, err);
    FUZZ_CHECK(status == ExitAllWritten || status == ExitSomeImagesFailed || status == ExitBadFile);
    std::remove(path.c_str());
    if (write) {
        // Whatever was written is a whole PNG file (or with --raw an image
        // file of its own), and nothing else is left.
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(scratch, error)) {
            const std::string extension = entry.path().extension().string();
            if (options.raw && extension != ".png") {
                FUZZ_CHECK(extension == ".jpg" || extension == ".jp2" || extension == ".j2k" || extension == ".jb2" ||
                           extension == ".tif");
                continue;
            }
            FUZZ_CHECK(extension == ".png");
            Rgba8Image image;
            std::string why;
            FUZZ_CHECK(png_read_rgba8(entry.path().string(), &image, &why));
        }
        std::filesystem::remove_all(scratch, error);
    }
    return 0;
}
