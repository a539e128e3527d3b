// The command line of pdfi-extract.
#ifndef PDFI_TOOLS_CLI_H
#define PDFI_TOOLS_CLI_H

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "image_mapping.h"
#include "pdf_document.h"

// Exit statuses.
enum ExitStatus {
    ExitAllWritten = 0,
    ExitSomeImagesFailed = 1,   // some images could not be rendered; the rest were written
    ExitBadFile = 2,            // a file could not be opened or is not a PDF, or the output folder not made
                                // (in batch mode: the list cannot be read, or -o or the manifest made)
    ExitResume = 3,             // batch mode: stopped early (a signal, a write error); --resume goes on
    ExitUsage = 64              // the command line is wrong
};

enum class ListFormat { None, Table, Json };

struct Options {
    std::vector<std::string> files;
    std::string outputDir = ".";
    bool outputGiven = false;       // -o was given: --json then writes too
    std::set<int> pages;            // empty: every page
    ListFormat list = ListFormat::None;
    int jobs = 1;
    std::string password;
    bool quiet = false;
    Dedup dedup = Dedup::Object;
    Limits limits;                  // and --mask-size
    bool annotationsAll = false;    // --include annotations-all
    bool glyphs = false;            // --include glyphs
    bool allObjects = false;        // --all-objects
    // Images below these are left out (not written, not listed); their
    // numbers are kept, so names do not shift.  Bytes: encoded, as stored.
    unsigned long long minWidth = 0, minHeight = 0, minBytes = 0;
    ColorOptions color;
    bool raw = false;               // --raw: an image's own data where it is safe
    // Batch mode (--batch): files from a list, run in worker processes.
    std::string batchList;          // the list's path; "-": standard input
    bool nulSeparated = false;      // -0: the list's paths end with NUL, not newline
    bool resume = false;
    int shard = 0, shards = 0;      // --shard K/N; 0/0: every file
    double fileTimeout = 0;         // seconds a file may take; 0: no limit
    unsigned long long memoryLimit = 0;   // RLIMIT_AS of each worker; 0: none
};

// Parses argv.  Returns -1 when the run should go on; otherwise the exit
// status to end with (after --help or --version: 0; a usage error: 64, with
// the message on err).
int parse_command_line(int argc, char **argv, Options *options, std::ostream &out, std::ostream &err);

// "1-3,7" to {1, 2, 3, 7}; false on anything else.
bool parse_page_ranges(const std::string &text, std::set<int> *pages);

#endif
