/*
 * Turns a mismatch between two byte strings into a gtest failure message with the first differing
 * offset, both sizes and a hex dump of each string. Both dumps use the same window of rows around
 * that offset, so matching lines sit one above the other. hex_rows prints 16 bytes a row, with the
 * row's offset, the hex bytes and a printable-text column.
 */
#include "byte_compare.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qxtest {

namespace {

constexpr size_t ROW = 16;

std::string hex_rows(const std::string& bytes, size_t from, size_t to) {
    std::string out;
    // Rows at or past the string's end are skipped, so the shorter string may show fewer rows than
    // the other.
    for (size_t row = from; row < to && row < bytes.size(); row += ROW) {
        char line[32];
        std::snprintf(line, sizeof(line), "  %06zx:", row);
        out += line;
        std::string text;
        for (size_t k = row; k < row + ROW; ++k) {
            if (k < bytes.size()) {
                const auto b = static_cast<unsigned char>(bytes[k]);
                std::snprintf(line, sizeof(line), " %02x", b);
                out += line;
                text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
            } else {
                // Pads missing bytes on a short last row so the text column stays aligned with
                // full rows.
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

} // namespace

::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    size_t diff = 0;
    // When one string is a prefix of the other, diff stops at the shorter length.
    while (diff < expected.size() && diff < actual.size() && expected[diff] == actual[diff])
        ++diff;
    // The window starts four rows before the row holding diff, clamped at 0, and ends five rows
    // after that row's start. For diff=100, the row starts at 96, so from=32 and to=176. For
    // diff=40, from=0 and to=112.
    const size_t from = diff >= 4 * ROW ? (diff / ROW - 4) * ROW : 0;
    const size_t to = (diff / ROW + 5) * ROW;
    std::ostringstream msg;
    msg << "bytes differ at offset " << diff << " (expected " << expected.size()
        << " bytes, actual " << actual.size() << ")\nexpected:\n"
        << hex_rows(expected, from, to) << "actual:\n"
        << hex_rows(actual, from, to);
    return ::testing::AssertionFailure() << msg.str();
}

} // namespace qxtest
