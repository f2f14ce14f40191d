#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery.h"

// A card's flash as one image: every partition the driver returns at its offset, erased bytes
// (0xFF) elsewhere, and the ranges no read returned ("0x411e0-0x41fff").
struct dumped_image {
    std::vector<uint8_t> bytes;
    std::vector<std::string> unread;
};

dumped_image dump_card_image(eth_dev* port);
