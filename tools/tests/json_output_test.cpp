// --json writes one object per line that a strict parser accepts whatever
// the file holds: names of every byte value, strings with bytes that are
// not UTF-8, quotes, backslashes and control characters, a path that is not
// UTF-8.  Bytes that are not UTF-8 become U+FFFD and the field gains a
// FIELD_hex twin with the raw bytes; names are spelled with #xx escapes.
#include <nlohmann/json.hpp>

#include <sstream>

#include "listing.h"
#include "sha256.h"
#include "tool_support.h"

namespace {

using Json = nlohmann::json;
using JsonOutput = ToolTest;

// std::getline drops the newline, and the newline that ends the last record adds no empty line. A
// raw line feed left inside a JSON string would cut its record in two here, and neither half would
// parse, so parse_lines also catches a missing escape of that byte.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Takes two hex digits at a time, so "c3a9" gives the bytes C3 and A9. The bound i + 1 < size()
// leaves out an odd last digit and keeps empty input from looping; a pair that does not begin like
// a number makes std::stoi throw.
std::string unhex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Every line parses strictly; every FIELD_hex holds the bytes that FIELD
// shows with U+FFFD, and comes only where FIELD needed it.
std::vector<Json> parse_lines(const std::string &out)
{
    std::vector<Json> records;
    for (const std::string &line : lines_of(out)) {
        Json record;
        try {
            record = Json::parse(line);
        } catch (std::exception &e) {
            // The failure is recorded and the line skipped, so the result can be shorter than the
            // output. Callers therefore assert the number of records before they index into them.
            ADD_FAILURE() << e.what() << "\n" << line;
            continue;
        }
        for (auto it = record.begin(); it != record.end(); ++it) {
            const std::string key = it.key();
            // The length test comes first because size() - 4 would wrap round on a shorter key.
            // Five is the least that leaves one character of field name before the suffix.
            if (key.size() < 5 || key.compare(key.size() - 4, 4, "_hex") != 0)
                continue;
            // A twin whose field is absent does not slip through: operator[] inserts a null, which
            // is no string and has size 0, while a string twin has size 1, so the size comparison
            // below fails.
            const Json &text = record[key.substr(0, key.size() - 4)];
            bool replaced = false;
            if (text.is_string()) {
                // The raw bytes go through utf8_text again and must give the text shown: 636166e9
                // is "caf" and E9, which has to read as "caf" and U+FFFD. The replaced flag must
                // also be set, which rejects a twin written for text that was valid already.
                EXPECT_EQ(utf8_text(unhex(it.value().get<std::string>()), &replaced), text.get<std::string>()) << key;
                EXPECT_TRUE(replaced) << key;
                continue;
            }
            // A field that is an array, such as warnings, has an array of the same length as its
            // twin. A difference is reported and the entries left alone, since the loop would
            // index past the shorter one.
            EXPECT_EQ(it.value().size(), text.size()) << key;
            if (it.value().size() != text.size())
                continue;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // Null holds the place of an entry that was valid UTF-8, so the indices of both
                // arrays stay in step.
                if (it.value()[i].is_null())
                    continue;
                EXPECT_EQ(utf8_text(unhex(it.value()[i].get<std::string>()), &replaced), text[i].get<std::string>());
                EXPECT_TRUE(replaced) << key << " " << i;
            }
        }
        records.push_back(record);
    }
    return records;
}

// The number of replacements follows how far a sequence was valid. E2 82 is a proper beginning
// that breaks off, so it becomes one U+FFFD and the x after it survives; in E0 80 AF the second
// byte may not follow E0 at all, so each of the three bytes is replaced on its own.
TEST(Utf8Text, IllFormedSequencesBecomeOneReplacementEach)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // The first case gives its length, 7, and adds the zero byte separately, so 8 bytes go in and
    // a conversion that stopped at a zero would lose the last one.
    const struct { const char *name; std::string bytes, text; bool replaced; } cases[] = {
        {"ASCII and controls", std::string("a\"\\\n\t\x01\x7f", 7) + std::string(1, '\0'),
         std::string("a\"\\\n\t\x01\x7f", 7) + std::string(1, '\0'), false},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", false},
        {"Latin-1 bytes", "caf\xE9 \xFF\xFE", "caf" + fffd + " " + fffd + fffd, true},
        {"lone continuation bytes", "\x80\xBF", fffd + fffd, true},
        {"overlong", "\xC0\xAF \xE0\x80\xAF", fffd + fffd + " " + fffd + fffd + fffd, true},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
        {"cut short, then ASCII", "\xE2\x82x\xF0\x9F\x98", fffd + "x" + fffd, true},
        {"lead bytes that never start a sequence", "\xC1\xF5\xFF", fffd + fffd + fffd, true},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so utf8_text has to write the flag in both
        // directions. parse_lines relies on that when it reuses one flag for all entries of an
        // array.
        bool replaced = !c.replaced;
        EXPECT_EQ(utf8_text(c.bytes, &replaced), c.text) << c.name;
        EXPECT_EQ(replaced, c.replaced) << c.name;
    }
}

