// Loads libpdfi.so the way a host does: dlopen, VwGetRtns, pdfi_id_name.
#ifndef PDFI_HOST_MODULE_LOADER_H
#define PDFI_HOST_MODULE_LOADER_H

#include <string>

#include "pdfi.h"

struct PdfiModule {
    void *handle = nullptr;
    void *table[PdfiRoutineTableSlots] = {};
    const uint8_t *idName = nullptr;
    void **(*getRtns)(void **table, uint32_t version) = nullptr;

    // The routine table's entries, typed.
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamCallFn streamSection = nullptr;
    VwStreamCallFn streamRead = nullptr;
    VwStreamCallFn streamTell = nullptr;
    VwStreamCallFn streamSeek = nullptr;
    VwStreamCallFn streamClose = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwCopyOutFn getData = nullptr;
    VwCopyInFn setData = nullptr;
    VwCopyOutFn getSectionData = nullptr;
    VwCopyInFn setSectionData = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
};

// The module next to the running program's build, or $PDFI_MODULE.
std::string pdfi_default_module_path();

// Loads the module at path and fills the table; on failure says why.
bool pdfi_module_load(PdfiModule *module, const std::string &path, std::string *error);
void pdfi_module_unload(PdfiModule *module);

// Fills the table from a module linked into the program itself (the fuzz
// targets), without dlopen; handle stays null.
void pdfi_module_bind(PdfiModule *module, void **(*getRtns)(void **, uint32_t),
                      const uint8_t *idName);

// Any exported name, for tests that call the internal steps directly.
void *pdfi_module_symbol(const PdfiModule &module, const char *name);
template <typename Fn> Fn pdfi_module_fn(const PdfiModule &module, const char *name)
{
    return reinterpret_cast<Fn>(pdfi_module_symbol(module, name));
}

#endif
