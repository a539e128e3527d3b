// The warnings a decoder's C callbacks collect: plain data that needs no
// allocation (libraries leave their callbacks by longjmp), one slot per
// kind with a count, so corrupt data that repeats a complaint a million
// times costs one line, and a bounded number of kinds whatever the data
// holds.
#ifndef PDFI_TOOLS_DECODER_WARNINGS_H
#define PDFI_TOOLS_DECODER_WARNINGS_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

template <std::size_t TextLength> struct WarningTable {
    static constexpr int kSlots = 16;
    struct Slot {
        int code;
        unsigned long count;
        char text[TextLength];
    };
    Slot slots[kSlots];
    int kinds;
    unsigned long others; // warnings of kinds past the last slot
};

// A new kind in the next slot, or one more of the rest when none is left.
template <std::size_t N> void add_warning_kind(WarningTable<N> *table, int code, const char *text)
{
    if (table->kinds == WarningTable<N>::kSlots) {
        ++table->others;
        return;
    }
    auto &slot = table->slots[table->kinds++];
    slot.code = code;
    slot.count = 1;
    std::snprintf(slot.text, sizeof slot.text, "%s", text);
}

// Counts one warning of kind code; its text is kept the first time.
template <std::size_t N> void note_warning(WarningTable<N> *table, int code, const char *text)
{
    for (int i = 0; i < table->kinds; ++i)
        if (table->slots[i].code == code) {
            ++table->slots[i].count;
            return;
        }
    add_warning_kind(table, code, text);
}

// Counts one warning, its kind told by its text (for libraries whose
// messages carry no code).
template <std::size_t N> void note_warning_text(WarningTable<N> *table, const char *text)
{
    for (int i = 0; i < table->kinds; ++i)
        if (std::strcmp(table->slots[i].text, text) == 0) {
            ++table->slots[i].count;
            return;
        }
    add_warning_kind(table, 0, text);
}

// One line per kind, "(N times)" after a repeated one, then the count of
// the rest.
template <std::size_t N> std::vector<std::string> warning_lines(const WarningTable<N> &table)
{
    std::vector<std::string> lines;
    for (int i = 0; i < table.kinds; ++i) {
        const auto &slot = table.slots[i];
        std::string text = slot.text;
        if (slot.count > 1)
            text += " (" + std::to_string(slot.count) + " times)";
        lines.push_back(text);
    }
    if (table.others > 0)
        lines.push_back(std::to_string(table.others) + " more warnings of other kinds");
    return lines;
}

#endif
