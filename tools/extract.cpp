/*
 * Drives the extraction of images from PDF files and reports the outcome. Each file gets a task
 * running process_file, which opens the document, plans its images one by one and submits those to
 * be rendered as further tasks to the same pool. Planning uses the qpdf objects and stays on the
 * file's thread; rendering works from the ImagePlan. Results go into slots of FileRun sized before
 * the rendering tasks that fill them, and run_extract prints them after wait_idle, in file and
 * image order. extract_file does the same work for a single file and leaves the reporting to its
 * caller.
 */
#include "extract.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include <unistd.h>

#include "batch.h"
#include "default_spaces.h"
#include "image_render.h"
#include "progress_bar.h"
#include "raw_output.h"
#include "sha256.h"
#include "task_pool.h"

namespace {

// Planned images waiting for a thread hold their encoded bytes: this many
// bytes of them, or two waiting images per thread, make the producer
// render one itself before planning more.
constexpr uint64_t MaxPendingBytes = uint64_t{256} << 20;
constexpr int WaitingPerThread = 2;

std::string stem_of(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

std::string output_name(const std::string &stem, const ImageFacts &facts)
{
    // Two ints of at most 11 characters each plus the fixed text make 29 bytes with the
    // terminator. Page 3, number 7 gives -3-007.png; numbers above 999 simply take more digits.
    char number[32];
    std::snprintf(number, sizeof number, "-%d-%03d.png", facts.page, facts.number);
    return stem + number;
}

// --json without -o: the records of an inventory, nothing rendered.
bool inventory_only(const Options &options)
{
    return options.list == ListFormat::Json && !options.outputGiven;
}

// What the record says of where the image comes from, and its stored bytes
// (hashed from the plan's copy when it read them).
ImageOrigin origin_of(const FoundImage &found, const ImagePlan &plan)
{
    ImageOrigin origin;
    origin.place = place_name(found.place);
    origin.revision = found.revision;
    if (found.isInline) {
        origin.container = found.container.unparse(' ');
        origin.offset = found.offset;
    }
    origin.placements = found.placements;
    if (found.isInline) {
        // The parser keeps the white space in front of EI, which ends the
        // data rather than belonging to it.
        try {
            std::shared_ptr<Buffer> data = QPDFObjectHandle(found.stream).getRawStreamData();
            std::size_t size = data->getSize();
            const unsigned char *bytes = data->getBuffer();
            // strchr also finds the terminating zero of its list, so a zero byte has to be
            // excluded separately. One byte at most is dropped: data ending in CR LF keeps the CR.
            if (size != 0 && std::strchr(" \t\r\n\f", bytes[size - 1]) != nullptr && bytes[size - 1] != 0)
                --size;
            origin.streamSha256 = sha256_hex(bytes, size);
            origin.encodedBytes = size;
        } catch (std::exception &) {
        }
    } else if (plan.encoded.raw) {
        origin.streamSha256 = sha256_hex(plan.encoded.raw->data(), plan.encoded.raw->size());
        origin.encodedBytes = plan.encoded.raw->size();
    } else if (!stream_sha256(found.stream, &origin.streamSha256, &origin.encodedBytes)) {
        // An empty hash marks the stored size as unknown, and left_out then does not apply the
        // minimum byte count.
        origin.streamSha256.clear();
    }
    return origin;
}

bool left_out(const Options &options, const ImageFacts &facts, const ImageOrigin &origin)
{
    // An image whose size cannot be read is kept: its failure is news.
    const bool sized = facts.width > 0 && facts.height > 0;
    // Falling under one limit is enough, and a size equal to a limit is kept: with minWidth 100, a
    // width of 99 is left out and 100 stays.
    return (sized && static_cast<unsigned long long>(facts.width) < options.minWidth) ||
           (sized && static_cast<unsigned long long>(facts.height) < options.minHeight) ||
           (!origin.streamSha256.empty() && origin.encodedBytes < options.minBytes);
}

// Remarks on the Default colour space: which one the first placement
// gave, and that the others would have given another.
void default_space_remarks(const FoundImage &found, const ImageFacts &facts, std::vector<std::string> *remarks)
{
    if (!facts.defaultSpace.empty())
        remarks->push_back(facts.defaultSpace);
    if (found.placementResources.size() < 2 || found.isInline)
        return;
    try {
        QPDFObjectHandle space = QPDFObjectHandle(found.stream).getDict().getKey("/ColorSpace");
        const std::string first = default_space_key(space, found.resources);
        std::size_t differ = 0;
        // The keys are compared as text with the one found.resources gives; with three placements
        // and one differing key the remark says 1 of 3.
        for (const QPDFObjectHandle &resources : found.placementResources)
            if (default_space_key(space, resources) != first)
                ++differ;
        if (differ != 0)
            remarks->push_back("the first placement's colour space decides; " + std::to_string(differ) + " of " +
                               std::to_string(found.placementResources.size()) +
                               " placements are drawn under other Default spaces");
    } catch (std::exception &) {
    }
}

// Runs as a pool task and submits further tasks to the same pool. Those use module, progress and
// the reports in run, possibly after this function has returned, so the caller must keep them
// alive until wait_idle is done; the document is local and goes on return.
void process_file(const PdfiModule &module, const Options &options, const std::string &outputDir, FileRun *run,
                  TaskPool *pool, ProgressBar *progress)
{
    PdfDocument document;
    if (!document.open(run->path, options.password, &run->openError))
        return;
    run->opened = true;
    for (int page : options.pages)
        if (page > document.page_count()) {
            run->notes.push_back("page " + std::to_string(page) + " does not exist (the file has " +
                                 std::to_string(document.page_count()) + ")");
            break;
        }
    FindOptions find;
    find.dedup = options.dedup;
    find.annotationsAll = options.annotationsAll;
    find.glyphs = options.glyphs;
    find.allObjects = options.allObjects;
    std::vector<FoundImage> images = document.find_images(options.pages, find, &run->notes);
    // Sized before any rendering task is submitted, because the tasks keep pointers to elements of
    // reports and a later resize could move them.
    run->reports.resize(images.size());
    run->leftOut.resize(images.size());
    // Each image announced here must be matched by one done(): in the left-out branch, the listing
    // branch or the rendering task.
    progress->found(images.size());
    const std::string stem = stem_of(run->path);
    // The two flags differ for a table listing: it renders, but with an empty path, so an outcome
    // is known without a file. A JSON listing without an output folder does neither, and the
    // remaining modes do both.
    const bool write = writes_files(options);
    const bool render = !inventory_only(options);
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto image = std::make_shared<ImagePlan>(plan_image(images[i], options.limits, options.color));
        // The index runs over the whole file, not the page, and is given before filtering, so
        // names are unique within the file and left-out images leave gaps.
        image->facts.number = static_cast<int>(i);
        ImageReport *report = &run->reports[i];
        const std::string name = output_name(stem, image->facts);
        ImageOrigin origin = origin_of(images[i], *image);
        if (left_out(options, image->facts, origin)) {
            run->leftOut[i] = true;
            progress->done();
            continue;
        }
        std::vector<std::string> remarks;
        default_space_remarks(images[i], image->facts, &remarks);
        if (!origin.placements.empty())
            image->pixelsPerMetre = pixels_per_metre(origin.placements.front().xPpi, origin.placements.front().yPpi);
        if (!image->ok || !render) {
            report->facts = image->facts;
            report->outcome = image->ok ? Outcome::Listed : image->unsupported ? Outcome::Unsupported : Outcome::Failed;
            report->message = image->error;
            report->warnings = image->warnings;
            if (image->ok)
                report->output = name;
            report->remarks = remarks;
            report->origin = std::move(origin);
            progress->done();
            continue;
        }
        const std::string path = outputDir + "/" + name;
        const uint64_t bytes = image->heldBytes;
        // The plan is shared and the rest copied, as the loop's variables may be gone when the
        // task runs; mutable lets the task release the plan and move origin out.
        pool->submit(
            [&module, image, report, path, name, write, progress, remarks, origin, raw = options.raw]() mutable {
                try {
                    *report = raw ? render_raw_or_png(module, *image, write ? path : std::string(), name)
                                  : render_image(module, *image, write ? path : std::string(), name);
                } catch (std::exception &e) {
                    // Out of memory, in practice: this image fails, the run goes on.
                    report->facts = image->facts;
                    report->outcome = Outcome::Failed;
                    report->message = e.what();
                    report->output = name;
                }
                image.reset();   // its bytes go before the next task starts
                // This and the origin must follow the assignment to *report above, which replaces
                // the whole report. Remarks from planning go in front of the renderer's.
                report->remarks.insert(report->remarks.begin(), remarks.begin(), remarks.end());
                report->origin = std::move(origin);
                if (write && (report->outcome == Outcome::Written || report->outcome == Outcome::Partial)) {
                    report->origin.path = path;
                    if (!sha256_file(path, &report->origin.fileSha256))
                        report->origin.fileSha256.clear();
                }
                progress->done();
            },
            true, bytes);
        // Repeats until the pool is no longer full: this thread renders waiting images itself,
        // which limits the encoded bytes held in memory.
        while (pool->help_if_full()) {
        }
    }
    // The document's objects must outlive the tasks that came from it only
    // through their own copies: planned images hold no qpdf handles.
}

} // namespace

