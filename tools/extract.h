// One run of pdfi-extract: every file, every image, in parallel where asked,
// with the messages, listings and exit status the command line promises.
#ifndef PDFI_TOOLS_EXTRACT_H
#define PDFI_TOOLS_EXTRACT_H

#include <iosfwd>
#include <string>
#include <vector>

#include "cli.h"
#include "listing.h"
#include "module_loader.h"

// What became of one file.
struct FileRun {
    std::string path;
    bool opened = false;
    std::string openError;
    std::vector<std::string> notes;
    std::vector<ImageReport> reports;   // by image number
    std::vector<bool> leftOut;          // by image number: below a --min-* filter
};

// Whether the run writes image files: not in a listing, but --json with -o
// does.
bool writes_files(const Options &options);

// Makes folder with its parents; false, with the message on err, when it
// cannot be made.
bool make_output_folder(const std::string &folder, std::ostream &err);

// Runs options over their files; returns the exit status.
int run_extract(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err);

// One file, run->path, on options.jobs threads, its PNG files into
// outputDir (none for a listing): what a batch worker does with a file.
void extract_file(const PdfiModule &module, const Options &options, const std::string &outputDir, FileRun *run,
                  std::ostream &err);

#endif
