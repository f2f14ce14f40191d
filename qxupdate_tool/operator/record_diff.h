#pragma once

#include <string>
#include <vector>

#include "layout/cfg.h"

// One changed field of the user configuration record: its name ("sn", "macaddr[2]",
// "wol_info[1].wol_en", ...) and both values as the operator reads them.
struct record_change {
    std::string field;
    std::string before;
    std::string after;
};

// Every field whose bytes differ between the two records, in record order. Each byte of the
// record belongs to exactly one field, so no difference goes unlisted.
std::vector<record_change> record_changes(const ucfg_mac_sn& before, const ucfg_mac_sn& after);

// The fields of the configuration partition record that the card's PCI identity rests on (PCI
// generation and lanes, device and subsystem ids, the PCI flags and preset, the record's
// version) that differ between two records, in record order.
std::vector<record_change> net_config_changes(const net_config& before, const net_config& after);
