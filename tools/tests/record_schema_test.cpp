// The image record of --json (schema 1), field by field against the schema
// docs/schema.md gives: every field's type, which are always there, none
// unknown; the inventory without -o against the run that writes; hashes of
// the stored stream and of the PNG; the --min-* filters keeping numbers;
// the table's placement column.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "sha256.h"
#include "tool_support.h"

namespace {

using Json = nlohmann::json;
using RecordSchema = ToolTest;

// The JSON types a field may have. Number also accepts integers, while Integer refuses a value
// written with a fraction.
enum class Kind { Integer, Number, String, StringOrNull, Strings, Object, Array };

// What check_fields needs to know about one field; the name is the key of the map that holds it.
struct Field {
    Kind kind;
    bool always;   // in every record; the others only when they apply
};

// Schema 1, as docs/schema.md writes it.
const std::map<std::string, Field> &image_fields()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. A field added to the tool's records fails check_fields as unknown until it is entered
    // here.
    static const std::map<std::string, Field> fields = {
        {"schema", {Kind::Integer, true}},       {"record", {Kind::String, true}},
        {"file", {Kind::String, true}},          {"file_hex", {Kind::String, false}},
        {"page", {Kind::Integer, true}},         {"num", {Kind::Integer, true}},
        {"type", {Kind::String, true}},          {"width", {Kind::Integer, true}},
        {"height", {Kind::Integer, true}},       {"color", {Kind::String, true}},
        {"comp", {Kind::Integer, true}},         {"bpc", {Kind::Integer, true}},
        {"filter", {Kind::String, true}},        {"mask", {Kind::String, true}},
        {"decode", {Kind::String, true}},        {"object", {Kind::String, true}},
        {"result", {Kind::String, true}},        {"output", {Kind::String, true}},
        {"message", {Kind::String, true}},       {"warnings", {Kind::Strings, true}},
        {"remarks", {Kind::Strings, false}},     {"place", {Kind::String, true}},
        {"revision", {Kind::Integer, false}},    {"inline", {Kind::Object, false}},
        {"encoded_bytes", {Kind::Integer, true}}, {"stream_sha256", {Kind::StringOrNull, true}},
        {"path", {Kind::String, false}},         {"file_sha256", {Kind::StringOrNull, false}},
        {"placements", {Kind::Array, true}},
    };
    return fields;
}

// The same table for the entries of "placements". Width and height are plain numbers here, since a
// box on the page can have a fraction, whereas the image's own are integers.
const std::map<std::string, Field> &placement_fields()
{
    static const std::map<std::string, Field> fields = {
        {"page", {Kind::Integer, true}},  {"place", {Kind::String, true}},  {"via", {Kind::String, false}},
        {"x_ppi", {Kind::Number, true}},  {"y_ppi", {Kind::Number, true}},  {"x", {Kind::Number, true}},
        {"y", {Kind::Number, true}},      {"width", {Kind::Number, true}},  {"height", {Kind::Number, true}},
        {"matrix", {Kind::Array, true}},
    };
    return fields;
}

bool has_kind(const Json &value, Kind kind)
{
    switch (kind) {
    case Kind::Integer: return value.is_number_integer();
    case Kind::Number: return value.is_number();
    case Kind::String: return value.is_string();
    case Kind::StringOrNull: return value.is_string() || value.is_null();
    case Kind::Strings:
        // An empty array passes, as all_of is true when there is nothing to test; a record without
        // warnings is therefore valid.
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_string(); });
    case Kind::Object: return value.is_object();
    case Kind::Array: return value.is_array();
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return false;
}

// Compares in both directions: each field of the table has to be present if required and of the
// right type if present, and each key of the record has to be in the table.
void check_fields(const Json &record, const std::map<std::string, Field> &fields)
{
    for (const auto &[name, field] : fields) {
        // Indexing a const Json with a key it lacks is not allowed, so absence has to be settled
        // before the type is looked at.
        if (!record.contains(name)) {
            EXPECT_FALSE(field.always) << "missing " << name << " in " << record.dump();
            continue;
        }
        EXPECT_TRUE(has_kind(record[name], field.kind)) << name << " in " << record.dump();
    }
    for (const auto &item : record.items())
        EXPECT_EQ(fields.count(item.key()), 1u) << "unknown field " << item.key();
}

