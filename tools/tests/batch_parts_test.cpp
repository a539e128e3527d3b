// The parts of batch mode that a run's outcome rests on, each alone: the
// folder a path maps to, the shard a path falls in, the list reader, the
// frames between processes, the manifest a resumed run reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "batch.h"
#include "manifest.h"
#include "worker_pool.h"

namespace {

TEST(BatchMirror, PathsAsWrittenWithEscapesWhereTheyWouldLeaveCollideOrTakeTheToolsNames)
{
    // A segment that is wholly "." or ".." has its dots escaped, while "..." stays. An empty
    // segment becomes a lone "%". A "%" in the input becomes "%25", so "%2E%2E/a.pdf" cannot land
    // on the folder of "../a.pdf". A leading underscore is escaped in the first segment only,
    // where _root and _manifest.jsonl live; "/_a.pdf" keeps its own, being below _root.
    const struct {
        const char *path, *folder;
    } cases[] = {
        {"a.pdf", "a.pdf"},
        {"dir/sub/a.pdf", "dir/sub/a.pdf"},
        {"/srv/archive/a.pdf", "_root/srv/archive/a.pdf"},
        {"../a.pdf", "%2E%2E/a.pdf"},
        {"dir/../../a.pdf", "dir/%2E%2E/%2E%2E/a.pdf"},
        {"./a.pdf", "%2E/a.pdf"},
        {"dir//a.pdf", "dir/%/a.pdf"},
        {"100%.pdf", "100%25.pdf"},
        {"%2E%2E/a.pdf", "%252E%252E/a.pdf"},
        {"_manifest.jsonl", "%5Fmanifest.jsonl"},
        {"_root/a.pdf", "%5Froot/a.pdf"},
        {"dir/_a.pdf", "dir/_a.pdf"},
        {"/_a.pdf", "_root/_a.pdf"},
        {"...", "..."},
    };
    std::set<std::string> folders;
    for (const auto &c : cases) {
        EXPECT_EQ(mirror_path(c.path), c.folder) << c.path;
        folders.insert(mirror_path(c.path));
    }
    EXPECT_EQ(folders.size(), std::size(cases)) << "two paths share a folder";
}

TEST(BatchShard, TheFirstEightBytesOfTheSha256OfThePathModuloN)
{
    // Python: int.from_bytes(hashlib.sha256(p).digest()[:8], "big") % n + 1
    EXPECT_EQ(shard_of("a", 3), 2);
    // Shards count from 1, hence the + 1 in the formula. The expected numbers are fixed because
    // separate runs must agree on which shard a path belongs to.
    EXPECT_EQ(shard_of("a", 7), 5);
    EXPECT_EQ(shard_of("a", 1000), 251);
    EXPECT_EQ(shard_of("files/0/x.pdf", 1000), 25);
    EXPECT_EQ(shard_of("/abs/y.pdf", 1000), 965);
    EXPECT_EQ(shard_of("anything", 1), 1);
    // Every shard gets a share of many paths.
    std::vector<int> counts(5);
    // An even split would give each of the 5 shards 200 paths; the bound of 120 leaves room for
    // chance, and the names are fixed, so the result is the same on every run.
    for (int i = 0; i < 1000; ++i)
        ++counts[static_cast<std::size_t>(shard_of("file-" + std::to_string(i) + ".pdf", 5) - 1)];
    for (int count : counts)
        EXPECT_GT(count, 120);
}

TEST(BatchList, NewlinesOrNulsEmptyEntriesSkippedEverythingElseKept)
{
    // The carriage return stays, as it may be part of a name, and the last entry counts without a
    // newline after it.
    std::istringstream lines("a.pdf\n\nb c.pdf\r\n/x/y.pdf");
    EXPECT_EQ(read_path_list(lines, false), (std::vector<std::string>{"a.pdf", "b c.pdf\r", "/x/y.pdf"}));
    // The length is given because a plain literal would end at its first NUL: 12 bytes of name,
    // two NULs, 5 bytes of name and a last NUL make 20.
    std::istringstream nuls(std::string("new\nline.pdf\0\0b.pdf\0", 20));
    EXPECT_EQ(read_path_list(nuls, true), (std::vector<std::string>{"new\nline.pdf", "b.pdf"}));
}

TEST(BatchFrames, StringsComeBackAsTheyWentAndCutFramesAreRefused)
{
    // An empty string, one with a NUL inside, and one longer than a 16-bit length could tell.
    const std::vector<std::string> items = {"", std::string("a\0b", 3), std::string(70000, 'x')};
    const std::string frame = pack_strings(items);
    std::vector<std::string> back;
    ASSERT_TRUE(unpack_strings(frame, &back));
    EXPECT_EQ(back, items);
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{8}, frame.size() - 1})
        EXPECT_FALSE(unpack_strings(frame.substr(0, cut), &back)) << cut;
    // Bytes left over after the last string are refused as well.
    EXPECT_FALSE(unpack_strings(frame + "x", &back));
}

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp puts the real name in place of the X's.
        char pattern[] = "/tmp/pdfi-manifest-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ManifestTest, AResumedRunKeepsWholeFilesAndCutsWhatAKilledRunLeftHalfWritten)
{
    const std::string path = dir_ + "/_manifest.jsonl";
    const std::string run = R"({"schema":1,"record":"run","options":{"mode":"write"}})" "\n";
    const std::string image = R"({"file":"a.pdf","page":1,"num":0})" "\n";
    const std::string file =
        R"({"schema":1,"record":"file","path":"a.pdf","size":10,"mtime":"t","status":"ok"})" "\n";
    // The byte 0xff is not valid UTF-8, so "path" shows U+FFFD in its place and path_hex carries
    // the real bytes: 62 ff 2e 70 64 66 is "b\xff.pdf".
    const std::string other =
        R"({"schema":1,"record":"file","path":"b\ufffd.pdf","path_hex":"62ff2e706466","size":3,"mtime":"u","status":"failed"})" "\n";
    const std::string good = run + image + file + other;
    // After the last file record: an image of a file not finished, and a torn line.
    {
        std::ofstream out(path, std::ios::binary);
        out << good << image << R"({"file":"c.pdf","pa)";
    }
    ManifestContents contents;
    std::string error;
    ASSERT_TRUE(read_manifest(path, &contents, &error)) << error;
    // The good part ends with the last whole file record. The image line after it is complete JSON
    // but is cut too, since its file would be processed again and list it twice.
    EXPECT_EQ(contents.goodBytes, good.size());
    EXPECT_EQ(contents.options, nlohmann::ordered_json::parse(R"({"mode":"write"})"));
    // The failed file counts as done, like the one that is ok.
    ASSERT_EQ(contents.files.size(), 2u);
    EXPECT_EQ(contents.files.count(resume_key("a.pdf", 10, "t")), 1u);
    EXPECT_EQ(contents.files.count(resume_key("b\xff.pdf", 3, "u")), 1u) << "the raw path, from path_hex";
    EXPECT_EQ(contents.files.count(resume_key("a.pdf", 11, "t")), 0u) << "another size is another file";

    ManifestWriter writer;
    // Starts out true so that the check below shows open() itself cleared it.
    bool waited = true;
    ASSERT_TRUE(writer.open(path, contents.goodBytes, &waited, &error)) << error;
    EXPECT_FALSE(waited);
    ASSERT_TRUE(writer.append("{\"x\":1}\n", &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The writer is still open here, so append() must have handed its line to the file before
    // returning. The new line follows the good part directly, with nothing of the torn tail
    // between.
    EXPECT_EQ(text.str(), good + "{\"x\":1}\n");

    ManifestContents missing;
    // A manifest that does not exist reads as an empty one, not as an error.
    EXPECT_TRUE(read_manifest(dir_ + "/none.jsonl", &missing, &error));
    EXPECT_TRUE(missing.files.empty());
}

} // namespace
