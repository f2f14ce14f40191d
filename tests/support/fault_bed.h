#pragma once

// Shared pieces of the end-to-end tests that run the tool against a misbehaving or busy
// simulated card: one two-port QX7 card with a known flash, and the request log in a compact
// form that a test can compare as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_testbed.h"

namespace qxtest {

// Card 0: device 0x8308, function 0000:01:00.0 with eth1 (port 0) and eth2 (port 1), version
// record 1.4.2.0 / 2.1.0.
void add_card(simulator& sim, const std::vector<uint8_t>& flash);

// Starts sim with card 0 holding start_flash(). When the simulator cannot run on this machine
// nothing is started and the reason comes back, for the caller to skip the test with.
std::optional<std::string> start_one_card(std::optional<simulator>& sim);

// The record the card starts with: two MACs, serial number, part number and product name.
ucfg_mac_sn start_record();

// A full QX7 flash: firmware code and configuration partition, the start record at 0x41000,
// everything else erased.
std::vector<uint8_t> start_flash();

void put_bytes(std::vector<uint8_t>& image, size_t offset, const std::vector<uint8_t>& bytes);

// The request log as one token per request, separated by blanks: R or W, the partition, and a
// mark for anything but a request carried out: "~" ignored, "!" failed with EIO, "?<outcome>"
// otherwise. "R3 W3! W3 R3" is a read of partition 3, a failed write, a write and a read.
std::string request_tokens(const std::vector<std::string>& log_lines);

// Replaces every "@DIR@" with dir.
std::string in_dir(std::string text, const std::string& dir);

} // namespace qxtest
