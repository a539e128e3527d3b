// What became of each image: the --list table, the --json objects and the
// messages on stderr.
#ifndef PDFI_TOOLS_LISTING_H
#define PDFI_TOOLS_LISTING_H

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_mapping.h"
#include "placement.h"

enum class Outcome {
    Written,      // the whole image
    Partial,      // written, with zero samples where the data ended or failed
    Unsupported,  // a filter or colour space the tool does not render
    Failed,       // broken input, or the module refused it
    Listed        // planned but not rendered: an inventory (--json without -o)
};

// Where an image comes from and what became of its file: the parts of its
// record beyond the image itself.
struct ImageOrigin {
    std::string place = "page";     // place_name() of its first placement
    int revision = 0;               // an earlier revision's image: that revision, from 1
    std::string container;          // inline images: the stream holding them ("5 0")...
    long long offset = -1;          // ...and the offset of their BI in its decoded data
    std::string streamSha256;       // of the stream's bytes as stored (still encoded); empty if unreadable
    unsigned long long encodedBytes = 0;
    std::vector<PlacementFacts> placements;   // in drawing order; none for an image nothing draws
    std::string path;               // the file written, empty when none
    std::string fileSha256;         // its SHA-256
};

struct ImageReport {
    ImageFacts facts;
    Outcome outcome = Outcome::Failed;
    std::string output;                 // the PNG's name (written, partial, or would be for --list)
    std::string message;                // why not, or what is partial
    std::vector<std::string> warnings;
    // How it was written, when that differs from the plain rendering (a
    // colour left out, a fallback taken): the listings show each.
    std::vector<std::string> remarks;
    ImageOrigin origin;
};

// ok, partial, unsupported, failed, listed: what a listing says of an
// image, which it renders but does not write.
const char *outcome_name(Outcome outcome);

// One line of text: page, number, type, size, colour space, components,
// bits, filter, mask, object, and what the tool did; then, in brackets, its
// place when not the page's content, its placements and the first one's
// resolution and position.
void print_table_header(std::ostream &out);
void print_table_row(std::ostream &out, const ImageReport &report);

// One JSON object on one line, with the file it belongs to.  Every string
// field holds UTF-8: bytes that are not (a path, a string from the file, a
// message quoting them) become U+FFFD, and the field is followed by one
// named FIELD_hex with the raw bytes in hex ("file_hex"; for the warnings
// list, "warnings_hex" with the hex of each such item and null for the
// others).  Names are spelled as PDF syntax writes them (#xx escapes).
void print_json(std::ostream &out, const std::string &file, const ImageReport &report);

// record[key] = bytes as UTF-8 text; when they were not, record[key_hex]
// after it holds the raw bytes in hex.
void put_json_text(nlohmann::ordered_json &record, const std::string &key, const std::string &bytes);

// The same record as a JSON object, for writers of other streams of records:
// "schema": RecordSchema, "record": "image", then the fields docs/schema.md
// describes.
constexpr int RecordSchema = 1;
nlohmann::ordered_json image_record(const std::string &file, const ImageReport &report);

// record as one line of text, control characters as \u00XX.
std::string json_line(const nlohmann::ordered_json &record);

// "paper.pdf: page 3, image 12 0 R: " -- the start of every message about an image.
std::string message_prefix(const std::string &file, const ImageFacts &facts);

// bytes as UTF-8: each longest start of an ill-formed sequence becomes one
// U+FFFD (replaced says whether any did), the rest is kept as it stands.
std::string utf8_text(const std::string &bytes, bool *replaced);

#endif
