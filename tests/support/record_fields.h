#pragma once

// The fields of the 480-byte user configuration record by byte offset, written out from the
// record's layout table, for tests that compare what the tool says changed with the bytes that
// did change. Bits of si_valid_flags belong to the si entry they mark.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace qxtest {

inline std::string record_field_of(size_t off, int bit) {
    auto at = [](const char* name, size_t n) {
        return std::string(name) + "[" + std::to_string(n) + "]";
    };
    if (off < 64)
        return at("macaddr", off / 8);
    if (off < 96)
        return "sn";
    if (off < 100)
        return "magic";
    if (off < 104)
        return at("si", ((off - 100) * 8 + static_cast<size_t>(bit)) / 4);
    if (off < 136)
        return at("si", (off - 104) / 4);
    if (off < 144)
        return at("lane_misc", off - 136);
    if (off < 152)
        return at("lane_misc", off - 144);
    if (off < 184)
        return "pn";
    if (off < 188)
        return "pcfg";
    if (off < 204) {
        static const char* const words[] = {"led_ctrl", "active_timeout_thre", "blink_high_thre",
                                            "blink_low_thre"};
        return std::string("led_bitmap.") + words[(off - 188) / 4];
    }
    if (off < 236)
        return "pName";
    if (off < 244)
        return at("lldp_admStatus", off - 236);
    if (off < 252)
        return at("lldp_txIntval", off - 244);
    if (off < 316)
        return at("wol_info", (off - 252) / 8) + ((off - 252) % 8 < 4 ? ".wol_mode" : ".wol_en");
    if (off < 320)
        return at("pack_id", (off - 316) / 2);
    if (off < 352)
        return at("force_status", (off - 320) / 4);
    return at("resv", (off - 352) / 4);
}

// The fields whose bits differ between two copies of the record.
inline std::set<std::string> changed_record_fields(std::span<const uint8_t> before,
                                                   std::span<const uint8_t> after) {
    std::set<std::string> fields;
    for (size_t off = 0; off < before.size() && off < after.size(); ++off)
        for (int bit = 0; bit < 8; ++bit)
            if (((before[off] ^ after[off]) >> bit) & 1u)
                fields.insert(record_field_of(off, bit));
    return fields;
}

} // namespace qxtest
