#include "extract.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>

#include <unistd.h>

#include "batch.h"
#include "image_render.h"
#include "progress_bar.h"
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
    char number[32];
    std::snprintf(number, sizeof number, "-%d-%03d.png", facts.page, facts.number);
    return stem + number;
}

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
    std::vector<FoundImage> images = document.find_images(options.pages, options.dedup, &run->notes);
    run->reports.resize(images.size());
    progress->found(images.size());
    const std::string stem = stem_of(run->path);
    const bool write = options.list == ListFormat::None;
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto image = std::make_shared<ImagePlan>(plan_image(images[i], options.limits));
        image->facts.number = static_cast<int>(i);
        ImageReport *report = &run->reports[i];
        const std::string name = output_name(stem, image->facts);
        if (!image->ok) {
            report->facts = image->facts;
            report->outcome = image->unsupported ? Outcome::Unsupported : Outcome::Failed;
            report->message = image->error;
            report->warnings = image->warnings;
            progress->done();
            continue;
        }
        const std::string path = outputDir + "/" + name;
        const uint64_t bytes = image->heldBytes;
        pool->submit(
            [&module, image, report, path, name, write, progress]() mutable {
                try {
                    *report = render_image(module, *image, write ? path : std::string(), name);
                } catch (std::exception &e) {
                    // Out of memory, in practice: this image fails, the run goes on.
                    report->facts = image->facts;
                    report->outcome = Outcome::Failed;
                    report->message = e.what();
                    report->output = name;
                }
                image.reset();   // its bytes go before the next task starts
                progress->done();
            },
            true, bytes);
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
    pool.submit([&] { process_file(module, options, outputDir, run, &pool, &progress); }, false, 0);
    pool.wait_idle();
}

int run_extract(const PdfiModule &module, const Options &options, std::ostream &out, std::ostream &err)
{
    if (!options.batchList.empty())
        return run_batch(module, options, out, err);
    if (options.list == ListFormat::None) {
        // The folder with its parents; one that cannot be made is not a
        // usage error but a place the run cannot write to.
        std::error_code error;
        std::filesystem::create_directories(options.outputDir, error);
        if (error) {
            err << "pdfi-extract: cannot create the output folder " << options.outputDir << ": " << error.message()
                << "\n";
            return ExitBadFile;
        }
    }
    std::vector<FileRun> runs(options.files.size());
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

    int status = ExitAllWritten;
    std::size_t written = 0, partial = 0, notWritten = 0;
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
        for (const ImageReport &report : run.reports) {
            const std::string prefix = message_prefix(run.path, report.facts);
            if (!options.quiet)
                for (const std::string &warning : report.warnings)
                    err << prefix << warning << "\n";
            switch (report.outcome) {
            case Outcome::Written: ++written; break;
            case Outcome::Partial:
                ++partial;
                err << prefix << "partial: " << report.message << "; written as " << report.output << "\n";
                break;
            default:
                ++notWritten;
                err << prefix << report.message << "; skipped\n";
                break;
            }
            if (report.outcome != Outcome::Written && status == ExitAllWritten)
                status = ExitSomeImagesFailed;
            if (options.list == ListFormat::Table)
                print_table_row(out, report);
            else if (options.list == ListFormat::Json)
                print_json(out, run.path, report);
        }
    }
    if (!options.quiet && options.list == ListFormat::None)
        err << "pdfi-extract: " << written + partial
            << (written + partial == 1 ? " PNG file written to " : " PNG files written to ") << options.outputDir
            << (partial ? " (" + std::to_string(partial) + " partial)" : std::string()) << ", " << notWritten
            << " images not written\n";
    return status;
}
