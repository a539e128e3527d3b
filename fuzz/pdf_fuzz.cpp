// libFuzzer target: the tool's PDF path on arbitrary bytes, seeded with
// real and generated PDFs: qpdf opens (and repairs) the file, the tool
// finds every image, maps it onto the record, decodes its data and renders
// it through the module linked into the target.  The listing mode renders
// every image without writing PNG files; the limits are smaller than the
// tool's defaults so that claimed sizes cost little (the limit checks
// themselves are the same code).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli.h"
#include "extract.h"
#include "fuzz_input.h"
#include "module_loader.h"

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
    static const std::string path = "/tmp/pdfi-pdf-fuzz-" + std::to_string(getpid()) + ".pdf";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    Options options;
    options.files = {path};
    options.list = ListFormat::Json;
    options.quiet = true;
    options.limits.maxPixels = kFuzzMaxPixels;
    options.limits.maxBytes = kFuzzMaxBytes;
    std::ostringstream out, err;
    const int status = run_extract(module, options, out, err);
    FUZZ_CHECK(status == ExitAllWritten || status == ExitSomeImagesFailed || status == ExitBadFile);
    std::remove(path.c_str());
    return 0;
}
