/*
 * Runs the extractor over a list of files in a pool of worker processes and records the results as
 * JSON lines that a later run can resume from. run_batch picks the paths of its shard, drops
 * repeats, counts files the manifest already holds and submits the rest. work_on_file runs in a
 * worker and packs its result as strings, which the parent turns into records, tallies and
 * messages. A stop signal or the first entry in writeError ends the loop; running workers are then
 * killed and their files stay pending, while the summary is still produced.
 */
#include "batch.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "extract.h"
#include "listing.h"
#include "manifest.h"
#include "sha256.h"
#include "worker_pool.h"

using Json = nlohmann::ordered_json;

// Splits the list at newlines or at NUL bytes, skipping empty entries. Nothing is trimmed, so a
// carriage return stays part of the path, and a last entry without a terminator still counts.
std::vector<std::string> read_path_list(std::istream &in, bool nul)
{
    std::vector<std::string> paths;
    std::string entry;
    while (std::getline(in, entry, nul ? '\0' : '\n'))
        if (!entry.empty())
            paths.push_back(entry);
    return paths;
}

// Turns a path into a relative folder name, so that different path strings get different folders
// and no part is "." or "..". Examples: "/a/b" gives "_root/a/b", "a//b" gives "a/%/b", "../x"
// gives "%2E%2E/x" and "a%b" gives "a%25b". Links and equivalent spellings are not resolved: "a/b"
// and "./a/b" stay apart.
std::string mirror_path(const std::string &path)
{
    std::string folder;
    std::size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        folder = "_root";
        start = 1;
    }
    for (bool first = true;; first = false) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string escaped;
        // An empty part becomes a lone "%", which cannot be mistaken for a real one, since a
        // literal percent sign is written "%25".
        if (part.empty())
            escaped = "%";
        else if (part == ".")
            escaped = "%2E";
        else if (part == "..")
            escaped = "%2E%2E";
        else
            for (std::size_t i = 0; i < part.size(); ++i) {
                // The underscore is escaped only at the very start of a relative path: "_root/a"
                // becomes "%5Froot/a". That keeps it apart from the folder for absolute paths and
                // from the "_manifest" and "_failed" files in the same output folder.
                if (part[i] == '%')
                    escaped += "%25";
                else if (part[i] == '_' && i == 0 && first && folder.empty())
                    escaped += "%5F";
                else
                    escaped += part[i];
            }
        folder += (folder.empty() ? "" : "/") + escaped;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return folder;
}

// Reads the first 8 digest bytes as a big-endian number and maps it to 1..shards: a number of 10
// with 4 shards gives 10 % 4 + 1 = 3. The result depends only on the path's bytes and the shard
// count, so separate runs agree on the split without talking to each other. shards must not be 0.
int shard_of(const std::string &path, int shards)
{
    const std::string digest = sha256_digest(reinterpret_cast<const unsigned char *>(path.data()), path.size());
    uint64_t head = 0;
    for (std::size_t i = 0; i < 8 && i < digest.size(); ++i)
        head = (head << 8) | static_cast<unsigned char>(digest[i]);
    return static_cast<int>(head % static_cast<uint64_t>(shards)) + 1;
}

