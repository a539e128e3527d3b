/*
 * Reads a run's manifest back and appends further records to it under a file lock. read_manifest
 * collects the file records by resume_key and notes in goodBytes how far the file holds whole
 * records; ManifestWriter::open takes such a length as keepBytes and cuts off what lies beyond.
 * From then on size_ is the length known to be complete, and a failed append cuts back to it. open
 * must succeed before append is called.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "listing.h"

using Json = nlohmann::ordered_json;

// The NUL bytes keep the fields apart, as a path cannot contain one: without them path a1 with
// size 2 and path a with size 12 would both begin a12.
std::string resume_key(const std::string &path, unsigned long long size, const std::string &mtime)
{
    return path + '\0' + std::to_string(size) + '\0' + mtime;
}

namespace {

// Takes lowercase digits only; the -1 for other characters makes raw_text stop decoding.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The hex form wins when both fields are there. Digits go in pairs, so 2f41 gives the two bytes
// /A; an odd last digit is dropped, and a pair that is not hex ends the text early.
std::string raw_text(const Json &record, const std::string &key)
{
    const auto hex = record.find(key + "_hex");
    if (hex != record.end() && hex->is_string()) {
        const std::string &digits = hex->get_ref<const std::string &>();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            const int high = hex_value(digits[i]), low = hex_value(digits[i + 1]);
            if (high < 0 || low < 0)
                break;
            bytes += static_cast<char>(high * 16 + low);
        }
        return bytes;
    }
    const auto text = record.find(key);
    return text != record.end() && text->is_string() ? text->get<std::string>() : std::string();
}

bool read_manifest(const std::string &path, ManifestContents *contents, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return true;
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    uint64_t offset = 0;
    while (std::getline(in, line)) {
        // The 1 is the newline getline takes off: lines of 10 and 20 characters end at offsets 11
        // and 32.
        const uint64_t end = offset + line.size() + 1;
        const bool whole = !in.eof();   // a last line without '\n' is torn
        offset = end;
        if (!whole)
            break;
        const Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object())
            break;   // torn by a crash mid-write: nothing after it counts
        const std::string kind = record.value("record", "");
        // Image records come before their file record and do not move goodBytes, so those of an
        // unfinished file fall into the tail that is cut.
        if (kind == "run") {
            if (contents->options.is_null())
                contents->options = record.value("options", Json::object());
            contents->goodBytes = end;
        } else if (kind == "summary") {
            contents->goodBytes = end;
        } else if (kind == "file") {
            const std::string key = resume_key(raw_text(record, "path"), record.value("size", 0ull),
                                               record.value("mtime", ""));
            // What a summary needs of it, not the whole record: a resumed
            // run over millions of files holds them all.
            Json kept = Json::object();
            for (const char *field : {"path", "path_hex", "status", "reason", "written", "partial", "not_written"})
                if (record.contains(field))
                    kept[field] = record[field];
            // A later record with the same key replaces the earlier one.
            contents->files[key] = std::move(kept);
            contents->goodBytes = end;
        }
    }
    // getline ends the loop on a read error too, which bad() tells from the end of the file.
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

ManifestWriter::~ManifestWriter()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ManifestWriter::open(const std::string &path, uint64_t keepBytes, bool *waited, std::string *error)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    *waited = false;
    // Tried without blocking first, so that waited can report another holder; the blocking call is
    // repeated when a signal interrupts it.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        *waited = true;
        while (flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                *error = "cannot lock " + path + ": " + std::strerror(errno);
                return false;
            }
    }
    // Only a longer file is cut, as ftruncate would pad a shorter one with zero bytes. With
    // keepBytes 500, a file of 620 bytes becomes 500 and one of 300 stays 300.
    struct stat st {};
    if (fstat(fd_, &st) != 0 || (static_cast<uint64_t>(st.st_size) > keepBytes &&
                                 ftruncate(fd_, static_cast<off_t>(keepBytes)) != 0)) {
        *error = "cannot prepare " + path + ": " + std::strerror(errno);
        return false;
    }
    size_ = std::min<uint64_t>(keepBytes, static_cast<uint64_t>(st.st_size));
    // Without O_APPEND, writes go to the descriptor's own offset, so it has to be set here and
    // again after a cut.
    if (lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) {
        *error = "cannot prepare " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ManifestWriter::append(const std::string &lines, std::string *error)
{
    const char *data = lines.data();
    std::size_t left = lines.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so a full disk is reported for it.
        if (n <= 0) {
            const int saved = n < 0 ? errno : ENOSPC;
            *error = std::string("cannot write the manifest: ") + std::strerror(saved);
            // What was written of these lines goes: the manifest holds whole records.
            if (ftruncate(fd_, static_cast<off_t>(size_)) == 0)
                lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fdatasync(fd_) != 0) {
        *error = std::string("cannot write the manifest: ") + std::strerror(errno);
        if (ftruncate(fd_, static_cast<off_t>(size_)) == 0)
            lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
        return false;
    }
    // Moved only after the sync: until here size_ is the length both failure paths cut back to.
    size_ += lines.size();
    return true;
}
