// pdfi-extract: every raster image of PDF files, through the PDFI module, as PNG.
#include <iostream>

#include "extract.h"

int main(int argc, char **argv)
{
    Options options;
    const int parsed = parse_command_line(argc, argv, &options, std::cout, std::cerr);
    if (parsed >= 0)
        return parsed;
    PdfiModule module;
    std::string error;
    if (!pdfi_module_load(&module, pdfi_default_module_path(), &error)) {
        std::cerr << "pdfi-extract: cannot load the module: " << error << "\n";
        return ExitBadFile;
    }
    const int status = run_extract(module, options, std::cout, std::cerr);
    pdfi_module_unload(&module);
    return status;
}
