// The command line: options, names, listings, page selection, passwords,
// limits, parallel runs and exit statuses.
#include <sys/wait.h>

#include "cli.h"
#include "tool_support.h"

namespace {

using CommandLine = ToolTest;

// Three pages, an RGB image each.
void three_pages(PdfBuilder &pdf)
{
    // The samples are 4 x 4 x 3 = 48 bytes per image, and the page number shifts each byte by 50,
    // so the first bytes are 0, 50 and 100. The pages thus hold different pictures, and an output
    // file taken from the wrong page would differ in its bytes.
    for (int page = 0; page < 3; ++page) {
        std::vector<uint8_t> samples(4 * 4 * 3);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 11 + static_cast<std::size_t>(page) * 50);
        pdf.page({pdf.image(dict_of(4, 4, "/DeviceRGB", 8), samples)});
    }
}

// args through parse_command_line as the program's command line (its name
// put first); first: what argv[1] holds after it.
int parse(std::vector<std::string> args, Options *options, std::string *err, std::string *first = nullptr)
{
    // The name goes in before pointers are taken below: an insert can move the strings, and
    // pointers to their characters would then dangle.
    args.insert(args.begin(), "pdfi-extract");
    // The pointers lead into the strings of args, which is this function's own copy, so the parser
    // may write to them and the caller's list stays as it was.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // A null pointer ends the array as in main's argv. The count passed on comes from args and
    // leaves it out.
    argv.push_back(nullptr);
    std::ostringstream out, errors;
    // A return of -1 means that the options were taken and the program should go on; the tests
    // below assert it before they look at the options.
    const int status = parse_command_line(static_cast<int>(args.size()), argv.data(), options, out, errors);
    *err = errors.str();
    // Read after the parse, so it shows whether the parser reordered the array. A caller that asks
    // for it must pass at least one argument, since with none argv[1] is the closing null pointer.
    if (first != nullptr)
        *first = argv[1];
    return status;
}

std::string slurp(const std::string &file)
{
    // A file that cannot be opened reads as no bytes at all, with no error, so a test that needs
    // the file to be there has to compare it with known contents or check for it separately.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each row runs the tool with its arguments and wants status 64, the EX_USAGE of sysexits.h, with
// the row's message somewhere in stderr. The checks are EXPECTs, so one bad row does not hide the
// ones after it.
TEST_F(CommandLine, UsageErrorsAnd64)
{
    // Options that lack their value stand last in their rows, because anything after them would be
    // taken as the value. The short and long forms of the jobs option share one message, which
    // names -j even where --jobs was typed.
    const struct { const char *name; std::vector<std::string> args; const char *message; } cases[] = {
        {"no file", {}, "no PDF file given"},
        {"unknown option", {"--frobnicate", "a.pdf"}, "unknown option --frobnicate"},
        {"pages not numbers", {"--pages", "x", "a.pdf"}, "--pages needs page numbers"},
        {"pages backwards", {"--pages", "5-2", "a.pdf"}, "--pages needs page numbers"},
        {"page zero", {"--pages=0", "a.pdf"}, "--pages needs page numbers"},
        {"jobs not a number", {"-j", "many", "a.pdf"}, "-j needs a number"},
        {"dedup unknown", {"--dedup=page", "a.pdf"}, "--dedup is object or draw"},
        {"limit zero", {"--max-pixels", "0", "a.pdf"}, "--max-pixels needs a positive number"},
        {"-o without folder", {"a.pdf", "-o"}, "-o needs a folder"},
        {"--output without folder", {"a.pdf", "--output"}, "--output needs a folder"},
        {"--output= empty", {"--output=", "a.pdf"}, "--output= needs a folder"},
        {"-o empty", {"-o", "", "a.pdf"}, "-o needs a folder"},
        {"-j without number", {"a.pdf", "-j"}, "-j needs a number"},
        {"--jobs too many", {"--jobs=2000", "a.pdf"}, "-j needs a number from 0 to 1024, not '2000'"},
        {"--dedup without value", {"a.pdf", "--dedup"}, "--dedup is object or draw"},
        {"--password without value", {"a.pdf", "--password"}, "--password needs a password"},
        {"--max-bytes not a number", {"--max-bytes", "x", "a.pdf"}, "--max-bytes needs a positive number"},
        {"mask size unknown", {"--mask-size=mask", "a.pdf"}, "--mask-size is image or max"},
        {"--mask-size without value", {"a.pdf", "--mask-size"}, "--mask-size is image or max"},
        {"value given to --raw", {"--raw=jpg", "a.pdf"}, "unknown option --raw=jpg"},
        {"value given to a flag", {"--list=x", "a.pdf"}, "unknown option --list=x"},
        {"unknown letter", {"-x", "a.pdf"}, "unknown option -x"},
        {"--include of something else", {"--include", "fonts", "a.pdf"},
         "--include takes glyphs or annotations-all, not 'fonts'"},
        {"--include with an empty item", {"--include=glyphs,", "a.pdf"},
         "--include takes glyphs or annotations-all, not ''"},
        {"--include without value", {"a.pdf", "--include"}, "--include takes glyphs or annotations-all"},
        {"--min-width not a number", {"--min-width", "-3", "a.pdf"}, "--min-width needs a number"},
        {"--min-height without value", {"a.pdf", "--min-height"}, "--min-height needs a number"},
        {"--min-bytes not a number", {"--min-bytes=1k", "a.pdf"}, "--min-bytes needs a number"},
    };
    for (const auto &c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.status, 64) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    }
    std::set<int> pages;
    // The range parser is also called directly, with a repeated page: 1-3 gives 1, 2 and 3, then 7
    // is added, and the second 3 changes nothing in the set.
    EXPECT_TRUE(parse_page_ranges("1-3,7,3", &pages));
    EXPECT_EQ(pages, (std::set<int>{1, 2, 3, 7}));
}

