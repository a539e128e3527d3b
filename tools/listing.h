// What became of each image: the --list table, the --json objects and the
// messages on stderr.
#ifndef PDFI_TOOLS_LISTING_H
#define PDFI_TOOLS_LISTING_H

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_mapping.h"

enum class Outcome {
    Written,      // the whole image
    Partial,      // written, with zero samples where the data ended or failed
    Unsupported,  // a filter or colour space the tool does not render
    Failed        // broken input, or the module refused it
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
};

// ok, partial, unsupported, failed: what a listing says of an image, which
// it renders but does not write.
const char *outcome_name(Outcome outcome);

// One line of text: page, number, type, size, colour space, components,
// bits, filter, mask, object, and what the tool did.
void print_table_header(std::ostream &out);
void print_table_row(std::ostream &out, const ImageReport &report);

// One JSON object on one line, with the file it belongs to.  Every string
// field holds UTF-8: bytes that are not (a path, a string from the file, a
// message quoting them) become U+FFFD, and the field is followed by one
// named FIELD_hex with the raw bytes in hex ("file_hex"; for the warnings
// list, "warnings_hex" with the hex of each such item and null for the
// others).  Names are spelled as PDF syntax writes them (#xx escapes).
void print_json(std::ostream &out, const std::string &file, const ImageReport &report);

// The same record as a JSON object, for writers of other streams of records.
nlohmann::ordered_json image_record(const std::string &file, const ImageReport &report);

// record as one line of text, control characters as \u00XX.
std::string json_line(const nlohmann::ordered_json &record);

// "paper.pdf: page 3, image 12 0 R: " -- the start of every message about an image.
std::string message_prefix(const std::string &file, const ImageFacts &facts);

// bytes as UTF-8: each longest start of an ill-formed sequence becomes one
// U+FFFD (replaced says whether any did), the rest is kept as it stands.
std::string utf8_text(const std::string &bytes, bool *replaced);

#endif
