/*
 * Renders an ImageReport as one table line or as one JSON object on one line. Both start from the
 * same report and share outcome_name(), and the table's header and rows have to keep the same
 * column widths. On the JSON side image_record() collects the fields, passing its texts through
 * utf8_text() so that bytes from a PDF or a path cannot break the encoding. json_line() then dumps
 * the record and respells the short escapes, and print_json() ends the line. The functions share
 * no state, so calls need no order beyond the header coming before its rows.
 */
#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include "hex.h"

const char *outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Written: return "ok";
    case Outcome::Partial: return "partial";
    case Outcome::Unsupported: return "unsupported";
    case Outcome::Failed: return "failed";
    case Outcome::Listed: return "listed";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new outcome lacks its case.
    return "?";
}

void print_table_header(std::ostream &out)
{
    char line[256];
    std::snprintf(line, sizeof line, "%4s %5s %-7s %6s %6s %-24s %4s %3s %-16s %-9s %-10s %s\n", "page", "num",
                  "type", "width", "height", "color", "comp", "bpc", "filter", "mask", "object", "result");
    // The bracketed column after the result: where it is drawn.
    std::string header = line;
    // size() - 1 is the index of the newline that ended the format, so the extra column lands
    // before it.
    header.insert(header.size() - 1, "  [place, placements, ppi, position]");
    out << header << std::string(120, '-') << '\n';
}

namespace {

std::string number_text(double value)
{
    char text[64];
    // Six significant digits without trailing zeros: 300.0 gives "300" and 72.5 gives "72.5".
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// " [pattern, 2 placements, 300 x 300 ppi, at 72,648 pt]": where the image
// is, after the result.
std::string placement_column(const ImageReport &report)
{
    const ImageOrigin &o = report.origin;
    std::string text;
    // "page" is the ordinary case and goes unsaid. An image of revision 2 reads "revision 2, not
    // drawn".
    if (o.place != "page")
        text += o.place == "revision" ? "revision " + std::to_string(o.revision) + ", not drawn"
                : o.place == "not-drawn" ? "not drawn"
                                         : o.place;
    // The count covers every placement, but the resolution and position are those of the first one
    // alone.
    const std::size_t count = o.placements.size();
    if (count != 0) {
        const PlacementFacts &p = o.placements.front();
        text += (text.empty() ? "" : ", ") + std::to_string(count) + (count == 1 ? " placement, " : " placements, ") +
                number_text(p.xPpi) + " x " + number_text(p.yPpi) + " ppi, at " + number_text(p.x) + "," +
                number_text(p.y) + " pt";
    }
    // With no text there are no brackets either, so the row ends right after the result.
    return text.empty() ? "" : "  [" + text + "]";
}

} // namespace

void print_table_row(std::ostream &out, const ImageReport &report)
{
    const ImageFacts &f = report.facts;
    std::string result = outcome_name(report.outcome);
    // An output name can also be set for a file that was not written, so it is shown for written
    // and partial images only.
    if (!report.output.empty() && (report.outcome == Outcome::Written || report.outcome == Outcome::Partial))
        result += " " + report.output;
    if (!report.message.empty())
        result += ": " + report.message;
    for (const std::string &remark : report.remarks)
        result += "; " + remark;
    char line[256];
    // The colour space and filter are cut to their column widths, 24 and 16 bytes, to keep the
    // later columns aligned. The result and the placements bypass this buffer, so its size does
    // not limit them.
    std::snprintf(line, sizeof line, "%4d %5d %-7s %6lld %6lld %-24s %4d %3d %-16s %-9s %-10s ", f.page, f.number,
                  f.type.c_str(), f.width, f.height, f.colorSpace.substr(0, 24).c_str(), f.components,
                  f.bitsPerComponent, f.filter.substr(0, 16).c_str(), f.mask.c_str(), f.object.c_str());
    out << line << result << placement_column(report) << '\n';
}

std::string utf8_text(const std::string &bytes, bool *replaced)
{
    std::string text;
    *replaced = false;
    for (std::size_t i = 0; i < bytes.size();) {
        // The sequence this byte starts (Unicode's table of well-formed
        // UTF-8): its length, and the range of its second byte, which
        // excludes overlong forms, surrogates and code points past U+10FFFF.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Stays 0 for a byte that cannot start a sequence: a continuation byte (80 to BF), C0, C1,
        // or F5 and above.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // Counts the bytes that fit so far, the lead included. The loop also stops at the end of
        // the input, so a sequence cut off there counts as ill-formed. For E2 82 41, length is 3
        // and good stops at 2: one U+FFFD replaces E2 82, and 41 is read afresh as "A".
        std::size_t good = length == 0 ? 0 : 1;
        for (; good < length && i + good < bytes.size(); ++good) {
            const auto next = static_cast<unsigned char>(bytes[i + good]);
            // Only the second byte has the narrowed range; later ones take all of 80 to BF.
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF))
                break;
        }
        if (length != 0 && good == length) {
            text.append(bytes, i, length);
            i += length;
        } else {
            // One replacement for the longest start of a sequence.
            text += "\xEF\xBF\xBD";
            *replaced = true;
            // Moves on by at least one byte: good is 0 for an impossible lead, and the loop would
            // otherwise never end.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return text;
}

namespace {

using Json = nlohmann::ordered_json;


// The same for a list: key_hex holds the hex of each item that was not
// valid UTF-8, null for the others.
void put_texts(Json &record, const std::string &key, const std::vector<std::string> &items)
{
    // The two arrays grow in step, so an item and its hex share an index. If only the second of
    // two items is ill-formed, hex is [null, "..."].
    Json texts = Json::array(), hex = Json::array();
    bool anyReplaced = false;
    for (const std::string &item : items) {
        bool replaced = false;
        texts.push_back(utf8_text(item, &replaced));
        hex.push_back(replaced ? Json(hex_of(item)) : Json(nullptr));
        anyReplaced = anyReplaced || replaced;
    }
    record[key] = std::move(texts);
    if (anyReplaced)
        record[key + "_hex"] = std::move(hex);
}

// nlohmann writes \b \f \n \r \t; the listing has always written every
// control character as \u00XX.  (In JSON text each backslash starts an
// escape, so pairs are read as pairs.)
std::string with_unicode_escapes(const std::string &json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // The test for the last character keeps the read of json[++i] inside the string.
        if (json[i] != '\\' || i + 1 == json.size()) {
            out += json[i];
            continue;
        }
        // Taking both characters at once keeps an escaped backslash followed by a plain n from
        // being read as a newline escape.
        const char escaped = json[++i];
        const char *code = escaped == 'b'   ? "0008"
                           : escaped == 'f' ? "000c"
                           : escaped == 'n' ? "000a"
                           : escaped == 'r' ? "000d"
                           : escaped == 't' ? "0009"
                                            : nullptr;
        if (code != nullptr) {
            out += "\\u";
            out += code;
        } else {
            out += '\\';
            out += escaped;
        }
    }
    return out;
}

} // namespace

