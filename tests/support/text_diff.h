#pragma once

// Comparison of printed texts whose bytes matter: trailing blanks, zero bytes and bytes of 0x80
// and above. A mismatch shows both texts with every byte visible and a hex dump around the
// first difference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qxtest {

inline std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else if (c == ' ') {
            out += "\xc2\xb7"; // a middle dot, so blanks at line ends show
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string hex_around(const std::string& s, size_t at) {
    const size_t from = at < 16 ? 0 : (at - 16) & ~size_t{15};
    const size_t to = std::min(s.size(), from + 64);
    std::string out;
    for (size_t i = from; i < to; ++i) {
        char b[32];
        if ((i - from) % 16 == 0) {
            std::snprintf(b, sizeof(b), "\n%5zu:", i);
            out += b;
        }
        std::snprintf(b, sizeof(b), " %02x", static_cast<unsigned char>(s[i]));
        out += b;
    }
    return out;
}

inline ::testing::AssertionResult same_text(const std::string& expected,
                                            const std::string& actual) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return ::testing::AssertionFailure()
           << "texts differ at byte " << at << " (expected " << expected.size() << " bytes, got "
           << actual.size() << ")\n--- expected ---\n"
           << visible(expected) << "\n--- actual ---\n"
           << visible(actual) << "\n--- expected bytes ---" << hex_around(expected, at)
           << "\n--- actual bytes ---" << hex_around(actual, at);
}

} // namespace qxtest
