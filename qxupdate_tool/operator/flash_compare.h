#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// What a comparison of a planned write with the flash found.
enum class flash_match {
    same,       // every byte the write covers already holds what it would write
    different,  // at least one byte differs
    unreadable, // some of the covered bytes cannot be read back, so the write cannot be skipped
};

struct flash_comparison {
    flash_match match = flash_match::unreadable;
    std::string unreadable_range; // "0x411e0-0x49fff" when match is unreadable
    size_t bytes_differing = 0;   // how many covered bytes differ, when every one was read
};

// --if-changed: compares the bytes a write of `partion` would put into flash with what the flash
// holds over the same range. A firmware image is written from flash address 0 and may reach past
// what a PART_FW read returns; the rest is then read through the partitions that lie there (the
// user configuration record, the PXE area). Bytes that no read returns make the write
// unreadable: it cannot be shown to be unneeded.
flash_comparison compare_with_flash(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data,
                                    size_t len);