static Json placement_record(const PlacementFacts &p)
{
    Json record = Json::object();
    record["page"] = p.page;
    put_json_text(record, "place", p.place);
    if (!p.via.empty())
        put_json_text(record, "via", p.via);
    record["x_ppi"] = p.xPpi;
    record["y_ppi"] = p.yPpi;
    record["x"] = p.x;
    record["y"] = p.y;
    record["width"] = p.width;
    record["height"] = p.height;
    const Matrix &m = p.matrix;
    // Six plain numbers in braces become a JSON array, in the order a to f.
    record["matrix"] = {m.a, m.b, m.c, m.d, m.e, m.f};
    return record;
}

Json image_record(const std::string &file, const ImageReport &report)
{
    const ImageFacts &f = report.facts;
    const ImageOrigin &o = report.origin;
    // ordered_json keeps insertion order, so the order of the statements below is the order of the
    // fields in the output.
    Json record = Json::object();
    record["schema"] = RecordSchema;
    record["record"] = "image";
    put_json_text(record, "file", file);
    record["page"] = f.page;
    record["num"] = f.number;
    put_json_text(record, "type", f.type);
    record["width"] = f.width;
    record["height"] = f.height;
    put_json_text(record, "color", f.colorSpace);
    record["comp"] = f.components;
    record["bpc"] = f.bitsPerComponent;
    put_json_text(record, "filter", f.filter);
    put_json_text(record, "mask", f.mask);
    put_json_text(record, "decode", f.decode);
    put_json_text(record, "object", f.object);
    put_json_text(record, "result", outcome_name(report.outcome));
    put_json_text(record, "output", report.output);
    put_json_text(record, "message", report.message);
    put_texts(record, "warnings", report.warnings);
    if (!report.remarks.empty())
        put_texts(record, "remarks", report.remarks);
    put_json_text(record, "place", o.place);
    // 0 means the image is not from an earlier revision, and the field is left out.
    if (o.revision != 0)
        record["revision"] = o.revision;
    if (f.isInline) {
        // nlohmann turns a braced list of pairs that each start with a string into an object, not
        // an array.
        record["inline"] = {{"stream", o.container}, {"offset", o.offset}};
    }
    record["encoded_bytes"] = o.encodedBytes;
    // This key is always there, null without a hash, while file_sha256 appears only together with
    // path.
    record["stream_sha256"] = o.streamSha256.empty() ? Json(nullptr) : Json(o.streamSha256);
    if (!o.path.empty()) {
        put_json_text(record, "path", o.path);
        record["file_sha256"] = o.fileSha256.empty() ? Json(nullptr) : Json(o.fileSha256);
    }
    // Starting from an explicit array makes an image without placements show [] and not null.
    Json placements = Json::array();
    for (const PlacementFacts &p : o.placements)
        placements.push_back(placement_record(p));
    record["placements"] = std::move(placements);
    return record;
}

std::string json_line(const Json &record)
{
    // dump() without an indent puts no line breaks in the text. By default it throws on ill-formed
    // UTF-8, so strings should enter a record through put_json_text() or put_texts().
    return with_unicode_escapes(record.dump());
}

// key: the text, and after it key_hex: its bytes in hex, only when they
// were not valid UTF-8 and the text holds U+FFFD in their place.
void put_json_text(Json &record, const std::string &key, const std::string &bytes)
{
    bool replaced = false;
    // The text is set before the hex, so for new keys the _hex field comes directly after its own.
    record[key] = utf8_text(bytes, &replaced);
    if (replaced)
        record[key + "_hex"] = hex_of(bytes);
}

void print_json(std::ostream &out, const std::string &file, const ImageReport &report)
{
    out << json_line(image_record(file, report)) << '\n';
}

std::string message_prefix(const std::string &file, const ImageFacts &facts)
{
    // An inline image is named by its number, any other by its object reference.
    return file + ": page " + std::to_string(facts.page) + ", " +
           (facts.isInline ? "inline image " + std::to_string(facts.number) : "image " + facts.object + " R") + ": ";
}
