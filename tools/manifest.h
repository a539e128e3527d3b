// A batch run's manifest: JSON Lines, one record a line, appended as each
// file completes (its image records, then its file record) in one write
// followed by fdatasync, so a run killed at any point leaves whole files'
// records and at most a torn tail, which the next --resume cuts off.
#ifndef PDFI_TOOLS_MANIFEST_H
#define PDFI_TOOLS_MANIFEST_H

#include <map>
#include <string>

#include <nlohmann/json.hpp>

constexpr int ManifestSchema = 1;

// What a manifest already holds, for --resume.
struct ManifestContents {
    nlohmann::ordered_json options;   // of its first run record; null if none
    // The final file records, by resume_key(): path, status, reason and
    // image counts.
    std::map<std::string, nlohmann::ordered_json> files;
    uint64_t goodBytes = 0;   // up to the end of the last file, run or summary record
};

// (path, size, mtime): what makes a file the one a record tells of.
std::string resume_key(const std::string &path, unsigned long long size, const std::string &mtime);

// Reads path; false with error if it cannot be read.  A missing file is an
// empty manifest.
bool read_manifest(const std::string &path, ManifestContents *contents, std::string *error);

// The raw bytes of a text field written by put_json_text (its FIELD_hex when
// present).
std::string raw_text(const nlohmann::ordered_json &record, const std::string &key);

class ManifestWriter {
public:
    ManifestWriter() = default;
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter &) = delete;
    ManifestWriter &operator=(const ManifestWriter &) = delete;

    // Opens path for appending, locked against other runs (waiting for one
    // that holds it), cut to keepBytes (the torn tail of a killed run).
    bool open(const std::string &path, uint64_t keepBytes, bool *waited, std::string *error);

    // Appends lines (each ending in '\n') and makes them durable; on a
    // failure the manifest is cut back to what it held, and error says why.
    bool append(const std::string &lines, std::string *error);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

#endif
