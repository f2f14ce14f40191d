// Two ports with one MAC address break both links, and a card sent out with another card's
// addresses is found only on the network. The record of every other card is read for the check,
// so an address is compared with what that card holds, not with what its driver reports.
#include "operator/mac_uniqueness.h"

#include <cstdio>
#include <cstring>

#include "base/stdout_capture.h"
#include "flash/flash_port.h"
#include "json/json_account.h"
#include "record/record_text.h"
#include "record/setters.h"

namespace {

// The record's whole flash area, larger than any reply for it.
constexpr size_t UCFG_AREA_SZ = 4096;

bool on_same_card(const eth_dev& a, const eth_dev& b) {
    return a.domain == b.domain && a.bus == b.bus && a.device == b.device;
}

// "port1 (eth2)", or "port1" when no interface of the card has that port number.
std::string port_label(const eth_dev* card_port, int port_id) {
    std::string label = "port" + std::to_string(port_id);
    if (card_port == nullptr)
        return label;
    for (const eth_dev& port : all_ports())
        if (on_same_card(port, *card_port) && port.port_id == port_id)
            return label + " (" + port.name + ")";
    return label;
}

} // namespace

// The MAC table is taken whatever the record's magic: the load keeps it for a record it replaces
// with defaults, and erased rows (all ones) match no address.
std::optional<ucfg_mac_sn> record_held(eth_dev* port) {
    std::vector<uint8_t> area(UCFG_AREA_SZ);
    int got = 0;
    {
        // A failed read of another card is a warning here, not a failure of this run: the
        // channel's own lines about it are printed only when the read ends the run.
        stdout_capture quiet;
        try {
            got = read_flash_partion(port, PART_MAC_ADDR, nullptr, area.data());
        } catch (...) {
            const std::string said = quiet.release();
            std::fputs(said.c_str(), stdout);
            throw;
        }
    }
    if (got < static_cast<int>(sizeof(ucfg_mac_sn))) {
        const std::string line = std::string("the record of ") + port->name + " could not be " +
                                 "read; its MAC addresses are not compared";
        std::fprintf(stderr, "warning: %s\n", line.c_str());
        json_note_warning(line);
        return std::nullopt;
    }
    ucfg_mac_sn record;
    std::memcpy(&record, area.data(), sizeof(record));
    return record;
}

namespace {

std::string clash(const mac_bytes& mac, const std::string& getter, const std::string& holder,
                  const char* how) {
    return "duplicate mac-addr " + mac_text(mac.data()) + ": " + getter +
           " would get the address that " + holder + " " + how;
}

} // namespace

bool macs_given::any() const {
    for (const auto& mac : by_port)
        if (mac)
            return true;
    return false;
}

card_macs macs_after_run(const ucfg_mac_sn* held, const macs_given& given) {
    card_macs after;
    for (int p = 0; p < MAX_PORTS; ++p) {
        if (given.by_port[p])
            after.rows[p] = *given.by_port[p];
        else if (held)
            std::memcpy(after.rows[p].data(), held->macaddr[p], after.rows[p].size());
        else
            after.rows[p].fill(0xff); // erased
    }
    return after;
}

std::optional<std::string> duplicate_mac(const eth_dev* net_dev, int port_count,
                                         const card_macs& after, const macs_given& given) {
    const int ports = port_count < MAX_PORTS ? port_count : MAX_PORTS;
    for (int p = 0; p < MAX_PORTS; ++p) {
        if (!given.by_port[p])
            continue;
        const mac_bytes& mac = after.rows[p];
        for (int q = 0; q < ports; ++q)
            if (q != p && after.rows[q] == mac)
                return clash(mac, port_label(net_dev, p), port_label(net_dev, q),
                             given.by_port[q] ? "gets in this run" : "holds");
    }
    // One port of every other card: the record is the card's, whatever port reads it.
    std::vector<eth_dev*> cards;
    for (eth_dev& port : all_ports()) {
        if (net_dev != nullptr && on_same_card(port, *net_dev))
            continue;
        bool seen = false;
        for (const eth_dev* card : cards)
            seen = seen || on_same_card(*card, port);
        if (!seen)
            cards.push_back(&port);
    }
    for (eth_dev* card : cards) {
        const std::optional<ucfg_mac_sn> record = record_held(card);
        if (!record)
            continue;
        for (const eth_dev& port : all_ports()) {
            if (!on_same_card(port, *card) || port.port_id < 0 || port.port_id >= MAX_PORTS)
                continue;
            mac_bytes held;
            std::memcpy(held.data(), record->macaddr[port.port_id], held.size());
            for (int p = 0; p < MAX_PORTS; ++p)
                if (given.by_port[p] && after.rows[p] == held)
                    return clash(held, port_label(net_dev, p),
                                 port_label(&port, port.port_id) + " of the card at " +
                                     (card->pci_slot ? card->pci_slot : "?"),
                                 "holds");
        }
    }
    return std::nullopt;
}

std::vector<int> ports_without_mac(int port_count, const card_macs& after) {
    std::vector<int> missing;
    for (int p = 0; p < port_count && p < MAX_PORTS; ++p)
        if (!is_valid_ether_addr(after.rows[p].data()))
            missing.push_back(p);
    return missing;
}
