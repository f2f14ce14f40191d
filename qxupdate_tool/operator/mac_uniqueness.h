#pragma once

// MAC addresses are unique on a machine: a run that stores addresses checks them, before its
// first write, against the other ports of the card and the ports of every other card found.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "layout/cfg.h"

using mac_bytes = std::array<uint8_t, 6>;

// The addresses this run gives, by port number of the card; ports it leaves alone are absent.
struct macs_given {
    std::array<std::optional<mac_bytes>, MAX_PORTS> by_port;
    bool any() const;
};

// The MAC table of the card once the run's addresses are in it, rows as the flash holds them.
struct card_macs {
    std::array<mac_bytes, MAX_PORTS> rows;
};

// The record a card's flash holds, read through one of its ports; nothing (and a warning) when
// the read fails.
std::optional<ucfg_mac_sn> record_held(eth_dev* port);

card_macs macs_after_run(const ucfg_mac_sn* held, const macs_given& given);

// The first address given that another port holds or gets, with the line that names both.
std::optional<std::string> duplicate_mac(const eth_dev* net_dev, int port_count,
                                         const card_macs& after, const macs_given& given);

// The ports of the card, below port_count, left without a valid address after the run.
std::vector<int> ports_without_mac(int port_count, const card_macs& after);
