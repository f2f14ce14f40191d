#pragma once

// What the monitoring inventory shows of the cards and their ports: identities from discovery,
// and the versions and the user configuration record read once from each card. Reads only;
// never takes the card lock.

#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery.h"

// Why a port's MAC address in the card's record cannot be used as it stands.
enum class mac_state { valid, unset, zero, group, duplicate };
const char* mac_state_name(mac_state state);
inline constexpr mac_state MAC_STATES[] = {mac_state::valid, mac_state::unset, mac_state::zero,
                                          mac_state::group, mac_state::duplicate};

struct port_inventory {
    std::string interface;
    std::string pci_slot; // the PCI address of the port's function
    int port = 0;         // its index on the card
    bool link_up = false;
    std::string mac;      // the record's address for this port, "" when the card was not read
    mac_state mac_check = mac_state::unset;
};

struct card_inventory {
    std::string card;          // the PCI address of the card's first port
    std::string chip;          // "qx7" or "qx3", as the facts spell it
    std::string vendor_device; // "8848:8308"
    std::vector<port_inventory> ports;
    // What was read from the card; false when a read failed, and then none of the rest is known.
    bool read = false;
    std::string firmware;         // running; "" when the card keeps no version record
    std::string pxe;              // likewise
    std::string flashed_firmware; // held in the flash; "" when the driver does not report it
    std::string flashed_pxe;
    std::optional<bool> reboot_required;
    std::string serial;       // as --sn-show prints it
    std::string part_number;  // as --pn-show prints it
    std::string record_state; // "valid", "erased" or "invalid"
};

// The chip whose image layout the port's card uses, in upper case as the tool's messages say it.
const char* port_chip(const eth_dev& port);

// The discovered ports grouped by card (same PCI domain, bus and device), in the order of the
// device table, with what discovery knows of them; nothing read yet.
std::vector<card_inventory> discovered_cards();

// Reads the card's versions and record through its first port and fills in the rest. False
// when a read failed (the reader has printed why); the entry is then left as discovered.
bool read_card_inventory(card_inventory& card, eth_dev& first_port);

// Checks every read port's address on its own and against the others of the host.
void check_macs(std::vector<card_inventory>& cards);
