#pragma once

// What each card of a run now holds, for the line that closes a failed run: a station acts on
// it (a card left partly written is reflashed, one left untouched is simply retried). The
// write requests sent to a card are recorded here as they go out; the device loop names the
// cards of the run and the pass that failed.

#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

struct card_state {
    std::string card;                 // the card id (PCI address of its first function)
    std::string port;                 // "eth1 port0", the port of its pass
    std::vector<std::string> written; // partitions whose write requests succeeded, in order
    std::vector<std::string> failed;  // partitions whose write requests failed
    bool pass_failed = false;
    // "nothing written", "written" or "partly written"
    std::string summary() const;
};

// The cards the run is to work on, in order: every card is listed, also one never reached.
void note_run_card(const eth_dev* port, const std::string& port_text);
// A write request to a card's flash (not a dry run's plan, not an image file) and its result.
void note_card_write(const eth_dev* port, FLASH_PART part, bool ok);
// The pass of this port ended the run with a failure.
void note_card_pass_failed(const eth_dev* port);

const std::vector<card_state>& run_cards();
// "0000:01:00.0 (eth1 port0) partly written (PART_FW written, PART_MAC_ADDR failed);
// 0000:02:00.0 (eth5 port0) nothing written"
std::string card_states_line();
void forget_run_cards();
