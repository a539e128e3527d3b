// Images larger than the memory the tool may use: each image streams from
// its decoder through the module into its PNG file, so a 400-megapixel
// image renders in an address space of 512 MiB.  The PDFs come from
// pdfi-make-large; the PNGs are read back a row at a time and every pixel
// is checked against the generator's formula (make_large.h), which tells
// apart rows and columns, shifted rows and rows that wrap.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <functional>

#include "make_large.h"
#include "tool_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The large image: 20000 x 20000 gray samples, 400 MB decoded, and the
// address space the tool gets for it.  The PDF takes 13 MB; the space
// asked for is the PNG's room and then some.
constexpr uint32_t kLargeSide = 20000;
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;
constexpr uintmax_t kSpaceNeeded = uintmax_t{1} << 30;

// The smooth picture of rgb-dct against ours: JPEG's loss at quality 90
// with chroma halved, a little above the most seen (11, mean 0.94).  A row
// taken from one row off is off by about 3 on average, from a block row
// (16 rows) off by about 40.
constexpr int kJpegLossMax = 16;
constexpr double kJpegLossMean = 1.5;

struct PngFacts {
    uint32_t width = 0, height = 0;
    int depth = 0, color = -1, interlace = -1;
};

struct PngFailure {
    std::string message;
};

void on_error(png_structp png, png_const_charp message)
{
    static_cast<PngFailure *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads the PNG one row at a time (png_read_row; the image is never whole
// in memory), handing each row to check.  False with a reason when libpng
// fails or the file is interlaced.
bool read_rows(const std::string &path, PngFacts *facts,
               const std::function<void(uint32_t y, const uint8_t *row)> &check, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    PngFailure failure;
    std::vector<uint8_t> row;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &on_error, &on_warning);
    png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&reader, nullptr, nullptr);
        std::fclose(file);
        *error = "out of memory for the PNG decoder";
        return false;
    }
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        std::fclose(file);
        *error = path + ": " + failure.message;
        return false;
    }
    png_init_io(reader, file);
    // Rows of 20000 pixels and 400-megapixel images are what is tested.
    png_set_user_limits(reader, 0x7fffffff, 0x7fffffff);
    png_read_info(reader, info);
    facts->width = png_get_image_width(reader, info);
    facts->height = png_get_image_height(reader, info);
    facts->depth = png_get_bit_depth(reader, info);
    facts->color = png_get_color_type(reader, info);
    facts->interlace = png_get_interlace_type(reader, info);
    if (facts->interlace != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&reader, &info, nullptr);
        std::fclose(file);
        *error = path + ": interlaced";
        return false;
    }
    row.resize(png_get_rowbytes(reader, info));
    for (uint32_t y = 0; y < facts->height; ++y) {
        png_read_row(reader, row.data(), nullptr);
        check(y, row.data());
    }
    png_read_end(reader, nullptr);
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(file);
    return true;
}

// Pixels of one image against the formula: how many differ, and where the
// first few are.
struct Mismatches {
    uint64_t count = 0;
    std::string first;

    void add(uint32_t x, uint32_t y, int got, int want)
    {
        if (count++ < 5)
            first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(got) + " not " +
                     std::to_string(want) + ";";
    }
};

std::ostream &operator<<(std::ostream &out, const Mismatches &m)
{
    return out << m.count << " pixels differ from the formula" << m.first;
}

