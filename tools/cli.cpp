#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <thread>

namespace {

const char *const Usage = R"(usage: pdfi-extract [options] FILE.pdf...

Writes every raster image of each PDF file as a PNG file named
STEM-PAGE-NNN.png (NNN: the image's number in the file, as --list shows it).

options:
  -o DIR            write the PNG files into DIR (default: the current folder)
  --pages LIST      only these pages, e.g. 1-3,7
  --list            print a table of the images and what became of them; write nothing
  --json            the same as JSON, one object per line; write nothing
  -j N              render N images at a time (default 1; 0: one per processor)
  --password PW     password of encrypted files (the empty one is tried by default)
  --dedup=object    write each image object once (default)
  --dedup=draw      write an image every time a page draws it
  --max-pixels N    refuse images of more than N pixels (default 268435456)
  --max-bytes N     refuse images whose samples or bitmap need more than N bytes
                    (default 1073741824)
  -q                print errors only
  --help            print this help
  --version         print the version

exit status: 0 every image written; 1 some images could not be rendered
(the others were written); 2 a file could not be opened or is not a PDF;
64 a usage error.
)";

bool parse_count(const std::string &text, unsigned long long max, unsigned long long *value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    *value = parsed;
    return true;
}

} // namespace

bool parse_page_ranges(const std::string &text, std::set<int> *pages)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = part.find('-');
        unsigned long long first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parse_count(part, 1000000, &first))
                return false;
            last = first;
        } else if (!parse_count(part.substr(0, dash), 1000000, &first) ||
                   !parse_count(part.substr(dash + 1), 1000000, &last)) {
            return false;
        }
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

int parse_command_line(int argc, char **argv, Options *options, std::ostream &out, std::ostream &err)
{
    auto usage_error = [&](const std::string &message) {
        err << "pdfi-extract: " << message << "\n(pdfi-extract --help lists the options)\n";
        return static_cast<int>(ExitUsage);
    };
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string *into) {
            const std::size_t eq = arg.find('=');
            if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
                *into = arg.substr(eq + 1);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *into = argv[++i];
            return true;
        };
        const std::string name = arg.substr(0, arg.find('='));
        std::string v;
        unsigned long long n = 0;
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            options->files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help" || arg == "-h") {
            out << Usage;
            return ExitAllWritten;
        } else if (arg == "--version") {
            out << "pdfi-extract " << PDFI_VERSION << "\n";
            return ExitAllWritten;
        } else if (arg == "-o" || name == "--output") {
            if (!value(&v) || v.empty())
                return usage_error(arg + " needs a folder");
            options->outputDir = v;
        } else if (name == "--pages") {
            if (!value(&v) || !parse_page_ranges(v, &options->pages))
                return usage_error("--pages needs page numbers from 1, such as 1-3,7");
        } else if (arg == "--list") {
            options->list = ListFormat::Table;
        } else if (arg == "--json") {
            options->list = ListFormat::Json;
        } else if (arg == "-j" || name == "--jobs" || (arg.rfind("-j", 0) == 0 && arg.size() > 2)) {
            if (arg.rfind("-j", 0) == 0 && arg.size() > 2)
                v = arg.substr(2);
            else if (!value(&v))
                return usage_error("-j needs a number");
            if (!parse_count(v, 1024, &n))
                return usage_error("-j needs a number from 0 to 1024, not '" + v + "'");
            options->jobs = n == 0 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                                   : static_cast<int>(n);
        } else if (name == "--password") {
            if (!value(&options->password))
                return usage_error("--password needs a password");
        } else if (name == "--dedup") {
            if (!value(&v) || (v != "object" && v != "draw"))
                return usage_error("--dedup is object or draw");
            options->dedup = v == "draw" ? Dedup::Draw : Dedup::Object;
        } else if (name == "--max-pixels" || name == "--max-bytes") {
            if (!value(&v) || !parse_count(v, UINT64_MAX, &n) || n == 0)
                return usage_error(name + " needs a positive number");
            (name == "--max-pixels" ? options->limits.maxPixels : options->limits.maxBytes) = n;
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (options->files.empty())
        return usage_error("no PDF file given");
    return -1;
}
