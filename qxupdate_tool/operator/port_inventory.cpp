/*
 * Builds the monitoring inventory in three steps that callers take in order: discovered_cards
 * groups the ports of the device table into cards from discovery alone, read_card_inventory fills
 * one card from its record and version reads through a port, and check_macs then classifies every
 * port's record address, first on its own and then against all read ports of the host. A card
 * whose read failed keeps read false and empty addresses, so its ports come out unset and never
 * count toward duplicates.
 */
#include "operator/port_inventory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "image/images.h"
#include "layout/flash_layout.h"
#include "record/record_text.h"
#include "record/ucfg.h"
#include "json/json_records.h"

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Alone, without the other ports: duplicates need the whole host.
mac_state own_state(const std::string& mac) {
    if (mac.empty() || mac == "ff:ff:ff:ff:ff:ff")
        return mac_state::unset;
    if (mac == "00:00:00:00:00:00")
        return mac_state::zero;
    // The group bit is the lowest bit of the first octet.
    const unsigned first = static_cast<unsigned>(std::stoul(mac.substr(0, 2), nullptr, 16));
    return (first & 1) != 0 ? mac_state::group : mac_state::valid;
}

} // namespace

// The switch names all five states; the last return only gives a value for a number outside the
// enum.
const char* mac_state_name(mac_state state) {
    switch (state) {
    case mac_state::valid:
        return "valid";
    case mac_state::unset:
        return "unset";
    case mac_state::zero:
        return "zero";
    case mac_state::group:
        return "group";
    case mac_state::duplicate:
        return "duplicate";
    }
    return "unset";
}

const char* port_chip(const eth_dev& port) {
    return port_layout(&port).chip;
}

// A port joins the card before it only when domain, bus, device and ddevice all match the port
// just handled, so only adjacent entries are grouped; the card's own fields come from its first
// port. ids holds "%04x:%04x", nine characters and the terminator.
std::vector<card_inventory> discovered_cards() {
    std::vector<card_inventory> cards;
    const eth_dev* previous = nullptr;
    for (eth_dev& port : all_ports()) {
        const bool same_card = previous != nullptr && previous->domain == port.domain &&
                               previous->bus == port.bus && previous->device == port.device &&
                               previous->ddevice == port.ddevice;
        if (!same_card) {
            card_inventory card;
            card.card = port.pci_slot != nullptr ? port.pci_slot : "";
            card.chip = lower(port_chip(port));
            char ids[10];
            std::snprintf(ids, sizeof(ids), "%04x:%04x", port.vendor, port.ddevice);
            card.vendor_device = ids;
            cards.push_back(std::move(card));
        }
        port_inventory entry;
        entry.interface = port.name;
        entry.pci_slot = port.pci_slot != nullptr ? port.pci_slot : "";
        entry.port = port.port_id;
        entry.link_up = port.linkup != 0;
        cards.back().ports.push_back(std::move(entry));
        previous = &port;
    }
    return cards;
}

// Both reads have to succeed before any field is set, so on failure the entry stays as discovered
// and read stays false.
bool read_card_inventory(card_inventory& card, eth_dev& first_port) {
    ucfg_mac_sn loaded = {};
    ucfg_mac_sn stored = {};
    if (load_mac_sn_as_stored(&first_port, &loaded, &stored) != 0)
        return false;
    const fw_version_read version = read_fw_version(&first_port);
    if (version.read_result < 0)
        return false;

    // The state is taken from the stored copy, which still shows whether the flash holds an erased
    // or invalid record.
    card.record_state = record_state(stored);
    // The loaded record: an erased or invalid one has no texts, where the stored bytes would
    // show whatever the flash happened to hold.
    card.serial = record_text_unescaped(loaded.sn);
    card.part_number = record_text_unescaped(loaded.pn);
    // Without a version record the version texts stay "" and reboot_required stays empty; a zero
    // available version leaves its flashed text "".
    if (version.record) {
        const fw_version& v = *version.record;
        card.firmware = fw_version_text(v.cur_fw_version);
        card.pxe = pxe_version_text(v.cur_pxe_version);
        if (v.availble_fw_version != 0)
            card.flashed_firmware = fw_version_text(v.availble_fw_version);
        if (v.availble_pxe_version != 0)
            card.flashed_pxe = pxe_version_text(v.availble_pxe_version);
        card.reboot_required = restart_pending(v);
    }
    // Only indexes within MAX_PORT_CNT get an address; any other port keeps "" and so comes out
    // unset.
    for (port_inventory& port : card.ports)
        if (port.port >= 0 && port.port < MAX_PORT_CNT)
            port.mac = mac_text(loaded.macaddr[port.port]);
    card.read = true;
    return true;
}

// Counting has to cover the whole host before any port is marked: the first pass counts each valid
// address of read cards, the second turns every valid port whose address was counted more than
// once into duplicate. Example: two ports listing the same address both become duplicate.
void check_macs(std::vector<card_inventory>& cards) {
    std::map<std::string, int> uses;
    for (card_inventory& card : cards)
        for (port_inventory& port : card.ports) {
            port.mac_check = own_state(port.mac);
            if (card.read && port.mac_check == mac_state::valid)
                ++uses[port.mac];
        }
    for (card_inventory& card : cards)
        for (port_inventory& port : card.ports)
            if (port.mac_check == mac_state::valid && uses[port.mac] > 1)
                port.mac_check = mac_state::duplicate;
}
