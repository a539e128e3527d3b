/*
 * Turns the command line into settings in an Options object, or into an exit status when the run
 * ends at once. parse_command_line walks the arguments with getopt_long and passes values to small
 * parsers, which report unusable text by returning false. Settings are stored as they are read, so
 * after an error the caller's Options may be partly filled. Once every argument is read, the
 * combination is checked, batch mode and plain mode each by its own rules. A result of -1 means
 * the run goes on; another value is the status to exit with.
 */
#include "cli.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

namespace {

// The raw string is printed as it stands, line breaks and column spacing included. A default or
// limit quoted in it has to be kept in step by hand with the code that applies it.
const char *const Usage = R"(usage: pdfi-extract [options] FILE.pdf...
       pdfi-extract --batch LIST (-o DIR | --json) [options]

Writes every raster image of each PDF file as a PNG file named
STEM-PAGE-NNN.png (NNN: the image's number in the file, as --list shows it).

options:
  -o DIR            write the PNG files into DIR, made with its parents if missing
                    (default: the current folder)
  --pages LIST      only these pages, e.g. 1-3,7
  --list            print a table of the images and what became of them; write nothing
  --json            one JSON record per image and line (docs/schema.md); with -o the
                    images are written too, else nothing is rendered (an inventory)
  -j N              render N images at a time (default 1; 0: one per processor)
  --password PW     password of encrypted files (the empty one is tried by default)
  --dedup=object    write each image object once (default)
  --dedup=draw      write an image every time a page draws it
  --include WHAT    also the images of: glyphs (Type 3 glyph procedures),
                    annotations-all (every appearance state of every annotation);
                    a comma-separated list, or the option given again
  --all-objects     also image objects nothing draws, and images only earlier
                    revisions of the file hold (numbered after every drawn image)
  --min-width N     leave out images narrower than N pixels
  --min-height N    leave out images lower than N pixels
  --min-bytes N     leave out images whose stored (encoded) data is under N bytes
  --max-pixels N    refuse images of more than N pixels: the size of the PNG
                    written (default 4294967296, 65536 x 65536)
  --max-bytes N     refuse images that would hold more than N bytes while they
                    are rendered: their encoded data, mask, palette and rows
                    (default 1073741824)
  --icc             convert ICC-tagged images through their embedded profile
                    (Little CMS) to sRGB, or to gray with the sRGB tone curve
  --mask-size=image a mask is brought to its image's size (default)
  --mask-size=max   the PNG is as wide and as tall as the larger of image and
                    mask, both resampled, so no mask detail is lost
  --raw             write JPEG, JPEG 2000, JBIG2 and CCITT images as their own
                    data (.jpg, .jp2 or .j2k, .jb2, .tif) where that file shows
                    exactly the decoded image; the others as PNG
  -q                print errors only
  --help            print this help
  --version         print the version

batch mode (docs/batch.md):
  --batch LIST      the files named in LIST, one path a line ("-": standard
                    input); each file's images go to DIR/PATH/, PATH the path as
                    written (absolute ones under DIR/_root/); a manifest of
                    JSON records, DIR/_manifest.jsonl, grows as files finish
  -0, --null        the paths in LIST end with NUL, not newline
  -j N              run N worker processes (default 1; 0: one per processor)
  --json            an inventory: the records on standard output, nothing
                    written (with -o, the manifest too)
  --resume          skip the files the manifest holds a record of, with the
                    same size and time; redo the rest
  --shard K/N       only the files whose path falls in shard K of N (by the
                    SHA-256 of the path as written)
  --file-timeout S  a file that takes more than S seconds is stopped and recorded
  --memory-limit N  each worker's address space (RLIMIT_AS), in bytes or with
                    K, M, G; a file past it is recorded and its worker replaced

exit status: 0 every image written; 1 some images could not be rendered
(the others were written), or in batch mode some files failed; 2 a file
could not be opened or is not a PDF, or the output folder cannot be created
(in batch mode: the list cannot be read or -o cannot be made); 3 a batch
stopped early (a signal, a full disk, a write error): --resume goes on;
64 a usage error.
)";

// Reads a whole text as a decimal number no larger than max. The target is written only on
// success, so a refused value leaves the old one in place.
bool parse_count(const std::string &text, unsigned long long max, unsigned long long *value)
{
    // strtoull would take "-1" and wrap it round to 18446744073709551615, so a text that begins
    // with a sign is refused before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success; without this reset an old
    // error would make a good number fail.
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    // The parse has to stop at the end of the text: "12x" stops at the x and is refused, and a
    // text without digits stops where it began.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    *value = parsed;
    return true;
}

} // namespace

