// What the tool's tests share: a scratch folder, running the tool in this
// process (the module loaded once), PDFs written with our generator, PNGs
// read back, the module's converters for expected colours.
#ifndef PDFI_TOOLS_TESTS_TOOL_SUPPORT_H
#define PDFI_TOOLS_TESTS_TOOL_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extract.h"
#include "pdf_builder.h"
#include "png_file.h"
#include "samples.h"

// Outcome of one in-process run. The status stays -1 until run() stores what parse_command_line or
// run_extract returned; out and err hold the text both of them wrote.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Fixture that shares one loaded module among the tests of a suite, while each test gets its own
// scratch folder. The module is static because run() and module_fn() are static and use it between
// SetUpTestSuite and TearDownTestSuite.
class ToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(pdfi_module_load(&module_, pdfi_default_module_path(), &error)) << error;
    }
    static void TearDownTestSuite() { pdfi_module_unload(&module_); }

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pdfi-extract-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The overload taking an error_code does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string write_pdf(PdfBuilder &pdf, const std::string &name)
    {
        const std::string file = path(name);
        EXPECT_TRUE(pdf.write(file));
        return file;
    }

    static void write_bytes(const std::string &file, const std::string &bytes)
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs pdfi-extract with these arguments (argv[0] added) in this process.
    static ToolRun run(std::vector<std::string> args)
    {
        // Insert before taking pointers: argv points into the strings of args, and a later
        // insertion could move them.
        args.insert(args.begin(), "pdfi-extract");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        // The closing null follows the convention for main and is not part of the count, which
        // comes from args.
        argv.push_back(nullptr);
        std::ostringstream out, err;
        Options options;
        ToolRun result;
        result.status = parse_command_line(static_cast<int>(args.size()), argv.data(), &options, out, err);
        // A negative parse status means that the options are complete and the extraction should go
        // ahead. Zero or more is already the final status, and nothing is extracted.
        if (result.status < 0)
            result.status = run_extract(module_, options, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // Renders file into the scratch folder; the run must succeed.
    ToolRun extract(const std::string &file, std::vector<std::string> extra = {})
    {
        // The output folder matches the one png() reads from. Extra options go between these and
        // the file name.
        std::vector<std::string> args = {"-q", "-o", dir_ + "/out"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return run(args);
    }

    // The --list table of file.
    ToolRun run_list(const std::string &file) { return run({"--list", file}); }

    Rgba8Image png(const std::string &name) const
    {
        Rgba8Image image;
        std::string error;
        EXPECT_TRUE(png_read_rgba8(dir_ + "/out/" + name, &image, &error)) << error;
        return image;
    }

    template <typename Fn> static Fn module_fn(const char *name)
    {
        Fn fn = pdfi_module_fn<Fn>(module_, name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    static PdfiModule module_;
    std::string dir_;
};

// Being inline, the definition can sit in a header that several test sources include.
inline PdfiModule ToolTest::module_;

// Pixel (x, y) of an RGBA8 image.
inline std::vector<uint8_t> rgba_at(const Rgba8Image &image, uint32_t x, uint32_t y)
{
    // Four bytes a pixel, rows without padding: in an image 8 wide, pixel (2, 1) starts at (1 * 8
    // + 2) * 4 = 40. The caller keeps x and y inside the image.
    const uint8_t *p = image.pixels.data() + (uint64_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The JSON records of a --json run's output, a line each.
inline std::vector<nlohmann::json> records_of(const std::string &out)
{
    std::vector<nlohmann::json> records;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// Samples of components x bits each, packed into rows of width pixels.
inline std::vector<uint8_t> pack(const std::vector<uint32_t> &values, uint32_t width, uint32_t height,
                                 int components, int bits)
{
    uint64_t rowBytes = 0;
    EXPECT_TRUE(row_bytes(width, static_cast<uint64_t>(components) * static_cast<uint64_t>(bits), &rowBytes));
    std::vector<uint8_t> rows(static_cast<std::size_t>(rowBytes * height), 0);
    // Samples per row, used to split the flat index: with 3 a row, value 4 lands in row 1 as
    // sample 1. There may be at most width x height x components values, or the writes leave the
    // buffer.
    const uint64_t perRow = uint64_t{width} * static_cast<uint64_t>(components);
    for (uint64_t i = 0; i < values.size(); ++i)
        set_sample(rows.data() + (i / perRow) * rowBytes, i % perRow, bits, values[i]);
    return rows;
}

// Builds the text of an image dictionary. The caller's extra keys are appended as they stand, so
// they must be valid PDF syntax.
inline std::string dict_of(uint32_t width, uint32_t height, const std::string &space, int bits,
                           const std::string &more = "")
{
    return "<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) + " /ColorSpace " + space +
           " /BitsPerComponent " + std::to_string(bits) + " " + more + " >>";
}

#endif
