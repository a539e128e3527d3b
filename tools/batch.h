// Batch mode: the files of a list run in worker processes, each file's
// images under a folder that mirrors its path, a manifest of records
// appended as files complete, --resume, --shard, an inventory on stdout.
#ifndef PDFI_TOOLS_BATCH_H
#define PDFI_TOOLS_BATCH_H

#include <iosfwd>
#include <string>
#include <vector>

#include "cli.h"
#include "module_loader.h"

// The paths of a list, one a line (nul: ending with NUL); a '\r' before
// the newline is kept (it may be part of a name), empty entries are skipped.
std::vector<std::string> read_path_list(std::istream &in, bool nul);

// The folder, relative to -o, that holds the images of the file at path:
// the path's components as written, so that no two paths share a folder
// and none leaves -o.  Absolute paths go under "_root"; '%' becomes "%25",
// an empty component "%", "." "%2E", ".." "%2E%2E", and a leading '_' of
// the first component "%5F" (names starting with '_' at the top are the
// tool's own).
std::string mirror_path(const std::string &path);

// The shard, 1 to shards, of a path as written: the first 8 bytes of its
// SHA-256 as a big-endian number, modulo shards, plus 1.
int shard_of(const std::string &path, int shards);

// Where the manifest of a run with these options lives, and its list of
// failed files.
std::string manifest_path(const Options &options);
std::string failed_list_path(const Options &options);

// Runs a batch; returns the exit status.
int run_batch(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err);

#endif
