#pragma once

#include <string>
#include <vector>

#include "discovery/discovery.h"

// One check of --integrity: what was looked at, what it was found to be, and whether that is
// sound.
struct integrity_check {
    std::string check;  // crc_trailer, config_checksum, user_record, version_record, chip_group
    std::string result; // valid, wrong, absent, erased, damaged, unreadable, match, mismatch, none
    bool passed = false;
    std::string detail;
};

// Reads the port's firmware, configuration, user configuration and version partitions and
// checks each: the CRC trailer, the configuration record's checksum, the user record's magic,
// the version record and the chip-group word against the port's chip.
std::vector<integrity_check> check_integrity(eth_dev* port);
