/*
 * Loads the module's shared library and turns its routine table into typed function pointers.
 * pdfi_module_load opens the library, finds two symbols and leaves the rest to pdfi_module_bind,
 * which can also be used alone with a getRtns already at hand. The pointers stay usable only until
 * pdfi_module_unload.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include <cstdlib>

#ifndef PDFI_MODULE_DEFAULT_PATH
#define PDFI_MODULE_DEFAULT_PATH "libpdfi.so"
#endif

namespace {

// The cast is unchecked, so Fn has to match the prototype of the routine at that index.
template <typename Fn> Fn slot(const PdfiModule &module, int index)
{
    return reinterpret_cast<Fn>(module.table[index]);
}

} // namespace

std::string pdfi_default_module_path()
{
    const char *fromEnv = std::getenv("PDFI_MODULE");
    // An environment variable that is set but empty counts as not set.
    if (fromEnv != nullptr && *fromEnv != '\0')
        return fromEnv;
    return PDFI_MODULE_DEFAULT_PATH;
}

bool pdfi_module_load(PdfiModule *module, const std::string &path, std::string *error)
{
    *module = PdfiModule{};
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // module's symbols from being used to resolve libraries loaded afterwards.
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : ("cannot load " + path);
        return false;
    }
    auto getRtns = reinterpret_cast<void **(*)(void **, uint32_t)>(dlsym(module->handle, "VwGetRtns"));
    module->idName = static_cast<const uint8_t *>(dlsym(module->handle, "pdfi_id_name"));
    if (getRtns == nullptr || module->idName == nullptr) {
        *error = path + ": not a PDFI module (VwGetRtns or pdfi_id_name missing)";
        pdfi_module_unload(module);
        return false;
    }
    // pdfi_module_bind resets the whole structure, so the handle is saved across the call;
    // otherwise the library could no longer be closed.
    void *handle = module->handle;
    pdfi_module_bind(module, getRtns, module->idName);
    module->handle = handle;
    return true;
}

// Leaves handle null, so for a module bound directly, unloading closes no library and
// pdfi_module_symbol returns null.
void pdfi_module_bind(PdfiModule *module, void **(*getRtns)(void **, uint32_t),
                      const uint8_t *idName)
{
    *module = PdfiModule{};
    module->idName = idName;
    module->getRtns = getRtns;
    // Fills the table that the slot calls below read, so it must come first.
    getRtns(module->table, VwVersionFull);
    module->streamOpen = slot<VwStreamOpenFn>(*module, VwSlotStreamOpen);
    module->streamSection = slot<VwStreamCallFn>(*module, VwSlotStreamSection);
    module->streamRead = slot<VwStreamCallFn>(*module, VwSlotStreamRead);
    module->streamTell = slot<VwStreamCallFn>(*module, VwSlotStreamTell);
    module->streamSeek = slot<VwStreamCallFn>(*module, VwSlotStreamSeek);
    module->streamClose = slot<VwStreamCallFn>(*module, VwSlotStreamClose);
    module->getInfo = slot<VwGetInfoFn>(*module, VwSlotGetInfo);
    module->getData = slot<VwCopyOutFn>(*module, VwSlotGetData);
    module->setData = slot<VwCopyInFn>(*module, VwSlotSetData);
    module->getSectionData = slot<VwCopyOutFn>(*module, VwSlotGetSectionData);
    module->setSectionData = slot<VwCopyInFn>(*module, VwSlotSetSectionData);
    module->localUp = slot<VwLocalUpFn>(*module, VwSlotLocalUp);
    module->localDown = slot<VwLocalDownFn>(*module, VwSlotLocalDown);
    module->allocProc = slot<VwAllocProcFn>(*module, VwSlotAllocProc);
    module->freeProc = slot<VwFreeProcFn>(*module, VwSlotFreeProc);
    module->setUser = slot<VwSetUserFn>(*module, VwSlotSetUser);
    module->setSoRtn = slot<VwSetSoRtnFn>(*module, VwSlotSetSoRtn);
}

// Resetting the structure makes a second unload harmless, but copies of the structure keep
// pointers into the closed library.
void pdfi_module_unload(PdfiModule *module)
{
    if (module->handle != nullptr)
        dlclose(module->handle);
    *module = PdfiModule{};
}

// A null result can mean either that there is no library handle or that the name was not found.
void *pdfi_module_symbol(const PdfiModule &module, const char *name)
{
    return module.handle != nullptr ? dlsym(module.handle, name) : nullptr;
}
