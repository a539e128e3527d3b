// libFuzzer target: the stream protocol, through the module linked into
// the target.  The case's bytes are laid out in stream_harness.h.
#include "stream_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PdfiModule module = [] {
        PdfiModule linked;
        pdfi_module_bind(&linked, &VwGetRtns, pdfi_id_name);
        return linked;
    }();
    run_stream_case(module, data, size);
    return 0;
}
