/*
 * Compares two byte runs and, when they differ, builds a gtest failure naming the first differing
 * offset, followed by hex dumps of the expected and actual bytes over a few rows around it. The
 * vector overload first requires equal lengths and reports only the two sizes when they differ.
 */
#pragma once

// Byte comparison for flash contents: on a difference the message shows a hex dump of the
// expected and actual bytes around the first differing offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

inline std::string hex_lines(const uint8_t* bytes, size_t from, size_t to) {
    std::string out;
    char line[32];
    for (size_t row = from; row < to; row += 16) {
        std::snprintf(line, sizeof(line), "  %06zx:", row);
        out += line;
        for (size_t i = row; i < row + 16 && i < to; ++i) {
            std::snprintf(line, sizeof(line), " %02x", bytes[i]);
            out += line;
        }
        out += '\n';
    }
    return out;
}

inline ::testing::AssertionResult bytes_equal(const uint8_t* expected, const uint8_t* actual,
                                              size_t n) {
    size_t first = 0;
    while (first < n && expected[first] == actual[first])
        ++first;
    if (first == n)
        return ::testing::AssertionSuccess();
    // The window starts two rows before the row holding the first difference and ends three rows
    // after that row's start, clipped to 0 and n. For example, first 0x45 sits in row 0x40, giving
    // rows 0x20 up to 0x70, and with n 0x50 the dump stops at 0x50.
    const size_t from = first / 16 * 16 >= 32 ? first / 16 * 16 - 32 : 0;
    const size_t to = first / 16 * 16 + 48 < n ? first / 16 * 16 + 48 : n;
    return ::testing::AssertionFailure() << "bytes differ first at offset 0x" << std::hex << first
                                         << " of 0x" << n << "\nexpected:\n"
                                         << hex_lines(expected, from, to) << "actual:\n"
                                         << hex_lines(actual, from, to);
}

inline ::testing::AssertionResult bytes_equal(const std::vector<uint8_t>& expected,
                                              const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "expected " << expected.size() << " bytes, got " << actual.size();
    return bytes_equal(expected.data(), actual.data(), expected.size());
}

} // namespace qxtest
