#pragma once
// Byte-image helpers shared by the image tests: deterministic content, little-endian words,
// and a comparison that shows a hex dump of both sides around the first difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

// Deterministic filler that never repeats a 4-byte pattern within the sizes used in tests.
inline std::vector<uint8_t> pattern_bytes(size_t len, uint32_t seed) {
    std::vector<uint8_t> out(len);
    uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

inline void put_le32(std::vector<uint8_t>& buf, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        buf.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_le32(const std::vector<uint8_t>& buf, size_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(buf.at(off + i)) << (8 * i);
    return v;
}

inline void put_le16(std::vector<uint8_t>& buf, size_t off, uint16_t v) {
    buf.at(off) = static_cast<uint8_t>(v);
    buf.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

inline std::string hex_lines(const std::vector<uint8_t>& buf, size_t from, size_t to) {
    std::string out;
    char line[32];
    for (size_t row = from & ~size_t{15}; row < to && row < buf.size(); row += 16) {
        std::snprintf(line, sizeof(line), "  %08zx:", row);
        out += line;
        for (size_t i = row; i < row + 16 && i < buf.size(); ++i) {
            std::snprintf(line, sizeof(line), " %02x", buf[i]);
            out += line;
        }
        out += '\n';
    }
    return out;
}

// Equal length and content; on a difference, both sides are dumped around the first one.
inline ::testing::AssertionResult same_bytes(const std::vector<uint8_t>& expected,
                                             const std::vector<uint8_t>& actual) {
    const size_t common = std::min(expected.size(), actual.size());
    size_t first = 0;
    while (first < common && expected[first] == actual[first])
        ++first;
    if (first == common && expected.size() == actual.size())
        return ::testing::AssertionSuccess();
    size_t differing = 0;
    for (size_t i = first; i < common; ++i)
        differing += expected[i] != actual[i];
    const size_t from = first >= 32 ? first - 32 : 0;
    const size_t to = first + 48;
    char head[160];
    std::snprintf(head, sizeof(head),
                  "expected %zu bytes, got %zu; first difference at 0x%zx, %zu differing bytes "
                  "in the common length\n",
                  expected.size(), actual.size(), first, differing);
    return ::testing::AssertionFailure() << head << "expected:\n"
                                         << hex_lines(expected, from, to) << "actual:\n"
                                         << hex_lines(actual, from, to);
}

} // namespace qxtest
