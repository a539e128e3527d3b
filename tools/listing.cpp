#include "listing.h"

#include <cstdio>
#include <ostream>

const char *outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Written: return "ok";
    case Outcome::Partial: return "partial";
    case Outcome::Unsupported: return "unsupported";
    case Outcome::Failed: return "failed";
    }
    return "?";
}

void print_table_header(std::ostream &out)
{
    char line[256];
    std::snprintf(line, sizeof line, "%4s %5s %-7s %6s %6s %-24s %4s %3s %-16s %-9s %-10s %s\n", "page", "num",
                  "type", "width", "height", "color", "comp", "bpc", "filter", "mask", "object", "result");
    out << line << std::string(120, '-') << '\n';
}

void print_table_row(std::ostream &out, const ImageReport &report)
{
    const ImageFacts &f = report.facts;
    std::string result = outcome_name(report.outcome);
    if (!report.output.empty() && (report.outcome == Outcome::Written || report.outcome == Outcome::Partial))
        result += " " + report.output;
    if (!report.message.empty())
        result += ": " + report.message;
    char line[256];
    std::snprintf(line, sizeof line, "%4d %5d %-7s %6lld %6lld %-24s %4d %3d %-16s %-9s %-10s ", f.page, f.number,
                  f.type.c_str(), f.width, f.height, f.colorSpace.substr(0, 24).c_str(), f.components,
                  f.bitsPerComponent, f.filter.substr(0, 16).c_str(), f.mask.c_str(), f.object.c_str());
    out << line << result << '\n';
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

void print_json(std::ostream &out, const std::string &file, const ImageReport &report)
{
    const ImageFacts &f = report.facts;
    out << "{\"file\":" << json_string(file) << ",\"page\":" << f.page << ",\"num\":" << f.number
        << ",\"type\":" << json_string(f.type) << ",\"width\":" << f.width << ",\"height\":" << f.height
        << ",\"color\":" << json_string(f.colorSpace) << ",\"comp\":" << f.components
        << ",\"bpc\":" << f.bitsPerComponent << ",\"filter\":" << json_string(f.filter)
        << ",\"mask\":" << json_string(f.mask) << ",\"decode\":" << json_string(f.decode) << ",\"object\":" << json_string(f.object)
        << ",\"result\":" << json_string(outcome_name(report.outcome))
        << ",\"output\":" << json_string(report.output) << ",\"message\":" << json_string(report.message)
        << ",\"warnings\":[";
    for (std::size_t i = 0; i < report.warnings.size(); ++i)
        out << (i ? "," : "") << json_string(report.warnings[i]);
    out << "]}\n";
}

std::string message_prefix(const std::string &file, const ImageFacts &facts)
{
    return file + ": page " + std::to_string(facts.page) + ", " +
           (facts.isInline ? "inline image " + std::to_string(facts.number) : "image " + facts.object + " R") + ": ";
}