// Splits the text at commas and adds each page or range to the set. "1-3,7" is read as "1-3",
// then, from position 4, as "7", which gives 1, 2, 3 and 7. Overlapping ranges merge in the set,
// and pages already in it stay, so a repeated --pages adds to the first. Parts before a bad one
// have been added by the time false is returned.
bool parse_page_ranges(const std::string &text, std::set<int> *pages)
{
    std::size_t start = 0;
    // The test is <= so that the empty part after a trailing comma is still looked at: for "1,"
    // start becomes 2, the size of the text, and parse_count refuses the empty part. With < the
    // loop would end and accept it.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = part.find('-');
        unsigned long long first = 0, last = 0;
        if (dash == std::string::npos) {
            // The cap of 1000000 keeps the cast to int in range and bounds how many pages one
            // range can insert.
            if (!parse_count(part, 1000000, &first))
                return false;
            last = first;
        } else if (!parse_count(part.substr(0, dash), 1000000, &first) ||
                   !parse_count(part.substr(dash + 1), 1000000, &last)) {
            // The split is at the first dash, so "3-" and "-3" fail on an empty side and "1-2-3"
            // fails on "2-3".
            return false;
        }
        // Pages count from 1, and a backward range such as "5-3" is refused, not swapped.
        if (first == 0 || last < first)
            return false;
        for (unsigned long long p = first; p <= last; ++p)
            pages->insert(static_cast<int>(p));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !pages->empty();
}

