#pragma once

// The flash records and the port records as JSON values, for the machine-readable account of a
// run (--json). Values that flash marks as never set (all ones) come out as null; everything
// else is given as stored, with the bit fields taken apart next to the words that hold them.

#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "json/json_value.h"

// Version of the document layout; raised whenever a field changes meaning or goes away.
inline constexpr int JSON_SCHEMA_VERSION = 2;

// The user configuration record as given, all eight port rows, with its state; ports_on_card
// tells which rows the card uses, lanes_per_port which port and lane each SerDes entry serves. Given the bytes flash holds, it shows a blank card as blank,
// where the load would have put defaults in their place.
json_value decode_user_config(const ucfg_mac_sn& cfg, int ports_on_card, int lanes_per_port = 1);
// "valid" (the record's magic is there), "erased" (every byte all ones) or "invalid" (anything
// else); the load replaces the last two by the default record.
const char* record_state(const ucfg_mac_sn& cfg);
// The configuration partition record; bytes_read is what the partition read delivered (a short
// read leaves the rest of the record zero).
json_value decode_net_config(const net_config& cfg, int bytes_read);
// The version record, or the fields all null when the adapter gives none.
json_value decode_fw_version(const fw_version* ver);
// One row of the device table; idx is the table index -i takes.
json_value decode_table_row(const eth_dev& port, int idx);
// A port worked on by the per-device sequence.
json_value decode_port(const eth_dev& port);

// Lower-case hex of bytes, two digits each, no separators.
std::string hex_bytes(const uint8_t* bytes, size_t len);