void extract_file(const PdfiModule &module, const Options &options, const std::string &outputDir, FileRun *run,
                  std::ostream &err)
{
    ProgressBar progress(err, false);
    TaskPool pool(options.jobs, WaitingPerThread * options.jobs, MaxPendingBytes);
    // The task refers to locals of this function, so wait_idle below must be reached before they
    // go out of scope.
    pool.submit([&] { process_file(module, options, outputDir, run, &pool, &progress); }, false, 0);
    pool.wait_idle();
}

bool writes_files(const Options &options)
{
    return options.list == ListFormat::None || (options.list == ListFormat::Json && options.outputGiven);
}

bool make_output_folder(const std::string &folder, std::ostream &err)
{
    // The folder with its parents; one that cannot be made is not a usage
    // error but a place the run cannot write to.
    std::error_code error;
    // create_directories also returns false for a folder that already exists, so success is judged
    // by the error code.
    std::filesystem::create_directories(folder, error);
    if (error)
        err << "pdfi-extract: cannot create the output folder " << folder << ": " << error.message() << "\n";
    return !error;
}

int run_extract(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err)
{
    if (!options.batchList.empty())
        return run_batch(module, options, out, err);
    // Made before any file is opened, so an unusable folder ends the run at once.
    if (writes_files(options) && !make_output_folder(options.outputDir, err))
        return ExitBadFile;
    // Full size from the start: the tasks hold pointers into this vector.
    std::vector<FileRun> runs(options.files.size());
    // The bar is enabled only when images are being extracted, the run is not quiet and standard
    // error is a terminal.
    ProgressBar progress(err, !options.quiet && options.list == ListFormat::None && isatty(2) != 0);
    {
        TaskPool pool(options.jobs, WaitingPerThread * options.jobs, MaxPendingBytes);
        for (std::size_t f = 0; f < options.files.size(); ++f) {
            runs[f].path = options.files[f];
            FileRun *run = &runs[f];
            pool.submit(
                [&module, &options, run, &pool, &progress] {
                    process_file(module, options, options.outputDir, run, &pool, &progress);
                },
                false, 0);
        }
        pool.wait_idle();
    }
    progress.finish();

    // A file that cannot be opened sets ExitBadFile, and a failed image only replaces
    // ExitAllWritten, so ExitBadFile wins whichever comes first.
    int status = ExitAllWritten;
    std::size_t written = 0, partial = 0, notWritten = 0, leftOut = 0;
    if (options.list == ListFormat::Table)
        print_table_header(out);
    for (const FileRun &run : runs) {
        if (!run.opened) {
            err << run.path << ": " << run.openError << "\n";
            status = ExitBadFile;
            continue;
        }
        if (!options.quiet)
            for (const std::string &note : run.notes)
                err << run.path << ": " << note << "\n";
        if (options.list == ListFormat::Table && options.files.size() > 1)
            out << run.path << ":\n";
        for (std::size_t i = 0; i < run.reports.size(); ++i) {
            const ImageReport &report = run.reports[i];
            if (run.leftOut[i]) {
                ++leftOut;
                continue;
            }
            const std::string prefix = message_prefix(run.path, report.facts);
            if (!options.quiet)
                for (const std::string &warning : report.warnings)
                    err << prefix << warning << "\n";
            switch (report.outcome) {
            case Outcome::Written: ++written; break;
            case Outcome::Listed: break;
            case Outcome::Partial:
                ++partial;
                err << prefix << "partial: " << report.message << "; written as " << report.output << "\n";
                break;
            default:
                ++notWritten;
                err << prefix << report.message << "; skipped\n";
                break;
            }
            // A partial image counts against the exit status although its file was written.
            if (report.outcome != Outcome::Written && report.outcome != Outcome::Listed && status == ExitAllWritten)
                status = ExitSomeImagesFailed;
            if (options.list == ListFormat::Table)
                print_table_row(out, report);
            else if (options.list == ListFormat::Json)
                print_json(out, run.path, report);
        }
    }
    // Partial files are included in the total: 3 written and 2 partial read as 5 PNG files
    // written, followed by (2 partial).
    if (!options.quiet && writes_files(options))
        err << "pdfi-extract: " << written + partial
            << (written + partial == 1 ? (options.raw ? " file written to " : " PNG file written to ")
                                       : (options.raw ? " files written to " : " PNG files written to "))
            << options.outputDir
            << (partial ? " (" + std::to_string(partial) + " partial)" : std::string()) << ", " << notWritten
            << " images not written"
            << (leftOut ? ", " + std::to_string(leftOut) + " left out by --min-width, --min-height or --min-bytes"
                        : std::string())
            << "\n";
    return status;
}
