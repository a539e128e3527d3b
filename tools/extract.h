// One run of pdfi-extract: every file, every image, in parallel where asked,
// with the messages, listings and exit status the command line promises.
#ifndef PDFI_TOOLS_EXTRACT_H
#define PDFI_TOOLS_EXTRACT_H

#include <iosfwd>

#include "cli.h"
#include "listing.h"
#include "module_loader.h"

// Runs options over their files; returns the exit status.
int run_extract(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err);

#endif