// Goes through parse() instead of running the tool, so it can compare the Options fields
// themselves and no PDF has to exist.
TEST_F(CommandLine, ValuesAttachedOrSeparateAndFilesAnywhere)
{
    // What a row expects of Options. The rows fill it by position, so a field that is added or
    // moved here has to be added or moved in each row too.
    struct Parsed {
        std::vector<std::string> files;
        std::string outputDir;
        int jobs;
        Dedup dedup;
        ListFormat list;
        bool quiet;
    };
    // An option that needs a value takes the next argument whatever it looks like: after "-o -q"
    // the folder is "-q" and quiet stays false. A lone "-" counts as a file, and after "--" even
    // "-q" and "--list" do. Of two listing options the later one decides.
    const struct { const char *name; std::vector<std::string> args; Parsed want; } cases[] = {
        {"defaults", {"a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Object, ListFormat::None, false}},
        {"--dedup=draw", {"--dedup=draw", "a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Draw, ListFormat::None, false}},
        {"--dedup draw", {"--dedup", "draw", "a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Draw, ListFormat::None, false}},
        {"--dedup object", {"--dedup", "object", "a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Object, ListFormat::None, false}},
        {"-o DIR", {"-o", "d", "a.pdf"}, {{"a.pdf"}, "d", 1, Dedup::Object, ListFormat::None, false}},
        {"--output=DIR", {"--output=d", "a.pdf"}, {{"a.pdf"}, "d", 1, Dedup::Object, ListFormat::None, false}},
        {"--output DIR", {"--output", "d", "a.pdf"}, {{"a.pdf"}, "d", 1, Dedup::Object, ListFormat::None, false}},
        {"-o takes a value that looks like an option", {"-o", "-q", "a.pdf"},
         {{"a.pdf"}, "-q", 1, Dedup::Object, ListFormat::None, false}},
        {"-j4", {"-j4", "a.pdf"}, {{"a.pdf"}, ".", 4, Dedup::Object, ListFormat::None, false}},
        {"-j 4", {"-j", "4", "a.pdf"}, {{"a.pdf"}, ".", 4, Dedup::Object, ListFormat::None, false}},
        {"--jobs=3", {"--jobs=3", "a.pdf"}, {{"a.pdf"}, ".", 3, Dedup::Object, ListFormat::None, false}},
        {"--jobs 3", {"--jobs", "3", "a.pdf"}, {{"a.pdf"}, ".", 3, Dedup::Object, ListFormat::None, false}},
        {"files among options, in order", {"b.pdf", "-q", "a.pdf", "--json", "-", "c.pdf"},
         {{"b.pdf", "a.pdf", "-", "c.pdf"}, ".", 1, Dedup::Object, ListFormat::Json, true}},
        {"the last listing wins", {"--json", "--list", "a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Object, ListFormat::Table, false}},
        {"files after --", {"a.pdf", "--", "-q", "--list"},
         {{"a.pdf", "-q", "--list"}, ".", 1, Dedup::Object, ListFormat::None, false}},
        {"--quiet", {"--quiet", "a.pdf"}, {{"a.pdf"}, ".", 1, Dedup::Object, ListFormat::None, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Options for each row, so that a value set by one row cannot pass for the default
        // in the next.
        Options options;
        std::string err, first;
        // An ASSERT, since after a failed parse the fields compared below would say nothing.
        ASSERT_EQ(parse(c.args, &options, &err, &first), -1) << err;
        EXPECT_EQ(options.files, c.want.files);
        EXPECT_EQ(options.outputDir, c.want.outputDir);
        EXPECT_EQ(options.jobs, c.want.jobs);
        EXPECT_EQ(options.dedup, c.want.dedup);
        EXPECT_EQ(options.list, c.want.list);
        EXPECT_EQ(options.quiet, c.want.quiet);
        EXPECT_EQ(err, "");
        // The caller's argv is left in its order.
        EXPECT_EQ(first, c.args[0]);
    }
    Options options;
    std::string err;
    // Both ways of giving a value are mixed in one command line: the page range and the pixel
    // limit are attached with "=", the byte limit stands apart.
    ASSERT_EQ(parse({"--pages=2-3", "--password", "", "--max-pixels=9", "--max-bytes", "10", "a.pdf"}, &options, &err),
              -1)
        << err;
    EXPECT_EQ(options.pages, (std::set<int>{2, 3}));
    EXPECT_EQ(options.password, "");
    EXPECT_EQ(options.limits.maxPixels, 9u);
    EXPECT_EQ(options.limits.maxBytes, 10u);
}

// Same scheme as the test before, for the options that choose which images are taken and whether a
// listing also writes them.
TEST_F(CommandLine, PlacesFiltersAndWhetherJsonWrites)
{
    struct Parsed {
        // outputGiven is kept apart from the folder's name because the default folder is ".": the
        // name alone could not tell "-o ." from no -o at all, and --json depends on the
        // difference.
        bool glyphs, annotationsAll, allObjects, outputGiven;
        unsigned long long minWidth, minHeight, minBytes;
    };
    // The items of --include add up, within one comma-separated list in either order and across
    // repeated options. The three minimums have different values, so a mix-up between them would
    // show.
    const struct { const char *name; std::vector<std::string> args; Parsed want; } cases[] = {
        {"defaults", {"a.pdf"}, {false, false, false, false, 0, 0, 0}},
        {"--include glyphs", {"--include", "glyphs", "a.pdf"}, {true, false, false, false, 0, 0, 0}},
        {"--include both in one", {"--include=annotations-all,glyphs", "a.pdf"}, {true, true, false, false, 0, 0, 0}},
        {"--include twice", {"--include=glyphs", "--include", "annotations-all", "a.pdf"},
         {true, true, false, false, 0, 0, 0}},
        {"--all-objects", {"--all-objects", "a.pdf"}, {false, false, true, false, 0, 0, 0}},
        {"-o, so --json writes", {"--json", "-o", "d", "a.pdf"}, {false, false, false, true, 0, 0, 0}},
        {"filters", {"--min-width=10", "--min-height", "20", "--min-bytes", "4096", "a.pdf"},
         {false, false, false, false, 10, 20, 4096}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        std::string err;
        ASSERT_EQ(parse(c.args, &options, &err), -1) << err;
        EXPECT_EQ(options.glyphs, c.want.glyphs);
        EXPECT_EQ(options.annotationsAll, c.want.annotationsAll);
        EXPECT_EQ(options.allObjects, c.want.allObjects);
        EXPECT_EQ(options.outputGiven, c.want.outputGiven);
        EXPECT_EQ(options.minWidth, c.want.minWidth);
        EXPECT_EQ(options.minHeight, c.want.minHeight);
        EXPECT_EQ(options.minBytes, c.want.minBytes);
    }
}

// Runs the built executable through the shell, which covers what a call inside the test process
// cannot: the status that the operating system reports.
TEST_F(CommandLine, HelpVersionAndStatusesFromTheProgramItself)
{
    // The real program, as a shell runs it.
    auto status_of = [&](const std::string &args) {
        // Both streams go to o.txt, which every call overwrites, so its text has to be read before
        // the next call. The arguments reach the shell unquoted, which lets one string carry
        // several of them, split at spaces.
        const int raw = std::system((std::string(PDFI_EXTRACT_PATH) + " " + args + " >" + path("o.txt") + " 2>&1").c_str());
        // std::system returns a wait status, not the exit code. A program ended by a signal gives
        // -1 here, which matches none of the expected statuses.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(status_of("--help"), 0);
    EXPECT_NE(slurp(path("o.txt")).find("usage: pdfi-extract [options] FILE.pdf..."), std::string::npos);
    EXPECT_EQ(status_of("--version"), 0);
    EXPECT_NE(slurp(path("o.txt")).find("pdfi-extract "), std::string::npos);
    EXPECT_EQ(status_of("--bogus"), 64);
    // Status 2 is for a file that cannot be processed at all, as opposed to 64 for a wrong command
    // line.
    EXPECT_EQ(status_of(path("missing.pdf")), 2);
    // The folder's name ends in .pdf, so the name cannot give it away; the tool has to look at
    // what the path is.
    std::filesystem::create_directories(path("folder.pdf"));
    EXPECT_EQ(status_of(path("folder.pdf")), 2);
    EXPECT_NE(slurp(path("o.txt")).find("folder.pdf: a folder, not a PDF file"), std::string::npos) << slurp(path("o.txt"));
    PdfBuilder pdf;
    three_pages(pdf);
    write_bytes(path("ok.pdf"), pdf.bytes());
    EXPECT_EQ(status_of("-q -o " + path("out") + " " + path("ok.pdf")), 0);
    EXPECT_EQ(slurp(path("o.txt")), "");
}

// Keeps three things in step: the generator, the example PDF in the source tree, and the pictures
// in docs. A change to the generator or to the PNG output needs the stored files made again.
TEST_F(CommandLine, TheBundledExampleIsWhatItsGeneratorWrites)
{
    // A raw wait status of 0 means a normal exit with code 0, so it needs no unpacking. The byte
    // comparison below also requires the generator to write the same bytes on each run.
    ASSERT_EQ(std::system((std::string(PDFI_MAKE_EXAMPLE_PATH) + " " + path("example.pdf")).c_str()), 0);
    EXPECT_EQ(slurp(path("example.pdf")), slurp(PDFI_SOURCE_DIR "/examples/example.pdf"))
        << "regenerate examples/example.pdf with pdfi-make-example";
    const ToolRun result = extract(PDFI_SOURCE_DIR "/examples/example.pdf");
    EXPECT_EQ(result.status, 0) << result.err;
    // The names run from example-1-000.png to example-1-006.png. The digit is appended to a fixed
    // "00", so this way of building names holds for numbers up to 9.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(slurp(path("out/example-1-00" + std::to_string(i) + ".png")),
                  slurp(PDFI_SOURCE_DIR "/docs/example/example-1-00" + std::to_string(i) + ".png"))
            << "regenerate docs/example/ with scripts/render-example docs/example";
}

// The number in a file name counts the images taken in the run, not those in the document: with
// pages 2-3 selected, page 3's image is doc-3-001.png, while a run over the whole file calls it
// doc-3-002.png.
TEST_F(CommandLine, NamesPagesAndListings)
{
    PdfBuilder pdf;
    three_pages(pdf);
    write_bytes(path("doc.pdf"), pdf.bytes());
    ToolRun result = extract(path("doc.pdf"), {"--pages", "2-3"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(path("out/doc-1-000.png")));
    EXPECT_TRUE(std::filesystem::exists(path("out/doc-2-000.png")));
    EXPECT_TRUE(std::filesystem::exists(path("out/doc-3-001.png")));

    result = run({"--list", path("doc.pdf")});
    ASSERT_EQ(result.status, 0);
    // rfind with position 0 tries a match only at the start, so this asks whether the output
    // begins with the header.
    EXPECT_EQ(result.out.rfind("page   num type", 0), 0u) << result.out;
    // The row is matched with its exact spacing, so a change to a column's width has to be made
    // here as well.
    EXPECT_NE(result.out.find("   3     2 image        4      4 DeviceRGB                   3   8 FlateDecode      none"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("ok doc-3-002.png"), std::string::npos) << result.out;

    result = run({"--json", "--pages", "1", path("doc.pdf")});
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\"page\":1,\"num\":0,\"type\":\"image\",\"width\":4,\"height\":4,\"color\":\"DeviceRGB\""),
              std::string::npos)
        << result.out;
    // With a single image selected the whole JSON output holds exactly one newline.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);

    // A page past the end gets a message that names the real page count; the status is not checked
    // here.
    result = run({"-o", path("out"), "--pages", "9", path("doc.pdf")});
    EXPECT_NE(result.err.find("page 9 does not exist (the file has 3)"), std::string::npos) << result.err;
}

TEST_F(CommandLine, OutputFoldersAreMadeWithTheirParentsOrTheRunSaysWhyNot)
{
    PdfBuilder pdf;
    three_pages(pdf);
    write_bytes(path("doc.pdf"), pdf.bytes());
    // Neither a nor a/b exists yet, so the tool has to create three levels.
    ToolRun result = run({"-q", "-o", path("a/b/c"), path("doc.pdf")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(path("a/b/c/doc-3-002.png")));
    // Again into the folder that now exists.
    EXPECT_EQ(run({"-q", "-o", path("a/b/c"), path("doc.pdf")}).status, 0);

    write_bytes(path("plain"), "not a folder");
    // The two rows fail in different ways inside the system: mkdir on an existing file says "File
    // exists", yet the tool is expected to report "Not a directory" for both.
    const struct { const char *name; std::string folder; } cases[] = {
        {"under a regular file", path("plain/sub/dir")},
        {"a regular file itself", path("plain")},
    };
    for (const auto &c : cases) {
        result = run({"-o", c.folder, path("doc.pdf")});
        EXPECT_EQ(result.status, 2) << c.name;
        // Compares all of stderr, not a part of it, so a further message for the PDF itself would
        // fail the test.
        EXPECT_EQ(result.err, "pdfi-extract: cannot create the output folder " + c.folder + ": Not a directory\n")
            << c.name;
    }
    // Listings write nothing and need no folder.
    EXPECT_EQ(run({"--list", "-o", path("plain/sub"), path("doc.pdf")}).status, 0);
}

// Compares a run with the default single job to one with four, over the same two inputs.
TEST_F(CommandLine, ParallelRunsWriteTheSameBytes)
{
    PdfBuilder pdf;
    three_pages(pdf);
    write_bytes(path("doc.pdf"), pdf.bytes());
    // The copy has the same contents under another name, and since output names start with the
    // input's name, the two files' images can share a folder without overwriting each other.
    write_bytes(path("copy.pdf"), slurp(path("doc.pdf")));
    ASSERT_EQ(run({"-q", "-o", path("one"), path("doc.pdf"), path("copy.pdf")}).status, 0);
    ASSERT_EQ(run({"-q", "-j", "4", "-o", path("four"), path("doc.pdf"), path("copy.pdf")}).status, 0);
    int files = 0;
    // Walks the first folder and looks up each name in the second; a file absent there reads as no
    // bytes and so fails the comparison.
    for (const auto &entry : std::filesystem::directory_iterator(path("one"))) {
        ++files;
        EXPECT_EQ(slurp(entry.path().string()), slurp(path("four/") + entry.path().filename().string()))
            << entry.path();
    }
    // Two files with three images each. Without this count, a run that wrote nothing would pass,
    // as the loop would have nothing to compare.
    EXPECT_EQ(files, 6);
}

TEST_F(CommandLine, PasswordsLimitsAndUnwritableFolders)
{
    PdfBuilder locked;
    three_pages(locked);
    // The user password comes first and the owner password second; the runs below try it with no
    // password, a wrong one and the user password.
    write_bytes(path("locked.pdf"), locked.bytes("secret", "owner"));
    ToolRun result = run({"-o", path("out"), path("locked.pdf")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("locked.pdf: encrypted, and the password is not empty (use --password)"),
              std::string::npos)
        << result.err;
    result = run({"-o", path("out"), "--password", "wrong", path("locked.pdf")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("the password is wrong"), std::string::npos) << result.err;
    EXPECT_EQ(run({"-q", "-o", path("out"), "--password=secret", path("locked.pdf")}).status, 0);
    // An owner password alone: the empty user password opens it.
    PdfBuilder ownerOnly;
    three_pages(ownerOnly);
    write_bytes(path("owner.pdf"), ownerOnly.bytes("", "owner"));
    EXPECT_EQ(run({"-q", "-o", path("out"), path("owner.pdf")}).status, 0);

    // Each image has 4 x 4 = 16 pixels, one more than allowed. The status is 1, not 2: the
    // document opened, but images in it could not be written.
    result = run({"-o", path("out"), "--max-pixels", "15", path("owner.pdf")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("size 4 x 4 exceeds the limits (15 pixels"), std::string::npos) << result.err;

    std::filesystem::create_directory(path("readonly"));
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it. As it already exists, the failure comes at the image files and gives status
    // 1, unlike a folder that cannot be made, which gives 2.
    std::filesystem::permissions(path("readonly"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    result = run({"-o", path("readonly"), path("owner.pdf")});
    if (geteuid() != 0) {   // root writes anywhere
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
    }
    // Earlier runs have filled this folder, so anything without the .png extension is a leftover
    // of writing.
    for (const auto &entry : std::filesystem::directory_iterator(path("out")))
        EXPECT_EQ(entry.path().extension(), ".png") << "a temporary file was left: " << entry.path();
}

// The byte limit applies to what has to be in memory at once. The same 4,000,000 samples pass
// under a limit of 1,000,000 bytes when they can be decoded row by row, and fail when they must be
// held whole.
TEST_F(CommandLine, WhatAnImageHoldsIsLimitedNotItsSize)
{
    // 2000 x 2000 gray: 4 MB of samples.  Flate data of zeros is a few
    // kilobytes, and rendering holds that and a few rows; the same samples
    // stored plain are held whole; a soft mask at the image's size is
    // held whole as the module reads it.
    const uint32_t side = 2000;
    std::vector<uint8_t> noise(std::size_t{side} * side);
    uint32_t seed = 3;
    for (auto &b : noise) {
        // A linear congruential generator that wraps at 2^32. The fixed seed gives the same noise
        // on each run, and the top byte is used because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    const std::vector<uint8_t> zeros(noise.size(), 0);
    const std::string gray = dict_of(side, side, "/DeviceGray", 8);
    const struct {
        const char *name;
        bool plain;       // the samples stored without a filter
        bool masked;      // with a soft mask of the image's size
        // An image left out makes the status 1, but one written without its soft mask still counts
        // as success, with only the message to tell.
        int status;
        const char *message;   // part of stderr
        bool written;
    } cases[] = {
        {"compressed, a few rows held", false, false, 0, "1 PNG file written", true},
        {"stored plain, held whole", true, false, 1,
         "more than the limit of 1000000 bytes; see --max-bytes; skipped", false},
        {"a soft mask too large to hold", false, true, 0,
         " R exceeds the size limits; written without transparency", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        std::string dict = gray;
        if (c.masked) {
            // The mask has to be made before the image's dictionary is composed, because its
            // reference goes into that text.
            QPDFObjectHandle smask = pdf.image(gray, zeros);
            dict = dict_of(side, side, "/DeviceGray", 8, "/SMask " + smask.unparse());
        }
        // The last argument asks for compression. Noise is used only for the plain row; the
        // compressed rows use zeros, which shrink to a few kilobytes.
        pdf.page({pdf.image(dict, c.plain ? noise : zeros, !c.plain)});
        const std::string file = write_pdf(pdf, "held.pdf");
        // Each row writes to the same name, so without this the PNG from the first row would still
        // be there when the second expects none.
        std::filesystem::remove_all(path("out"));
        const ToolRun result = run({"-o", path("out"), "--max-bytes", "1000000", file});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::filesystem::exists(path("out/held-1-000.png")), c.written);
    }
    // The pixel limit is the output's size, 2^32 pixels by default.
    const ToolRun help = run({"--help"});
    // The default appears here as text, in both forms (65536 x 65536 = 4294967296), so changing it
    // means changing this line too.
    EXPECT_NE(help.out.find("(default 4294967296, 65536 x 65536)"), std::string::npos) << help.out;
}

} // namespace
