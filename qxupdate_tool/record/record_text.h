#pragma once

// The texts of the user configuration record's values, written the same way wherever a report,
// a plan, a backup or the JSON account shows them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/cfg.h"

// Serial number, part number and product name are 32-byte fields.
inline constexpr size_t RECORD_TEXT_LEN = 32;

// Length of the text part of a field: the bytes before the first one of 0x80 or above, at most
// v_len. Zero bytes count; they belong to the text part.
int pn_sn_dlen(const uint8_t* v, int v_len);

// A text field as every report and the JSON account give it: the bytes up to the first zero
// byte (or the whole 32), empty for an erased field (all 0xff). A byte outside printable ASCII
// (below 0x20, 0x7f and above) and the backslash are written as \xHH, so a record from another
// card cannot send control sequences to a terminal and no byte is lost.
std::string record_text(const uint8_t* field);

// The text part as the bytes stand, for outputs that escape on their own terms (the Prometheus
// labels): up to the first zero byte or byte of 0x80 or above.
std::string record_text_unescaped(const uint8_t* field);

// Six bytes as xx:xx:xx:xx:xx:xx in lower-case hex.
std::string mac_text(const uint8_t* mac);

// What makes a card one on the network: its serial number and port 0's MAC address, as the
// reports show them.
struct record_identity {
    std::string serial;
    std::string mac_port0;
    bool operator==(const record_identity&) const = default;
};

record_identity identity_of(const ucfg_mac_sn& rec);
