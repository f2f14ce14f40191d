#pragma once

// Where a partition identifier lands in a card's flash: the driver knows the layout of the chip,
// the tool only names the partition.

#include <cstdint>
#include <optional>

#include "description.h"

namespace ostnet_sim {

struct partition_area {
    uint32_t offset;    // flash address of the partition
    uint32_t read_len;  // bytes a read returns (before the reply size cuts it)
    uint32_t write_max; // largest write the partition takes
};

// None for identifiers without a flash area (VERSION_INFO, unnamed ones, PCSPHY on QX3).
std::optional<partition_area> area_for(chip_layout layout, int32_t partition, uint32_t flash_size);

} // namespace ostnet_sim