// Adds to check_fields the rules that a type alone cannot express: the permitted words, the length
// of a hash, and fields that depend on one another.
void check_record(const Json &record)
{
    check_fields(record, image_fields());
    EXPECT_EQ(record["schema"], 1);
    EXPECT_EQ(record["record"], "image");
    const std::set<std::string> results = {"ok", "partial", "unsupported", "failed", "listed"};
    EXPECT_EQ(results.count(record["result"].get<std::string>()), 1u);
    const std::set<std::string> places = {"page", "pattern", "soft-mask", "annotation", "annotation-state",
                                          "glyph", "not-drawn", "revision"};
    EXPECT_EQ(places.count(record["place"].get<std::string>()), 1u);
    // A null hash is allowed; one that is given has to be SHA-256 in hex, 64 characters.
    if (record["stream_sha256"].is_string()) {
        EXPECT_EQ(record["stream_sha256"].get<std::string>().size(), 64u);
    }
    if (record.contains("inline")) {
        EXPECT_TRUE(record["inline"]["stream"].is_string());
        EXPECT_TRUE(record["inline"]["offset"].is_number_integer());
        EXPECT_EQ(record["object"], "inline");
    }
    // Holds both ways: a revision number without that place is as wrong as the place without a
    // number.
    EXPECT_EQ(record.contains("revision"), record["place"] == "revision");
    for (const Json &p : record["placements"]) {
        check_fields(p, placement_fields());
        EXPECT_EQ(p["matrix"].size(), 6u);
    }
}