namespace {

// Long options without a short form.
enum : int {
    // The codes start at 256, above every character code, so they cannot clash with a short
    // option's letter. The test for an unknown letter in parse_command_line relies on this as
    // well.
    OptPages = 256, OptList, OptJson, OptPassword, OptDedup, OptMaxPixels, OptMaxBytes, OptVersion, OptInclude,
    OptAllObjects, OptMinWidth, OptMinHeight, OptMinBytes, OptIcc, OptMaskSize, OptRaw, OptBatch, OptResume, OptShard, OptFileTimeout, OptMemoryLimit
};

// An entry that ends in a character returns the same code as that short option, so one case
// handles both spellings. getopt_long also accepts unambiguous beginnings of these names, such as
// --re for --resume, so a new name can make a shortened one ambiguous. The all-zero entry marks
// the end of the table and must stay last.
const option LongOptions[] = {
    {"output", required_argument, nullptr, 'o'},   {"pages", required_argument, nullptr, OptPages},
    {"list", no_argument, nullptr, OptList},         {"json", no_argument, nullptr, OptJson},
    {"jobs", required_argument, nullptr, 'j'},       {"password", required_argument, nullptr, OptPassword},
    {"dedup", required_argument, nullptr, OptDedup}, {"max-pixels", required_argument, nullptr, OptMaxPixels},
    {"max-bytes", required_argument, nullptr, OptMaxBytes},
    {"include", required_argument, nullptr, OptInclude},   {"all-objects", no_argument, nullptr, OptAllObjects},
    {"min-width", required_argument, nullptr, OptMinWidth}, {"min-height", required_argument, nullptr, OptMinHeight},
    {"min-bytes", required_argument, nullptr, OptMinBytes}, {"icc", no_argument, nullptr, OptIcc},
    {"mask-size", required_argument, nullptr, OptMaskSize}, {"raw", no_argument, nullptr, OptRaw},
    {"quiet", no_argument, nullptr, 'q'},            {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {"batch", required_argument, nullptr, OptBatch}, {"null", no_argument, nullptr, '0'},
    {"resume", no_argument, nullptr, OptResume},     {"shard", required_argument, nullptr, OptShard},
    {"file-timeout", required_argument, nullptr, OptFileTimeout},
    {"memory-limit", required_argument, nullptr, OptMemoryLimit}, {nullptr, 0, nullptr, 0}};

// "-" first: files come back in order among the options (code 1), whatever
// POSIXLY_CORRECT says; ":" next: a missing value is ':', not '?'.
const char ShortOptions[] = "-:o:j:qh0";

// "K/N" with 1 <= K <= N.
bool parse_shard(const std::string &text, int *shard, int *shards)
{
    // "2/8" gives shard 2 of 8, while "0/8" and "9/8" are refused. As k is at least 1 and at most
    // n, a shard count that gets through is never 0, the value the checks at the end take to mean
    // that --shard was not given.
    const std::size_t slash = text.find('/');
    unsigned long long k = 0, n = 0;
    if (slash == std::string::npos || !parse_count(text.substr(0, slash), 1000000, &k) ||
        !parse_count(text.substr(slash + 1), 1000000, &n) || k < 1 || k > n)
        return false;
    *shard = static_cast<int>(k);
    *shards = static_cast<int>(n);
    return true;
}

// Seconds, decimals allowed, more than 0.
bool parse_seconds(const std::string &text, double *seconds)
{
    // strtod also accepts leading spaces, signs, "inf" and "nan"; asking for a digit or a point
    // first keeps those out. The cast is needed because isdigit is undefined for negative char
    // values.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    errno = 0;
    char *end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // A lone "." passes the first test but converts nothing, so end still points at it and it is
    // refused here. Zero is refused too, since a timeout of 0 stands for no timeout given.
    if (errno != 0 || *end != '\0' || !(parsed > 0) || parsed > 1e9)
        return false;
    *seconds = parsed;
    return true;
}

// Bytes, or a number followed by K, M or G (powers of 1024).
bool parse_size(std::string text, unsigned long long *bytes)
{
    // "512M" sets the shift to 20 and leaves "512", which gives 512 << 20 = 536870912. A text
    // without a unit keeps shift 0 and counts bytes. The text is taken by value because the unit
    // is cut off it.
    unsigned shift = 0;
    if (!text.empty()) {
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        if (shift != 0)
            text.pop_back();
    }
    unsigned long long n = 0;
    // Shifting the maximum down first means that the shift back up cannot lose bits: with G the
    // largest number allowed is 17179869183. A unit alone leaves an empty text, which parse_count
    // refuses.
    if (!parse_count(text, UINT64_MAX >> shift, &n) || n == 0)
        return false;
    *bytes = n << shift;
    return true;
}

} // namespace

// For most settings the last use of an option wins, while files, --pages and --include add up.
// --help and --version return as soon as they are met, so later arguments are not examined, but an
// error earlier on the line is reported first.
int parse_command_line(int argc, char **argv, Options *options, std::ostream &out, std::ostream &err)
{
    // Prints the message and yields the status, so that each refusal is a single return statement.
    auto usage_error = [&](const std::string &message) {
        err << "pdfi-extract: " << message << "\n(pdfi-extract --help lists the options)\n";
        return static_cast<int>(ExitUsage);
    };
    // getopt_long reorders what it is given: it gets a copy.
    std::vector<char *> args(argv, argv + argc);
    // argv ends with a null pointer that argc does not count, and the copy keeps that form.
    args.push_back(nullptr);
    // The argument that held the option just read, as typed ("-o",
    // "--output=", "-qo").
    auto typed = [&]() -> std::string {
        // This compares pointers, not text. After "-o dir" optarg is the very argument last
        // consumed, so the option is one place before it. After "--output=dir" optarg points
        // inside the argument, the pointers differ, and the last consumed argument is the option
        // itself.
        if (optarg != nullptr && optind >= 2 && optarg == args[static_cast<std::size_t>(optind - 1)])
            return args[static_cast<std::size_t>(optind - 2)];
        return args[static_cast<std::size_t>(optind - 1)];
    };
    // An option's name for a message: a short one as its letter, a long one
    // as typed.
    auto spelled = [&](char letter) {
        // rfind with position 0 tests for a prefix: "--output" is shown as typed, but "-qo"
        // becomes "-o", without the other letters of its group.
        const std::string arg = typed();
        return arg.rfind("--", 0) == 0 ? arg : std::string("-") + letter;
    };
    // Serves both a missing value and many of the refused ones, so the two get the same wording.
    // The default belongs to --max-bytes; a new option that takes a value needs its own case, or
    // its errors would name --max-bytes.
    auto needs_value = [&](int code) {
        switch (code) {
        case 'o': return usage_error(spelled('o') + " needs a folder");
        case 'j': return usage_error("-j needs a number");
        case OptPages: return usage_error("--pages needs page numbers from 1, such as 1-3,7");
        case OptPassword: return usage_error("--password needs a password");
        case OptDedup: return usage_error("--dedup is object or draw");
        case OptMaxPixels: return usage_error("--max-pixels needs a positive number");
        case OptInclude: return usage_error("--include takes glyphs or annotations-all");
        case OptMinWidth: return usage_error("--min-width needs a number");
        case OptMinHeight: return usage_error("--min-height needs a number");
        case OptMinBytes: return usage_error("--min-bytes needs a number");
        case OptMaskSize: return usage_error("--mask-size is image or max");
        case OptBatch: return usage_error("--batch needs a list of files (- for standard input)");
        case OptShard: return usage_error("--shard needs K/N, K from 1 to N");
        case OptFileTimeout: return usage_error("--file-timeout needs a number of seconds");
        case OptMemoryLimit: return usage_error("--memory-limit needs a number of bytes (K, M, G allowed)");
        default: return usage_error("--max-bytes needs a positive number");
        }
    };
    // In GNU getopt 0, unlike 1, also makes the parser read the leading characters of ShortOptions
    // again.
    optind = 0;   // start afresh: the parser keeps its place between calls
    opterr = 0;   // the messages are ours
    unsigned long long n = 0;
    for (int code; (code = getopt_long(argc, args.data(), ShortOptions, LongOptions, nullptr)) != -1;) {
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
        case 1: options->files.push_back(value); break;
        case 'h': out << Usage; return ExitAllWritten;
        case OptVersion: out << "pdfi-extract " << PDFI_VERSION << "\n"; return ExitAllWritten;
        case 'o':
            if (value.empty())
                return usage_error(spelled('o') + " needs a folder");
            options->outputDir = value;
            // The batch checks below need to know whether -o was typed, and they test this flag,
            // not the folder's name.
            options->outputGiven = true;
            break;
        case OptPages:
            if (!parse_page_ranges(value, &options->pages))
                return needs_value(code);
            break;
        // --list and --json set the same field, so the later of the two decides.
        case OptList: options->list = ListFormat::Table; break;
        case OptJson: options->list = ListFormat::Json; break;
        case 'j':
            if (!parse_count(value, 1024, &n))
                return usage_error("-j needs a number from 0 to 1024, not '" + value + "'");
            // hardware_concurrency may return 0 when the number is not known; max keeps at least
            // one job. The 1u matches its unsigned result, as std::max needs both arguments of one
            // type.
            options->jobs = n == 0 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                                   : static_cast<int>(n);
            break;
        case OptPassword: options->password = value; break;
        case OptDedup:
            if (value != "object" && value != "draw")
                return needs_value(code);
            options->dedup = value == "draw" ? Dedup::Draw : Dedup::Object;
            break;
        case OptMaxPixels:
        case OptMaxBytes:
            // Zero is refused for these upper limits, though the minimum sizes further down accept
            // it. The conditional that follows selects the field to assign to, not a copy of its
            // value.
            if (!parse_count(value, UINT64_MAX, &n) || n == 0)
                return needs_value(code);
            (code == OptMaxPixels ? options->limits.maxPixels : options->limits.maxBytes) = n;
            break;
        case OptInclude: {
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = value.find(',', start);
                // Each item runs to the next comma or to the end of the value. A trailing comma
                // leaves an empty item, which matches neither name and is refused. The flags are
                // only ever turned on here, so giving the option again adds to the choice.
                const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (item == "glyphs")
                    options->glyphs = true;
                else if (item == "annotations-all")
                    options->annotationsAll = true;
                else
                    return usage_error("--include takes glyphs or annotations-all, not '" + item + "'");
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            break;
        }
        case OptAllObjects: options->allObjects = true; break;
        case OptMinWidth:
        case OptMinHeight:
        case OptMinBytes:
            if (!parse_count(value, UINT64_MAX, &n))
                return needs_value(code);
            (code == OptMinWidth ? options->minWidth : code == OptMinHeight ? options->minHeight : options->minBytes) = n;
            break;
        case OptIcc: options->color.icc = true; break;
        case OptMaskSize:
            if (value != "image" && value != "max")
                return needs_value(code);
            options->limits.maskAtMax = value == "max";
            break;
        case OptRaw: options->raw = true; break;
        case 'q': options->quiet = true; break;
        case OptBatch:
            // An empty name has to be refused, because an empty batchList is what marks plain mode
            // in the checks below.
            if (value.empty())
                return needs_value(code);
            options->batchList = value;
            break;
        case '0': options->nulSeparated = true; break;
        case OptResume: options->resume = true; break;
        case OptShard:
            if (!parse_shard(value, &options->shard, &options->shards))
                return usage_error("--shard needs K/N, K from 1 to N, not '" + value + "'");
            break;
        case OptFileTimeout:
            if (!parse_seconds(value, &options->fileTimeout))
                return needs_value(code);
            break;
        case OptMemoryLimit:
            if (!parse_size(value, &options->memoryLimit))
                return needs_value(code);
            break;
        // On a missing value optopt holds the option's code, a letter or one of the Opt values,
        // which is what needs_value switches on.
        case ':': return needs_value(optopt);
        default: {
            // An unknown letter is named alone; a long option (unknown,
            // ambiguous, or given a value it does not take) as typed.
            const bool letter = optopt != 0 && optopt < 256 && std::strchr("ojqh0", optopt) == nullptr;
            return usage_error("unknown option " + (letter ? std::string("-") + static_cast<char>(optopt) : typed()));
        }
        }
    }
    // What follows "--" is files.
    for (int i = optind; i < argc; ++i)
        options->files.push_back(args[static_cast<std::size_t>(i)]);
    // Batch mode is settled entirely in this block and returns before the plain-mode checks, which
    // would refuse its options and its lack of files.
    if (!options->batchList.empty()) {
        if (!options->files.empty())
            return usage_error("--batch takes its files from the list, not from the command line");
        if (options->list == ListFormat::Table)
            return usage_error("--batch lists as --json, not --list");
        if (!options->outputGiven && options->list != ListFormat::Json)
            return usage_error("--batch needs -o DIR (or --json for an inventory)");
        // The check before this one lets --json through without a folder, so --resume has to ask
        // for -o itself.
        if (options->resume && !options->outputGiven)
            return usage_error("--resume needs the -o DIR of the run it goes on with");
        return -1;
    }
    // These options are recognised by their values, with 0 or false meaning not given. That works
    // because their parsers refuse 0, and it requires the fields to start out as 0 or false in
    // Options; otherwise a plain run would be refused here.
    if (options->nulSeparated || options->resume || options->shards != 0 || options->fileTimeout > 0 ||
        options->memoryLimit != 0)
        return usage_error("-0, --resume, --shard, --file-timeout and --memory-limit go with --batch");
    // --help and --version have returned before this point, so they work without a file.
    if (options->files.empty())
        return usage_error("no PDF file given");
    return -1;
}
