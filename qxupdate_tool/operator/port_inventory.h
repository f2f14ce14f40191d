#pragma once

// What the monitoring inventory shows of one port: its identity from discovery, the versions
// and the user configuration record read from its card. Reads only; never takes the card lock.

#include <optional>
#include <string>

#include "discovery/discovery.h"

struct port_inventory {
    std::string interface;
    std::string pci_address;
    std::string chip;          // "QX7" or "QX3"
    std::string vendor_device; // "8848:8308"
    std::string firmware;      // "" when the card keeps no version record
    std::string pxe;           // "" likewise
    std::string serial;        // as --sn-show prints it
    std::string part_number;   // as --pn-show prints it
    std::string record_state;  // "valid", "erased" or "invalid"
    bool link_up = false;
};

// The chip whose image layout the port's card uses.
const char* port_chip(const eth_dev& port);

// The port's entry; nothing when a read of its card failed (the reader has printed why).
std::optional<port_inventory> read_port_inventory(eth_dev& port);