// Compares the output as text, not as parsed JSON, which also pins the order of the keys, the form
// of the numbers and the absence of _hex fields for clean input.
TEST_F(JsonOutput, ValidInputKeepsItsBytes)
{
    PdfBuilder pdf;
    QPDFObjectHandle flate = pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Decode [1 0]"), {1, 2});
    // With false the two bytes are stored as given, hence encoded_bytes 2 and the hash of 01 02 in
    // the second record.
    pdf.page({flate, pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Filter /BogusDecode"), {1, 2}, false)});
    const std::string file = write_pdf(pdf, "valid.pdf");
    const std::string out = path("out");
    const ToolRun result = run({"--json", "-o", out, file});
    // The compressed length and hash are taken from the stream itself, because they depend on the
    // deflate implementation and cannot be fixed numbers.
    std::shared_ptr<Buffer> stored = flate.getRawStreamData();
    std::string png;
    ASSERT_TRUE(sha256_file(out + "/valid-1-000.png", &png));
    // 2 x 1 pixels over 64 x 64 points: 2.25 x 1.125 ppi.
    const std::string placement = "\"placements\":[{\"page\":1,\"place\":\"page\",\"x_ppi\":2.25,\"y_ppi\":1.125,";
    // An image that fails keeps its stream hash and placement but has no path or file_sha256. Both
    // are drawn 64 points wide; the second starts at x = 76, which is 4 + 64 and a gap of 8.
    EXPECT_EQ(result.out,
              "{\"schema\":1,\"record\":\"image\",\"file\":\"" + file + "\",\"page\":1,\"num\":0,\"type\":\"image\","
              "\"width\":2,\"height\":1,\"color\":\"DeviceGray\",\"comp\":1,\"bpc\":8,\"filter\":\"FlateDecode\","
              "\"mask\":\"none\",\"decode\":\"[ 1 0 ]\",\"object\":\"5 0\",\"result\":\"ok\",\"output\":\"valid-1-000.png\","
              "\"message\":\"\",\"warnings\":[],\"place\":\"page\",\"encoded_bytes\":" + std::to_string(stored->getSize()) +
              ",\"stream_sha256\":\"" + sha256_hex(stored->getBuffer(), stored->getSize()) + "\",\"path\":\"" + out +
              "/valid-1-000.png\",\"file_sha256\":\"" + png + "\"," + placement +
              "\"x\":4.0,\"y\":4.0,\"width\":64.0,\"height\":64.0,\"matrix\":[64.0,0.0,0.0,64.0,4.0,4.0]}]}\n"
              "{\"schema\":1,\"record\":\"image\",\"file\":\"" + file + "\",\"page\":1,\"num\":1,\"type\":\"image\","
              "\"width\":2,\"height\":1,\"color\":\"DeviceGray\",\"comp\":1,\"bpc\":8,\"filter\":\"BogusDecode\","
              "\"mask\":\"none\",\"decode\":\"\",\"object\":\"6 0\",\"result\":\"unsupported\",\"output\":\"\","
              "\"message\":\"BogusDecode data is not supported\",\"warnings\":[],\"place\":\"page\",\"encoded_bytes\":2,"
              "\"stream_sha256\":\"" + sha256_hex(std::string("\x01\x02")) + "\"," + placement +
              "\"x\":76.0,\"y\":4.0,\"width\":64.0,\"height\":64.0,\"matrix\":[64.0,0.0,0.0,64.0,76.0,4.0]}]}\n");
}

TEST_F(JsonOutput, NamesOfEveryByteAreSpelledWithEscapes)
{
    PdfBuilder pdf;
    std::vector<QPDFObjectHandle> images;
    // A name cannot hold byte 0.
    for (int b = 1; b < 256; ++b) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        images.push_back(pdf.image(dict_of(2, 1, "/DeviceGray", 8, std::string("/Filter /X#") + hex), {1, 2}, false));
    }
    images.push_back(pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Filter /Fl#ffate"), {1, 2}, false));
    images.push_back(pdf.image(dict_of(2, 1, "/CS#e9", 8), {1, 2}));
    pdf.page(images);
    const std::string file = write_pdf(pdf, "names.pdf");

    const ToolRun listed = run({"--json", file});
    // None of these images can be rendered, so the run ends with status 1, yet it must still write
    // a record for each.
    EXPECT_EQ(listed.status, 1);
    const std::vector<Json> records = parse_lines(listed.out);
    // 255 filter names, then the misspelt Flate name, then the undefined colour space.
    ASSERT_EQ(records.size(), 257u);
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const Json &r = records[static_cast<std::size_t>(b - 1)];
        // qpdf supplies the expected spelling, and substr drops the leading slash: byte FF gives
        // X#ff, while the letter A stays XA. As the result is plain ASCII, no filter_hex may
        // appear.
        const std::string spelled = QPDFObjectHandle::newName(std::string("/X") + static_cast<char>(b)).unparse().substr(1);
        EXPECT_EQ(r["filter"], spelled);
        EXPECT_EQ(r["message"], spelled + " data is not supported");
        EXPECT_FALSE(r.contains("filter_hex"));
        // Checks the expectation itself: the list holds printable ASCII without the space, the
        // percent sign and the PDF delimiters, so a raw byte in qpdf's spelling would show here.
        EXPECT_EQ(spelled.find_first_not_of("!\"#$&'*+,-.0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz|~"),
                  std::string::npos);
    }
    EXPECT_EQ(records[255]["filter"], "Fl#ffate");
    EXPECT_EQ(records[256]["message"], "colour space /CS#e9 is not defined in the resources");

    // The table and the messages on stderr must spell names the same way as the JSON.
    const ToolRun table = run({"--list", file});
    EXPECT_NE(table.out.find(" Fl#ffate "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" X#ff "), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("Fl#ffate data is not supported; skipped"), std::string::npos) << table.err;
    EXPECT_NE(table.err.find("colour space /CS#e9 is not defined"), std::string::npos) << table.err;
}

TEST_F(JsonOutput, StringsAndPathsThatAreNotUtf8GetReplacementsAndHex)
{
    // Strings with each byte value among plain text (so that qpdf writes
    // them as they are, not in hex), quotes and backslashes.
    std::string decode = "[";
    // Each string holds byte b once between the same text on either side, so valid and invalid
    // bytes all pass through the one decode field.
    for (int b = 0; b < 256; ++b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        decode += std::string(" <") + "2271756f746522205c6261636b736c617368" + hex + "746578742074657874>";
    }
    decode += " (\\(\\)\\\\)]";
    PdfBuilder pdf;
    QPDFObjectHandle smask = pdf.image(dict_of(2, 1, "/DeviceGray", 8,
                                               "/Filter /FlateDecode /DecodeParms << /Predictor (caf\\351 au lait) >>"),
                                       {1, 2}, false);
    // Each image brings its bad byte into a different field: the first into decode, the second
    // into message through its own /Predictor, the third into warnings through the soft mask's.
    pdf.page({pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Decode " + decode), {1, 2}),
              pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/Filter /FlateDecode /DecodeParms << /Predictor (au lait \\377) >>"),
                        {1, 2}, false),
              pdf.image(dict_of(2, 1, "/DeviceGray", 8, "/SMask " + smask.unparse()), {1, 2})});
    // A path with bytes that are not UTF-8, quotes, a backslash and control
    // characters.
    const std::string name = std::string("we\"ird\\ \xff\xfe \xc3\x28 \t\n\x01\x1f") + ".pdf";
    const std::string file = write_pdf(pdf, name);

    const ToolRun result = run({"--json", file});
    const std::vector<Json> records = parse_lines(result.out);
    ASSERT_EQ(records.size(), 3u) << result.out;
    const std::string fffd = "\xEF\xBF\xBD";
    for (const Json &r : records) {
        // FF and FE become one replacement each. C3 expects a continuation byte and meets a
        // parenthesis instead, so C3 alone is replaced and the parenthesis stays.
        EXPECT_EQ(r["file"], dir_ + "/we\"ird\\ " + fffd + fffd + " " + fffd + "( \t\n\x01\x1f.pdf");
        ASSERT_TRUE(r.contains("file_hex")) << r;
        EXPECT_EQ(unhex(r["file_hex"]), file);
    }
    // Control characters as \u00XX, the way the listing always wrote them.
    EXPECT_NE(result.out.find("\\u0009\\u000a\\u0001\\u001f.pdf\""), std::string::npos) << result.out;
    // The output name is built from the input's file name, so it inherits the same bytes and needs
    // a twin too.
    EXPECT_EQ(records[0]["output"], "we\"ird\\ " + fffd + fffd + " " + fffd + "( \t\n\x01\x1f-1-000.png");
    EXPECT_TRUE(records[0].contains("output_hex"));
    ASSERT_TRUE(records[0].contains("decode_hex")) << records[0];
    // The field shows PDF syntax, in which a backslash within a string is doubled.
    EXPECT_NE(records[0]["decode"].get<std::string>().find("(\"quote\" \\\\backslash" + fffd + "text text)"),
              std::string::npos)
        << records[0]["decode"];
    EXPECT_EQ(records[1]["message"], "FlateDecode with /Predictor (au lait " + fffd + ") cannot be decoded here");
    ASSERT_TRUE(records[1].contains("message_hex")) << records[1];
    // The twin holds the whole message in hex, not just the byte that was replaced.
    EXPECT_EQ(unhex(records[1]["message_hex"]), "FlateDecode with /Predictor (au lait \xff) cannot be decoded here");
    ASSERT_EQ(records[2]["warnings"].size(), 1u) << records[2];
    ASSERT_TRUE(records[2].contains("warnings_hex")) << records[2];
    EXPECT_NE(records[2]["warnings"][0].get<std::string>().find("(caf" + fffd + " au lait), which cannot be decoded here"),
              std::string::npos);
    ASSERT_EQ(records[2]["warnings_hex"].size(), 1u);
    EXPECT_NE(unhex(records[2]["warnings_hex"][0]).find("(caf\xe9 au lait)"), std::string::npos);
    // Twins are decided field by field: the bad byte in this record's warning must not give its
    // message one.
    EXPECT_FALSE(records[2].contains("message_hex"));
}

} // namespace