// A file with an image drawn twice, a masked image, one the tool cannot
// decode, an inline image, and an image nothing draws, numbered so with
// --all-objects; stored: the objects' bytes as the file holds them.
void mixed_pdf(PdfBuilder &pdf, std::vector<std::string> *stored)
{
    // 4 x 2 pixels of three components make the 24 bytes; the gray images of that size need 8.
    QPDFObjectHandle twice = pdf.image(dict_of(4, 2, "/DeviceRGB", 8), std::vector<uint8_t>(24, 60));
    // An image object too, but it gets no record of its own: it shows up as the "soft" mask of the
    // image that refers to it.
    QPDFObjectHandle soft = pdf.image(dict_of(4, 2, "/DeviceGray", 8), std::vector<uint8_t>(8, 200));
    QPDFObjectHandle masked =
        pdf.image(dict_of(4, 2, "/DeviceGray", 8, "/SMask " + soft.unparse()), std::vector<uint8_t>(8, 30));
    // Two bytes stored as they are under a filter that does not exist, which makes this the
    // unsupported image and the smallest of the stored objects.
    QPDFObjectHandle bogus = pdf.image(dict_of(4, 2, "/DeviceGray", 8, "/Filter /BogusDecode"), {1, 2}, false);
    QPDFObjectHandle unused = pdf.image(dict_of(3, 3, "/DeviceGray", 8), std::vector<uint8_t>(9, 5));
    // The drawing order gives the record numbers: /A is 0 (drawn twice), /M 1, /B 2 and the inline
    // image 3. /U is in the resources but not drawn, and comes last as 4.
    pdf.page_with_content("q 64 0 0 64 4 4 cm /A Do Q q 32 0 0 32 100 4 cm /A Do Q q 64 0 0 64 200 4 cm /M Do Q "
                          "q 64 0 0 64 300 4 cm /B Do Q q 8 0 0 8 400 4 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x77 EI Q",
                          "<< /XObject << /A " + twice.unparse() + " /M " + masked.unparse() + " /B " +
                              bogus.unparse() + " /U " + unused.unparse() + " >> >>");
    stored->clear();
    // Same order as the record numbers, because the tests look up stored[i] for record i. The
    // uninitialized handle keeps the place of the inline image, which has no object to read from.
    for (QPDFObjectHandle object : {twice, masked, bogus, QPDFObjectHandle(), unused}) {
        if (!object.isInitialized()) {
            stored->push_back("\x77");
            continue;
        }
        // The raw data is taken before any filter is undone, as that is what stream_sha256 and
        // encoded_bytes are about.
        std::shared_ptr<Buffer> raw = object.getRawStreamData();
        stored->emplace_back(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    }
}

// Each of the five records is checked against the schema, then against what is known of its image:
// place, result, placements, hash of the stored data and the file written for it.
TEST_F(RecordSchema, RecordsFollowTheSchemaFieldByField)
{
    PdfBuilder pdf;
    std::vector<std::string> stored;
    mixed_pdf(pdf, &stored);
    const std::string file = write_pdf(pdf, "mixed.pdf"), out = path("out");
    const ToolRun result = run({"--json", "--all-objects", "-o", out, file});
    const std::vector<Json> records = records_of(result.out);
    // Has to stop the test on a mismatch, since the loop uses the record's index for expected and
    // stored, which hold five entries.
    ASSERT_EQ(records.size(), 5u) << result.out;
    const struct {
        const char *place, *result, *object;
        std::size_t placements;
        bool written;
    } expected[] = {
        {"page", "ok", "", 2, true},         {"page", "ok", "", 1, true},
        {"page", "unsupported", "", 1, false}, {"page", "ok", "inline", 1, true},
        {"not-drawn", "ok", "", 0, true},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Json &r = records[i];
        check_record(r);
        EXPECT_EQ(r["num"], i);
        EXPECT_EQ(r["file"], file);
        EXPECT_EQ(r["place"], expected[i].place);
        EXPECT_EQ(r["result"], expected[i].result);
        // An empty object in the table means that the value is not compared; only the inline image
        // has a fixed one.
        if (*expected[i].object) {
            EXPECT_EQ(r["object"], expected[i].object);
        }
        EXPECT_EQ(r["placements"].size(), expected[i].placements);
        // An image that is not drawn belongs to no page and reports 0.
        EXPECT_EQ(r["page"], expected[i].placements != 0 ? 1 : 0);
        EXPECT_EQ(r["stream_sha256"], sha256_hex(stored[i]));
        EXPECT_EQ(r["encoded_bytes"], stored[i].size());
        // The unsupported image has no file, so its record must not name a path.
        EXPECT_EQ(r.contains("path"), expected[i].written);
        if (expected[i].written) {
            EXPECT_EQ(r["path"], out + "/" + r["output"].get<std::string>());
            std::string hex;
            // The hash is computed again from the file on disk, so it covers the finished PNG and
            // not the image data.
            ASSERT_TRUE(sha256_file(r["path"].get<std::string>(), &hex));
            EXPECT_EQ(r["file_sha256"], hex);
        }
    }
    // The image drawn twice: both placements, in drawing order.
    const Json &twice = records[0]["placements"];
    // 4 pixels across 64 points are 4 / (64 / 72) = 4.5 ppi; the second drawing is half as wide,
    // 32 points, and gives 9.
    EXPECT_DOUBLE_EQ(twice[0]["x_ppi"].get<double>(), 4.5);
    EXPECT_DOUBLE_EQ(twice[1]["x_ppi"].get<double>(), 9);
    EXPECT_DOUBLE_EQ(twice[1]["x"].get<double>(), 100);
    EXPECT_EQ(twice[1]["matrix"], Json::array({32.0, 0.0, 0.0, 32.0, 100.0, 4.0}));
    EXPECT_EQ(records[1]["mask"], "soft");
    // The four drawings before it take 27 + 29 + 29 + 29 characters and "q 8 0 0 8 400 4 cm "
    // another 19, 133 in all. Any change to the content string in mixed_pdf moves this number.
    EXPECT_EQ(records[3]["inline"]["offset"], 133);   // its BI in the content stream
}

// Without -o the tool only reports. Its records have to match those of a writing run except for
// the result and the two fields about the file.
TEST_F(RecordSchema, TheInventoryRendersNothingAndAgreesWithTheRunThatWrites)
{
    PdfBuilder pdf;
    std::vector<std::string> stored;
    mixed_pdf(pdf, &stored);
    const std::string file = write_pdf(pdf, "mixed.pdf");
    const std::string cwd = std::filesystem::current_path().string();
    const ToolRun inventory = run({"--json", "--all-objects", file});
    EXPECT_EQ(inventory.status, 1);   // the unsupported image
    // Looks in the working directory, where a file would land if the run wrote one without being
    // given a folder.
    EXPECT_FALSE(std::filesystem::exists(cwd + "/mixed-1-000.png"));
    const ToolRun written = run({"--json", "--all-objects", "-o", path("out"), file});
    const std::vector<Json> listed = records_of(inventory.out), records = records_of(written.out);
    ASSERT_EQ(listed.size(), records.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        check_record(listed[i]);
        EXPECT_FALSE(listed[i].contains("path"));
        EXPECT_FALSE(listed[i].contains("file_sha256"));
        // Only "ok" turns into "listed". The unsupported image is reported as such even though
        // nothing is decoded to a file.
        EXPECT_EQ(listed[i]["result"], records[i]["result"] == "ok" ? "listed" : records[i]["result"]);
        // Goes through the fields of the written record, so one missing from the inventory is
        // noticed too. "output" is among those compared: the inventory gives the name the file
        // would have.
        for (const auto &item : records[i].items())
            if (item.key() != "result" && item.key() != "path" && item.key() != "file_sha256") {
                EXPECT_EQ(listed[i][item.key()], item.value()) << item.key();
            }
    }
}

// An image keeps the number it has without filters, so the numbers left may have gaps. The limits
// are inclusive: --min-width 4 keeps the images 4 wide, and --min-height 3 keeps the 3 x 3 one
// alone.
TEST_F(RecordSchema, FiltersLeaveImagesOutAndKeepTheNumbers)
{
    PdfBuilder pdf;
    std::vector<std::string> stored;
    mixed_pdf(pdf, &stored);
    const std::string file = write_pdf(pdf, "mixed.pdf");
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::vector<int> nums;
    } cases[] = {
        {"none", {}, {0, 1, 2, 3, 4}},
        {"--min-width 4", {"--min-width", "4"}, {0, 1, 2}},
        {"--min-height 3", {"--min-height", "3"}, {4}},
        {"--min-bytes 3", {"--min-bytes", "3"}, {0, 1, 4}},
        {"--min-width 2 --min-bytes 3", {"--min-width", "2", "--min-bytes", "3"}, {0, 1, 4}},
    };
    // --min-bytes goes by the stored size: 3 drops number 2 with its two bytes and number 3 with
    // its one. Given two limits, an image has to meet both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "--all-objects"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        std::vector<int> nums;
        for (const Json &r : records_of(run(args).out))
            nums.push_back(r["num"].get<int>());
        EXPECT_EQ(nums, c.nums);
    }
}

// The table names the number of placements but gives figures for the first one only: 4 x 2 pixels
// on 64 x 64 points are 4.5 x 2.25 ppi.
TEST_F(RecordSchema, TheTableGivesPlacementsAfterTheResult)
{
    PdfBuilder pdf;
    std::vector<std::string> stored;
    mixed_pdf(pdf, &stored);
    const ToolRun listed = run({"--list", "--all-objects", write_pdf(pdf, "mixed.pdf")});
    EXPECT_NE(listed.out.find("ok mixed-1-000.png  [2 placements, 4.5 x 2.25 ppi, at 4,4 pt]\n"), std::string::npos)
        << listed.out;
    // The 0 in the name is the page of an image that is not drawn, and 004 its number.
    EXPECT_NE(listed.out.find("ok mixed-0-004.png  [not drawn]\n"), std::string::npos) << listed.out;
}

} // namespace
