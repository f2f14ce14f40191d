#pragma once

// Helpers for tests that check the 480-byte user configuration record byte for byte. Expected
// records are built from the byte offsets of the flash layout, not from the record's fields, so
// a field placed or sized wrongly shows up as a difference.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "layout/cfg.h"
#include "base/exit.h"

namespace qxtest {

inline constexpr size_t RECORD_SIZE = 480;
using record_bytes = std::array<uint8_t, RECORD_SIZE>;

// Offsets of the flash layout.
inline constexpr size_t OFF_MACADDR = 0;
inline constexpr size_t OFF_SN = 64;
inline constexpr size_t OFF_MAGIC = 96;
inline constexpr size_t OFF_SI_VALID = 100;
inline constexpr size_t OFF_SI = 104;
inline constexpr size_t OFF_FUN_VALID = 136;
inline constexpr size_t OFF_FUN_FLAGS = 144;
inline constexpr size_t OFF_PN = 152;
inline constexpr size_t OFF_LED = 188;
inline constexpr size_t OFF_PNAME = 204;
inline constexpr size_t OFF_LLDP_STATUS = 236;
inline constexpr size_t OFF_LLDP_TX = 244;
inline constexpr size_t OFF_WOL = 252;
inline constexpr size_t OFF_PACK_ID = 316;
inline constexpr size_t OFF_FORCE = 320;

// A record whose every byte differs from its neighbours and from the values the setters store,
// so that any stray write is visible.
inline record_bytes patterned_bytes() {
    record_bytes b{};
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(0x5a ^ (i * 7));
    return b;
}

inline ucfg_mac_sn record_of(const record_bytes& b) {
    static_assert(sizeof(ucfg_mac_sn) == RECORD_SIZE);
    ucfg_mac_sn r;
    std::memcpy(&r, b.data(), b.size());
    return r;
}

inline record_bytes bytes_of(const ucfg_mac_sn& r) {
    record_bytes b;
    std::memcpy(b.data(), &r, b.size());
    return b;
}

inline void put_bytes(record_bytes& b, size_t off, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes)
        b.at(off++) = v;
}

inline void put_le32(record_bytes& b, size_t off, uint32_t v) {
    put_bytes(b, off,
              {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)});
}

inline void put_magic(record_bytes& b) {
    put_le32(b, OFF_MAGIC, 0x87654321u);
}

// A 32-byte text field: the text, then zero bytes.
inline void put_text32(record_bytes& b, size_t off, const std::string& text) {
    for (size_t i = 0; i < 32; ++i)
        b.at(off + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

inline std::string hex_row(const record_bytes& b, size_t row) {
    std::string line;
    char cell[4];
    for (size_t i = row * 16; i < row * 16 + 16; ++i) {
        std::snprintf(cell, sizeof(cell), "%02x ", b[i]);
        line += cell;
    }
    return line;
}

// Equal records pass; otherwise the rows that differ are shown as expected and actual hex.
inline testing::AssertionResult same_record(const record_bytes& expected,
                                            const ucfg_mac_sn& actual_record) {
    const record_bytes actual = bytes_of(actual_record);
    if (expected == actual)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "records differ:\n";
    for (size_t row = 0; row < RECORD_SIZE / 16; ++row) {
        if (std::memcmp(&expected[row * 16], &actual[row * 16], 16) == 0)
            continue;
        char offset[16];
        std::snprintf(offset, sizeof(offset), "%03zx", row * 16);
        failure << offset << " expected " << hex_row(expected, row) << "\n"
                << offset << " actual   " << hex_row(actual, row) << "\n";
    }
    return failure;
}

// What a call printed and how it ended: status is set when it ended the process.
struct outcome {
    std::string out;
    std::optional<int> status;
    int result = 0;
};

template <typename F>
outcome run_captured(F&& f) {
    outcome o;
    testing::internal::CaptureStdout();
    try {
        if constexpr (std::is_void_v<decltype(f())>)
            f();
        else
            o.result = static_cast<int>(f());
    } catch (const process_exit& e) {
        o.status = e.status;
    }
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

} // namespace qxtest
