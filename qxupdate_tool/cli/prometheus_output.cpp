#include "cli/prometheus_output.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/stdout_capture.h"
#include "discovery/discovery.h"
#include "operator/port_inventory.h"
#include "operator/prometheus_text.h"

namespace {

// The messages of discovery and of the flash channel say why a read failed, but on standard
// output they would end up in the collector's file.
void forward_to_stderr(const std::string& text) {
    if (text.empty())
        return;
    std::fputs(text.c_str(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
}

eth_dev* port_named(const std::string& name) {
    for (eth_dev& port : all_ports())
        if (name == port.name)
            return &port;
    return nullptr;
}

// One card's reads. A failure deep in the flash channel ends the process from there; here it
// only loses that card, so the other cards' series stay fresh.
bool read_card(card_inventory& card) {
    eth_dev* first = port_named(card.ports.front().interface);
    stdout_capture held;
    bool read = false;
    try {
        read = first != nullptr && read_card_inventory(card, *first);
    } catch (const process_exit&) {
        read = false;
    }
    forward_to_stderr(held.release());
    if (!read)
        std::fprintf(stderr, "--prometheus: reading the flash of %s (card %s) failed, its series "
                             "are left out\n",
                     card.ports.front().interface.c_str(), card.card.c_str());
    return read;
}

} // namespace

void run_prometheus_inventory() {
    std::vector<card_inventory> cards;
    {
        stdout_capture held;
        list_all_ostrel_devices();
        forward_to_stderr(held.release());
    }
    const bool driver_loaded = ostnet_driver_loaded();
    if (driver_loaded)
        cards = discovered_cards();
    bool every_card_read = true;
    for (card_inventory& card : cards)
        every_card_read = read_card(card) && every_card_read;
    check_macs(cards);
    // Built whole before the first byte goes out, so a reader never sees half of it. What could
    // be read is printed all the same: a document held back for one card would freeze every
    // other card's series with it.
    const std::string document = prometheus_text(cards, driver_loaded);
    std::fwrite(document.data(), 1, document.size(), stdout);
    end_process(every_card_read ? 0 : 255);
}
