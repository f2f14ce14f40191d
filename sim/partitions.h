#pragma once

// Where a partition identifier lands in a card's flash: the driver knows the layout of the chip,
// the tool only names the partition. The numbers are the simulator's own, written from the
// documented image layouts of both chip groups rather than taken from the tool, so that a wrong
// offset on either side shows up as a mismatch between the two.

#include <cstdint>
#include <optional>

#include "description.h"

namespace ostnet_sim {

// Partition identifiers as a request's arg0 carries them (VERSION_INFO is in wire.h).
inline constexpr int32_t PART_FW = 1;
inline constexpr int32_t PART_CFG = 2;
inline constexpr int32_t PART_MAC_ADDR = 3;
inline constexpr int32_t PART_PCSPHY = 4;
inline constexpr int32_t PART_IPXE = 5;

// The user configuration record fills the first 480 bytes of its 4 KiB area.
inline constexpr uint32_t UCFG_RECORD_BYTES = 480;

// One chip group's flash, areas in address order without gaps.
struct chip_map {
    uint32_t cfg_off;     // configuration partition, 4 KiB, right after the firmware code
    uint32_t ucfg_off;    // user configuration area, 4 KiB
    uint32_t pcsphy_off;  // PCS/PHY area; 0 on a chip without one
    uint32_t pcsphy_size; // (the QX3 keeps trim information in its place)
    uint32_t pxe_off;     // PXE option ROM, up to the end of the layout
    uint32_t pxe_size;
    uint32_t flash_size; // the whole layout: the smallest flash the chip group comes with
};

inline constexpr uint32_t CFG_AREA_BYTES = 0x1000;

inline constexpr chip_map QX7_MAP = {0x40000, 0x41000, 0x42000, 0x8000, 0x4a000, 0x80000, 0xCA000};
inline constexpr chip_map QX3_MAP = {0x1d000, 0x1e000, 0, 0, 0x20000, 0x60000, 0x80000};

static_assert(QX7_MAP.cfg_off + CFG_AREA_BYTES == QX7_MAP.ucfg_off);
static_assert(QX7_MAP.ucfg_off + 0x1000 == QX7_MAP.pcsphy_off);
static_assert(QX7_MAP.pcsphy_off + QX7_MAP.pcsphy_size == QX7_MAP.pxe_off);
static_assert(QX7_MAP.pxe_off + QX7_MAP.pxe_size == QX7_MAP.flash_size);
static_assert(QX3_MAP.cfg_off + CFG_AREA_BYTES == QX3_MAP.ucfg_off);
static_assert(QX3_MAP.ucfg_off + 0x1000 + 0x1000 == QX3_MAP.pxe_off); // trim information between
static_assert(QX3_MAP.pxe_off + QX3_MAP.pxe_size == QX3_MAP.flash_size);

const chip_map& map_of(chip_layout layout);

struct partition_area {
    uint32_t offset;    // flash address of the partition
    uint32_t read_len;  // bytes a read returns (before the reply size cuts it)
    uint32_t write_max; // largest write the partition takes
};

// None for identifiers without a flash area (VERSION_INFO, unnamed ones, PCSPHY on QX3).
std::optional<partition_area> area_for(chip_layout layout, int32_t partition, uint32_t flash_size);

} // namespace ostnet_sim