namespace {

std::string shard_suffix(const Options &options)
{
    // Shard 2 of 4 gives "-2-of-4", so shards sharing an output folder keep separate manifests and
    // failed lists; shards 0 means the list is not split.
    return options.shards == 0 ? std::string()
                               : "-" + std::to_string(options.shard) + "-of-" + std::to_string(options.shards);
}

// What changes what a run writes: a resumed run must match them.  (Not the
// password: it opens files or does not, and is kept out of the manifest.)
Json output_options(const Options &options)
{
    // run_batch compares this object with the one read from the manifest, so a key added here
    // makes manifests written without it refuse --resume.
    Json o = Json::object();
    o["mode"] = writes_files(options) ? "write" : "inventory";
    std::string pages;
    for (int page : options.pages)
        pages += (pages.empty() ? "" : ",") + std::to_string(page);
    o["pages"] = pages;
    o["dedup"] = options.dedup == Dedup::Draw ? "draw" : "object";
    o["max_pixels"] = options.limits.maxPixels;
    o["max_bytes"] = options.limits.maxBytes;
    o["include_glyphs"] = options.glyphs;
    o["include_annotations_all"] = options.annotationsAll;
    o["all_objects"] = options.allObjects;
    o["min_width"] = options.minWidth;
    o["min_height"] = options.minHeight;
    o["min_bytes"] = options.minBytes;
    o["icc"] = options.color.icc;
    o["mask_size"] = options.limits.maskAtMax ? "max" : "image";
    o["raw"] = options.raw;
    return o;
}

// Nanoseconds are kept, padded to nine digits (5 ns ends in ".000000005Z"), because this text is
// part of the resume key: a file rewritten within the same second can still be told from its
// earlier state.
std::string mtime_text(const struct stat &st)
{
    std::tm utc{};
    const time_t seconds = st.st_mtim.tv_sec;
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%09ldZ", static_cast<long>(st.st_mtim.tv_nsec));
    return text;
}

std::string now_text()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Output that failed to be written (as opposed to an image that failed):
// the PNG writer's messages for its file.
bool is_write_failure(const ImageReport &report)
{
    if (report.outcome != Outcome::Failed)
        return false;
    // rfind at position 0 tests only the start of the message. These texts must stay in step with
    // the PNG writer's wording, or a failed write would count as a failed image and the run would
    // go on.
    for (const char *start : {"cannot write ", "cannot create ", "cannot rename "})
        if (report.message.rfind(start, 0) == 0)
            return true;
    return false;
}

// A folder error that belongs to the file (its name), not to the disk.
bool is_name_error(int error)
{
    // These errors fail one file with the reason "output"; any other folder error is answered as
    // "write" and stops the whole run.
    return error == ENAMETOOLONG || error == ENOTDIR || error == EEXIST || error == EISDIR || error == EILSEQ;
}

// The PNG writer's temporary files (".NAME.png.PID.N.tmp") that a worker
// killed while writing left in a file's folder, which is that file's alone.
void remove_temporaries(const std::string &folder)
{
    // Best effort: a folder that is missing or cannot be read ends the loop without an error, and
    // subfolders are not entered.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test comes first because size() - 4 would wrap around for a shorter name.
        // Finished images do not end in ".tmp" and so stay.
        if (name.size() > 5 && name[0] == '.' && name.find(".png.") != std::string::npos &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Whether operator new failed in this worker since the last file: decoders
// catch what they meet and report a broken image, which would hide that the
// worker ran out of memory.  Set by the worker's new handler, which then
// fails the allocation as usual; a process-wide handler needs a place of
// the process's own.
std::atomic<bool> allocation_failed{false};

void note_failed_allocation()
{
    // The handler has to throw: if it returned, operator new would try the allocation again and
    // call it again, without end.
    allocation_failed = true;
    throw std::bad_alloc();
}

// The worker's side: one file, its answer packed as strings:
// kind, message, written, partial, not written, notes, then image records.
std::string work_on_file(const PdfiModule &module, const Options &options, const std::string &payload, bool *last)
{
    // The job is the path and its output folder, which is empty when no images are to be written.
    // Setting last tells the pool that this worker should take no further file.
    std::vector<std::string> job;
    if (!unpack_strings(payload, &job) || job.size() != 2)
        return pack_strings({"error", "a malformed job"});
    const std::string &path = job[0];
    const std::string &folder = job[1];
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return pack_strings({is_name_error(error.value()) ? "output" : "write",
                                 "cannot create the folder " + folder + ": " + error.message()});
        remove_temporaries(folder);   // of an earlier run that was killed
    }
    FileRun run;
    run.path = path;
    // A stream without a buffer drops what is written to it, so the worker prints nothing of its
    // own here.
    std::ostream quiet(nullptr);
    std::set_new_handler(&note_failed_allocation);
    // A worker can serve several files, so a failure noted for an earlier one must not be charged
    // to this one.
    allocation_failed = false;
    // An exception is turned into an answer, so the parent learns the reason instead of seeing a
    // crash, and the worker is retired after it.
    try {
        extract_file(module, options, folder, &run, quiet);
    } catch (std::bad_alloc &) {
        allocation_failed = false;
        *last = true;
        return pack_strings({"memory", "out of memory (the worker's limit or the machine's)"});
    } catch (std::exception &e) {
        *last = true;
        return pack_strings({"error", e.what()});
    }
    if (!run.opened)
        return pack_strings({"unreadable", run.openError});
    uint64_t written = 0, partial = 0, notWritten = 0;
    std::vector<std::string> answer = {"read", ""};
    // exchange reads the flag and clears it in one step. The answer keeps the kind "read", so the
    // images that did come out are still recorded; the filled message is what marks the file as
    // failed.
    if (allocation_failed.exchange(false)) {
        // Past the memory limit, though the images that failed for it were
        // told apart from broken ones: the file is told as failed (to be
        // tried again with more) and the worker replaced.
        answer[1] = "out of memory (the worker's limit or the machine's)";
        *last = true;
    }
    std::vector<const ImageReport *> kept;   // those no --min-* filter left out
    // leftOut may be shorter than reports; a report without an entry there is kept.
    for (std::size_t i = 0; i < run.reports.size(); ++i)
        if (i >= run.leftOut.size() || !run.leftOut[i])
            kept.push_back(&run.reports[i]);
    for (const ImageReport *report : kept) {
        // One failed write replaces the whole answer, so none of this file's images are recorded
        // and a resumed run does the file again.
        if (is_write_failure(*report))
            return pack_strings({"write", path + ": " + report->message});
        // Listed images raise none of the three counts, so a file whose images are all just listed
        // still ends up "ok".
        if (report->outcome == Outcome::Written)
            ++written;
        else if (report->outcome == Outcome::Partial)
            ++partial;
        else if (report->outcome != Outcome::Listed)
            ++notWritten;
    }
    // run_batch reads these by position: 2 to 4 are the counts, 5 the packed notes, and from 6 on
    // one string per image. A new field has to be added on both sides.
    answer.push_back(std::to_string(written));
    answer.push_back(std::to_string(partial));
    answer.push_back(std::to_string(notWritten));
    answer.push_back(pack_strings(run.notes));
    // Each record ends its own line, so the parent can join them without looking inside.
    for (const ImageReport *report : kept)
        answer.push_back(json_line(image_record(path, *report)) + "\n");
    return pack_strings(answer);
}

// Blocks the stop signals for a signalfd; the old mask and SIGPIPE's
// action come back at the end.
class StopSignals {
public:
    StopSignals()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        // Blocked signals stay pending instead of ending the process, which is what lets signalfd
        // deliver them between events.
        sigprocmask(SIG_BLOCK, &stops, &old_);
        // Non-blocking, so take returns 0 at once when no signal is waiting.
        fd_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
        struct sigaction ignore {};
        // With SIGPIPE ignored, writing to a closed pipe returns an error that the caller can
        // handle, instead of killing the run.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~StopSignals()
    {
        if (fd_ >= 0)
            close(fd_);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    int fd() const { return fd_; }
    // The signal that came, or 0.
    int take()
    {
        // Takes one signal per call; a failed signalfd leaves fd_ negative, and then the result is
        // 0 as well.
        signalfd_siginfo info{};
        if (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        return 0;
    }

private:
    int fd_ = -1;
    sigset_t old_{};
    struct sigaction oldPipe_ {};
};

// A file still to be done. Its size and mtime are those taken before the run, which go into its
// record and its resume key; an empty mtime marks a file that stat could not reach.
struct Entry {
    std::string path;
    unsigned long long size = 0;
    std::string mtime;
};

// Totals over file records, both those read back from the manifest and those of this run, so that
// the summary covers the whole list and not just the new part.
struct Tally {
    uint64_t files = 0, written = 0, partial = 0, notWritten = 0;
    std::map<std::string, uint64_t> byStatus, byReason;
    std::vector<std::string> failed;   // paths of files that could not be read

    void add(const Json &record)
    {
        ++files;
        // Missing keys fall back to empty or zero: records for crashes, timeouts and unreadable
        // files carry no image counts.
        const std::string status = record.value("status", "");
        ++byStatus[status];
        const std::string reason = record.value("reason", "");
        if (!reason.empty())
            ++byReason[reason];
        written += record.value("written", 0ull);
        partial += record.value("partial", 0ull);
        notWritten += record.value("not_written", 0ull);
        if (status == "failed")
            failed.push_back(raw_text(record, "path"));
    }
};

std::string seconds_text(double seconds)
{
    char text[32];
    // %g drops needless zeros: 30.0 becomes "30" and 2.5 stays "2.5".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string signal_name(int signal)
{
    // For example, 9 gives "signal 9 (Killed)".
    const char *name = strsignal(signal);
    return "signal " + std::to_string(signal) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

} // namespace

std::string manifest_path(const Options &options)
{
    return options.outputDir + "/_manifest" + shard_suffix(options) + ".jsonl";
}

std::string failed_list_path(const Options &options)
{
    return options.outputDir + "/_failed" + shard_suffix(options) + ".txt";
}

// Returns ExitBadFile when the list, folder or manifest cannot be used, ExitUsage when an earlier
// run stands in the way, and ExitResume when the run stopped early. Otherwise the result tells
// whether every file is "ok", those recorded earlier included.
int run_batch(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err)
{
    // The list first: nothing is made for a run that cannot start.
    std::vector<std::string> listed;
    if (options.batchList == "-") {
        listed = read_path_list(std::cin, options.nulSeparated);
        // bad() is set by a read error but not by reaching the end, so an empty list is accepted.
        if (std::cin.bad()) {
            err << "pdfi-extract: cannot read the list from standard input\n";
            return ExitBadFile;
        }
    } else {
        std::ifstream list(options.batchList, std::ios::binary);
        if (!list) {
            err << "pdfi-extract: cannot read the list " << options.batchList << ": " << std::strerror(errno) << "\n";
            return ExitBadFile;
        }
        listed = read_path_list(list, options.nulSeparated);
        if (list.bad()) {
            err << "pdfi-extract: cannot read the list " << options.batchList << ": " << std::strerror(errno) << "\n";
            return ExitBadFile;
        }
    }
    std::vector<std::string> paths;
    std::set<std::string> seen;
    uint64_t repeated = 0;
    for (const std::string &path : listed) {
        // The shard is chosen before repeats are counted, so the number reported covers this shard
        // only. Equal paths always land in the same shard, so no repeat is missed.
        if (options.shards != 0 && shard_of(path, options.shards) != options.shard)
            continue;
        if (!seen.insert(path).second) {
            ++repeated;
            continue;
        }
        paths.push_back(path);
    }

    const bool writePng = writes_files(options);
    const bool keepManifest = options.outputGiven;
    const bool toStdout = options.list == ListFormat::Json;
    const Json runOptions = output_options(options);
    ManifestContents done;
    ManifestWriter manifest;
    const std::string manifestFile = manifest_path(options);
    if (keepManifest) {
        if (!make_output_folder(options.outputDir, err))
            return ExitBadFile;
        std::string problem;
        if (!read_manifest(manifestFile, &done, &problem)) {
            err << "pdfi-extract: " << problem << "\n";
            return ExitBadFile;
        }
        struct stat st {};
        // An empty manifest counts as none, so a run that recorded nothing can be started again
        // without --resume.
        const bool exists = stat(manifestFile.c_str(), &st) == 0 && st.st_size > 0;
        if (exists && !options.resume) {
            err << "pdfi-extract: " << manifestFile
                << " holds an earlier run: --resume goes on with it (or choose another -o)\n"
                   "(pdfi-extract --help lists the options)\n";
            return ExitUsage;
        }
        // Null options mean that the manifest gave no earlier options to compare with.
        if (!done.options.is_null() && done.options != runOptions) {
            err << "pdfi-extract: --resume with options that change the output: the run in " << manifestFile
                << " had " << done.options.dump() << ", this one " << runOptions.dump()
                << "\n(pdfi-extract --help lists the options)\n";
            return ExitUsage;
        }
        bool waited = false;
        if (!manifest.open(manifestFile, done.goodBytes, &waited, &problem)) {
            err << "pdfi-extract: " << problem << "\n";
            return ExitBadFile;
        }
        if (waited) {
            // Another run held it and has now ended: what it wrote counts.
            done = ManifestContents{};
            if (!read_manifest(manifestFile, &done, &problem)) {
                err << "pdfi-extract: " << problem << "\n";
                return ExitBadFile;
            }
        }
    }

    Tally tally;
    std::vector<Entry> todo;
    for (const std::string &path : paths) {
        Entry entry;
        entry.path = path;
        struct stat st {};
        // On failure the entry keeps size 0 and an empty mtime, which the main loop takes as the
        // sign to record it without a worker.
        if (stat(path.c_str(), &st) == 0) {
            entry.size = static_cast<unsigned long long>(st.st_size);
            entry.mtime = mtime_text(st);
        }
        // A record counts only for the same path, size and mtime, so a file that changed since
        // then is done again.
        const auto found = done.files.find(resume_key(path, entry.size, entry.mtime));
        if (found != done.files.end())
            tally.add(found->second);
        else
            todo.push_back(std::move(entry));
    }
    // Taken before any new record is added, so it counts just the files known from earlier runs.
    const uint64_t skipped = tally.files;

    // Records go to the manifest, then to stdout; a manifest that cannot
    // take them stops the run.
    std::string writeError;
    // Takes one or more complete lines and returns false once anything has gone wrong. After the
    // first error the manifest gets nothing more, while standard output is still written to, so
    // the summary can appear there.
    auto emit = [&](const std::string &lines) {
        if (keepManifest && writeError.empty() && !manifest.append(lines, &writeError))
            return false;
        if (toStdout) {
            // Flushed each time, so a reader at the other end of a pipe sees records as files
            // finish, and a failed write shows up in the test below.
            out << lines << std::flush;
            if (!out && writeError.empty())
                writeError = "cannot write the records to standard output";
        }
        return writeError.empty();
    };
    {
        // Written at every start, so a manifest that was resumed holds one such record per run.
        Json run = Json::object();
        run["schema"] = ManifestSchema;
        run["record"] = "run";
        run["started"] = now_text();
        run["resumed"] = skipped > 0 || !done.options.is_null();
        if (options.shards != 0)
            run["shard"] = std::to_string(options.shard) + "/" + std::to_string(options.shards);
        run["files"] = paths.size();
        run["options"] = runOptions;
        emit(json_line(run) + "\n");
    }

    Options workerOptions = options;
    // The pool already runs options.jobs workers side by side, so each one is given a job count of
    // 1.
    workerOptions.jobs = 1;
    auto file_record = [&](const Entry &entry, const std::string &status, const std::string &reason,
                           const std::string &message, double seconds) {
        Json record = Json::object();
        record["schema"] = ManifestSchema;
        record["record"] = "file";
        put_json_text(record, "path", entry.path);
        record["size"] = entry.size;
        record["mtime"] = entry.mtime;
        record["status"] = status;
        record["reason"] = reason;
        put_json_text(record, "message", message);
        // Rounds to milliseconds: 1.23456 becomes 1234.56, plus 0.5 is cut to 1235, and the record
        // holds 1.235.
        record["time"] = static_cast<double>(static_cast<long long>(seconds * 1000.0 + 0.5)) / 1000.0;
        if (writePng)
            put_json_text(record, "folder", mirror_path(entry.path));
        return record;
    };

    int stopSignal = 0;
    {
        // Declared before the pool, so the signals are blocked before any worker can start and are
        // restored only after the pool is gone.
        StopSignals stops;
        WorkerPool pool(
            options.jobs,
            [&](const std::string &payload, bool *last) { return work_on_file(module, workerOptions, payload, last); },
            options.fileTimeout, options.memoryLimit);
        std::size_t next = 0;
        std::vector<WorkerPool::Event> events;
        auto record_file = [&](const Entry &entry, Json record, const std::string &images) {
            const std::string status = record["status"];
            // Failed files are reported even with quiet set; incomplete ones only without it.
            if (status != "ok" && (status != "incomplete" || !options.quiet))
                err << entry.path << ": " << record.value("reason", "") << ": " << record.value("message", "")
                    << "\n";
            // The images go out in the same call as their file record and ahead of it, so the file
            // record closes the group. If the call fails, the file is not tallied and counts as
            // pending.
            if (!emit(images + json_line(record) + "\n"))
                return;
            tally.add(record);
        };
        while (stopSignal == 0 && writeError.empty() && (next < todo.size() || pool.busy() > 0)) {
            // Hands out work until no worker is free, and only then waits.
            while (next < todo.size() && pool.has_free_worker() && writeError.empty()) {
                const Entry &entry = todo[next];
                if (entry.mtime.empty()) {
                    // stat failed: recorded here, no worker needed.
                    const int saved = [&] {
                        struct stat st {};
                        return stat(entry.path.c_str(), &st) == 0 ? 0 : errno;
                    }();
                    record_file(entry,
                                file_record(entry, "failed", saved == ENOENT ? "missing" : "unreadable",
                                            std::strerror(saved), 0),
                                "");
                    ++next;
                    continue;
                }
                const std::string folder = writePng ? options.outputDir + "/" + mirror_path(entry.path) : "";
                if (!pool.submit(next, pack_strings({entry.path, folder}))) {
                    writeError = std::string("cannot start a worker: ") + std::strerror(errno);
                    break;
                }
                ++next;
            }
            // The entries just handled may all have been recorded without a worker; there is
            // nothing to wait for then, and the loop condition decides whether to go on.
            if (pool.busy() == 0)
                continue;
            events.clear();
            // A true result means the signal descriptor is ready. Events collected in the same
            // wait are still handled below before the loop ends.
            if (pool.wait(&events, stops.fd()))
                stopSignal = stops.take();
            for (const WorkerPool::Event &event : events) {
                const Entry &entry = todo[static_cast<std::size_t>(event.id)];
                // A worker that was killed or crashed could not tidy up after itself, so the
                // parent removes its temporary files.
                if (event.kind != WorkerPool::Event::Done && writePng)
                    remove_temporaries(options.outputDir + "/" + mirror_path(entry.path));
                if (event.kind == WorkerPool::Event::TimedOut) {
                    record_file(entry,
                                file_record(entry, "failed", "timeout",
                                            "stopped after " + seconds_text(options.fileTimeout) + " s",
                                            event.seconds),
                                "");
                    continue;
                }
                if (event.kind == WorkerPool::Event::Crashed) {
                    const std::string why = event.signal != 0 ? "killed by " + signal_name(event.signal)
                                                              : "the worker exited with status " +
                                                                    std::to_string(event.exitCode);
                    record_file(entry, file_record(entry, "failed", "crash", why, event.seconds), "");
                    continue;
                }
                std::vector<std::string> answer;
                // Each answer has at least a kind and a message; anything shorter is treated like
                // a crash.
                if (!unpack_strings(event.answer, &answer) || answer.size() < 2) {
                    record_file(entry, file_record(entry, "failed", "crash", "a malformed answer", event.seconds),
                                "");
                    continue;
                }
                const std::string &kind = answer[0];
                // Once writeError is set, files that come later in this round are not added to the
                // manifest either and stay pending.
                if (kind == "write") {
                    // Its images are not recorded: --resume redoes the file.
                    writeError = answer[1];
                    continue;
                }
                // Here the kind itself becomes the reason in the record, such as "unreadable",
                // "output" or "memory".
                if (kind != "read" || answer.size() < 6) {
                    record_file(entry, file_record(entry, "failed", kind, answer[1], event.seconds), "");
                    continue;
                }
                const uint64_t written = std::stoull(answer[2]), partial = std::stoull(answer[3]),
                               notWritten = std::stoull(answer[4]);
                std::vector<std::string> notes;
                unpack_strings(answer[5], &notes);
                std::string images;
                for (std::size_t i = 6; i < answer.size(); ++i)
                    images += answer[i];
                // Partial images alone are enough to make a file incomplete.
                const bool whole = partial == 0 && notWritten == 0;
                std::string message = answer[1];
                if (!whole && message.empty())
                    message = std::to_string(notWritten) + " not written, " + std::to_string(partial) +
                              " partial, of " + std::to_string(answer.size() - 6) + " images";
                // A message in a "read" answer means that memory ran out along the way: the file
                // is failed, yet its image records and counts are kept.
                Json record = !answer[1].empty()
                                  ? file_record(entry, "failed", "memory", message, event.seconds)
                                  : file_record(entry, whole ? "ok" : "incomplete", whole ? "" : "images", message,
                                                event.seconds);
                // The first six strings are fixed, so an answer of 11 strings describes 5 images.
                record["images"] = answer.size() - 6;
                record["written"] = written;
                record["partial"] = partial;
                record["not_written"] = notWritten;
                if (!notes.empty()) {
                    Json list = Json::array();
                    for (const std::string &note : notes) {
                        bool replaced = false;
                        list.push_back(utf8_text(note, &replaced));
                    }
                    record["notes"] = list;
                }
                record_file(entry, std::move(record), images);
            }
        }
        // Done while the pool still exists. kill_all returns the jobs that were cut short; they
        // have no record, so they count as pending.
        if (stopSignal != 0 || !writeError.empty())
            for (const uint64_t id : pool.kill_all())
                if (writePng)   // what they were writing goes; --resume redoes them
                    remove_temporaries(options.outputDir + "/" + mirror_path(todo[static_cast<std::size_t>(id)].path));
    }

    const bool stopped = stopSignal != 0 || !writeError.empty();
    // Cannot go below zero: paths has no repeats, and each one is tallied at most once, either
    // from the manifest or from this run.
    const uint64_t pending = paths.size() - tally.files;
    {
        Json summary = Json::object();
        summary["schema"] = ManifestSchema;
        summary["record"] = "summary";
        summary["finished"] = now_text();
        summary["files"] = paths.size();
        summary["recorded"] = tally.files;
        summary["pending"] = pending;
        summary["by_status"] = tally.byStatus;
        summary["by_reason"] = tally.byReason;
        summary["written"] = tally.written;
        summary["partial"] = tally.partial;
        summary["not_written"] = tally.notWritten;
        // The workers' share: the largest resident set any had, and the
        // processor time of all (this process's own added).
        rusage children{}, self{};
        // This covers only children that have ended and been waited for, so it is read after the
        // pool's scope has closed. On Linux ru_maxrss is in KiB, as the key says.
        getrusage(RUSAGE_CHILDREN, &children);
        getrusage(RUSAGE_SELF, &self);
        // 2 s and 500000 µs give 2.5.
        auto seconds_of = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        summary["worker_max_rss_kib"] = children.ru_maxrss;
        summary["cpu_seconds"] = seconds_of(children.ru_utime) + seconds_of(children.ru_stime) +
                                 seconds_of(self.ru_utime) + seconds_of(self.ru_stime);
        // Empty when the run reached its end; otherwise the signal or the error that stopped it.
        summary["stopped"] = stopped ? (stopSignal != 0 ? signal_name(stopSignal) : writeError) : std::string();
        emit(json_line(summary) + "\n");
    }
    if (keepManifest) {
        // The failed files, ready to be a list again (a new file each time,
        // renamed over the old one).
        const std::string failedFile = failed_list_path(options);
        const std::string temporary = failedFile + ".tmp";
        {
            // Written even when nothing failed, so that an old list does not outlive the failures
            // it names. Failures taken over from earlier records are included.
            std::ofstream list(temporary, std::ios::binary | std::ios::trunc);
            // Uses the separator of the input list, so the same options can read it back.
            for (const std::string &path : tally.failed)
                list << path << (options.nulSeparated ? '\0' : '\n');
            // Pushes buffered text out first; otherwise a full disk might go unnoticed by the test
            // that follows.
            list.flush();
            if (!list && writeError.empty())
                writeError = "cannot write " + failedFile;
        }
        if (std::rename(temporary.c_str(), failedFile.c_str()) != 0)
            std::remove(temporary.c_str());
    }

    if (!writeError.empty())
        err << "pdfi-extract: " << writeError << "\n";
    // A run that stopped early says so even with quiet set.
    if (!options.quiet || stopped) {
        err << "pdfi-extract: " << paths.size() << (paths.size() == 1 ? " file" : " files");
        if (options.shards != 0)
            err << " in shard " << options.shard << "/" << options.shards;
        // Looking up a status that never occurred adds it with a count of 0; the summary record is
        // already written by now and does not change.
        err << ": " << tally.byStatus["ok"] << " ok, " << tally.byStatus["incomplete"] << " incomplete, "
            << tally.byStatus["failed"] << " failed";
        std::string reasons;
        // The reason "images" belongs to the incomplete files, which are already counted just
        // before.
        for (const auto &[reason, count] : tally.byReason)
            if (reason != "images")
                reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
        if (!reasons.empty())
            err << " (" << reasons << ")";
        if (skipped > 0)
            err << "; " << skipped << " recorded before";
        if (repeated > 0)
            err << "; " << repeated << " repeated in the list, done once";
        if (writePng)
            err << "; " << tally.written + tally.partial << " PNG files under " << options.outputDir;
        err << "\n";
        if (stopped)
            err << "pdfi-extract: stopped early with " << pending << (pending == 1 ? " file" : " files") << " to go"
                << (keepManifest ? "; --resume goes on\n" : "\n");
        else if (keepManifest && !tally.failed.empty())
            err << "pdfi-extract: the failed files are listed in " << failed_list_path(options) << "\n";
    }
    if (stopped)
        return ExitResume;
    // With an empty list both sides are 0, which counts as all written.
    return tally.byStatus["ok"] == tally.files ? ExitAllWritten : ExitSomeImagesFailed;
}
