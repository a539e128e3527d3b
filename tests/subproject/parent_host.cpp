// Loads the module the subproject built, the way the host library finds it.
#include <cstdio>
#include <string>

#include "module_loader.h"

int main()
{
    PdfiModule module;
    std::string error;
    const std::string path = pdfi_default_module_path();
    if (!pdfi_module_load(&module, path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const bool filled = module.allocProc != nullptr && module.setSoRtn != nullptr;
    pdfi_module_unload(&module);
    std::printf("%s: %s\n", path.c_str(), filled ? "loaded" : "routine table incomplete");
    return filled ? 0 : 1;
}
