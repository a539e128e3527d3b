// Bytes as lower-case hex, two digits a byte: digests, and the raw bytes of
// strings that are not UTF-8 in the records.
#ifndef PDFI_TOOLS_HEX_H
#define PDFI_TOOLS_HEX_H

#include <string>

inline std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

#endif