class LargeImage : public ToolTest {
protected:
    void make(const std::string &arguments, const std::string &file)
    {
        const std::string command = std::string(PDFI_MAKE_LARGE_PATH) + " " + arguments + " '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The real program in a child process whose address space is capped at
    // limit bytes (0: not capped); its messages go to log.  The exit
    // status, or -signal when a signal ended it.
    static int run_capped(const std::vector<std::string> &args, rlim_t limit, const std::string &log)
    {
        std::vector<std::string> argv0 = args;
        argv0.insert(argv0.begin(), PDFI_EXTRACT_PATH);
        std::vector<char *> argv;
        for (auto &a : argv0)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            if (limit != 0) {
                const rlimit cap = {limit, limit};
                if (setrlimit(RLIMIT_AS, &cap) != 0)
                    _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child)
            return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    static std::string slurp(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Every pixel of a gray PNG against gray_pattern(x, y, image).
    void check_gray(const std::string &png, uint32_t width, uint32_t height, uint32_t image)
    {
        PngFacts facts;
        Mismatches wrong;
        std::string error;
        const bool read = read_rows(
            png, &facts,
            [&](uint32_t y, const uint8_t *row) {
                if (facts.width != width || facts.depth != 8 || facts.color != PNG_COLOR_TYPE_GRAY)
                    return;
                for (uint32_t x = 0; x < width; ++x)
                    if (row[x] != gray_pattern(x, y, image))
                        wrong.add(x, y, row[x], gray_pattern(x, y, image));
            },
            &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(facts.width, width);
        EXPECT_EQ(facts.height, height);
        ASSERT_EQ(facts.depth, 8);
        ASSERT_EQ(facts.color, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(wrong.count, 0u) << png << ": " << wrong;
    }

    // Every pixel of an RGB PNG against the smooth picture, within JPEG's loss.
    void check_smooth(const std::string &png, uint32_t width, uint32_t height)
    {
        const SmoothPattern pattern;
        PngFacts facts;
        int largest = 0;
        uint64_t sum = 0;
        std::string where;
        std::string error;
        const bool read = read_rows(
            png, &facts,
            [&](uint32_t y, const uint8_t *row) {
                if (facts.width != width || facts.depth != 8 || facts.color != PNG_COLOR_TYPE_RGB)
                    return;
                for (uint32_t x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int d = std::abs(int(row[3 * x + static_cast<uint32_t>(c)]) - int(pattern.at(x, y, c)));
                        sum += static_cast<uint64_t>(d);
                        if (d > largest) {
                            largest = d;
                            where = std::to_string(x) + "," + std::to_string(y);
                        }
                    }
            },
            &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(facts.width, width);
        EXPECT_EQ(facts.height, height);
        ASSERT_EQ(facts.depth, 8);
        ASSERT_EQ(facts.color, PNG_COLOR_TYPE_RGB);
        const double mean = double(sum) / (3.0 * width * height);
        EXPECT_LE(largest, kJpegLossMax) << png << ": largest difference at " << where;
        EXPECT_LE(mean, kJpegLossMean) << png;
    }
};

TEST_F(LargeImage, FourHundredMegapixelsInHalfAGibibyte)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no address space cap fits them";
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(dir_, ec);
    if (ec || space.available < kSpaceNeeded)
        GTEST_SKIP() << dir_ << " has less than 1 GiB free for the PDF and the PNG";
    const std::string file = path("large.pdf");
    ASSERT_NO_FATAL_FAILURE(make("gray-flate " + std::to_string(kLargeSide) + " " + std::to_string(kLargeSide), file));
    // The size limits stay out of the way: the cap on memory is the test.
    const int status = run_capped({"-q", "-j", "1", "--max-pixels", "400000000", "--max-bytes", "8589934592", "-o",
                                   path("out"), file},
                                  kAddressSpace, path("log.txt"));
    ASSERT_EQ(status, 0) << "pdfi-extract -j 1 in 512 MiB of address space: " << slurp(path("log.txt"));
    check_gray(path("out/large-1-000.png"), kLargeSide, kLargeSide, 0);
}

TEST_F(LargeImage, EveryRowInItsPlaceAtOneAndFourJobs)
{
    // Three gray images of a side that is no power of two, told apart by
    // the formula, so an image written to another's file shows; and the
    // smooth JPEG picture, whose rows come from the decoder 16 at a time.
    constexpr uint32_t W = 3001, H = 2001;
    ASSERT_NO_FATAL_FAILURE(make("gray-flate " + std::to_string(W) + " " + std::to_string(H) + " --images 3",
                                 path("gray.pdf")));
    ASSERT_NO_FATAL_FAILURE(make("rgb-dct " + std::to_string(W) + " " + std::to_string(H), path("smooth.pdf")));
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::filesystem::remove_all(path("out"));
        const ToolRun result = extract(path("gray.pdf"), {"-j", jobs, path("smooth.pdf")});
        ASSERT_EQ(result.status, 0) << result.err;
        for (uint32_t i = 0; i < 3; ++i)
            check_gray(path("out/gray-1-00" + std::to_string(i) + ".png"), W, H, i);
        check_smooth(path("out/smooth-1-000.png"), W, H);
    }
}

} // namespace
