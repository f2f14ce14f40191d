#pragma once

#include <cstdint>
#include <optional>

#include "discovery/discovery.h"

// Partition identifiers of the maintain channel. Values 6 to 9 are unnamed but accepted and
// passed to the driver unchanged, so the enumeration carries any int.
enum FLASH_PART : int32_t {
    PART_FW = 1,
    PART_CFG = 2,
    PART_MAC_ADDR = 3,
    PCSPHY = 4,
    IPXE = 5,
    VERSION_INFO = 10,
    PART_MAX = 11,
};

// Image layout of the QX7 chip group (and of every chip group other than QX3).
inline constexpr uint32_t FW_PARTION = 0x0;
inline constexpr uint32_t FW_MAX_SZ = 0x40000;
inline constexpr uint32_t CFG_PARTION = 0x40000;
inline constexpr uint32_t CFG_MAX_SZ = 0x1000;
inline constexpr uint32_t UCFG_MAC_SN_PARTION = 0x41000;
inline constexpr uint32_t UCFG_MAX_SZ = 0x1000;
inline constexpr uint32_t PCSPHY_PARTION = 0x42000;
inline constexpr uint32_t PCSPHY_MAX_SZ = 0x8000;
inline constexpr uint32_t PXE_PART_PARTION = 0x4a000;
inline constexpr uint32_t PXE_MAX_SZ = 0x80000;
inline constexpr uint32_t FW_BIN_DEFAULT_IMG_BIN_SZ = FW_MAX_SZ + CFG_MAX_SZ;
inline constexpr uint32_t FW_BIN_MAX_SZ =
    FW_BIN_DEFAULT_IMG_BIN_SZ + UCFG_MAX_SZ + PCSPHY_MAX_SZ + PXE_MAX_SZ;

// Image layout of the QX3 chip group.
inline constexpr uint32_t QX3_FW_PARTION = 0x0;
inline constexpr uint32_t QX3_FW_MAX_SZ = 0x1D000;
inline constexpr uint32_t QX3_CFG_PARTION = 0x1d000;
inline constexpr uint32_t QX3_CFG_MAX_SZ = 0x1000;
inline constexpr uint32_t QX3_UCFG_MAC_SN_PARTION = 0x1e000;
inline constexpr uint32_t QX3_UCFG_MAX_SZ = 0x1000;
inline constexpr uint32_t QX3_TRIM_INFO_OFF = 0x1f000;
inline constexpr uint32_t QX3_TRIM_INFO_SZ = 0x1000;
inline constexpr uint32_t QX3_PXE_PART_PARTION = 0x20000;
inline constexpr uint32_t QX3_PXE_MAX_SZ = 0x60000;
inline constexpr uint32_t QX3_FW_BIN_DEFAULT_IMG_BIN_SZ = QX3_FW_MAX_SZ + QX3_CFG_MAX_SZ;
inline constexpr uint32_t QX3_FW_BIN_MAX_SZ =
    QX3_FW_BIN_DEFAULT_IMG_BIN_SZ + QX3_UCFG_MAX_SZ + QX3_TRIM_INFO_SZ + QX3_PXE_MAX_SZ;

static_assert(FW_BIN_DEFAULT_IMG_BIN_SZ == 0x41000);
static_assert(FW_BIN_MAX_SZ == 0xCA000);
static_assert(QX3_FW_BIN_DEFAULT_IMG_BIN_SZ == 0x1E000);
static_assert(QX3_FW_BIN_MAX_SZ == 0x80000);
static_assert(PXE_PART_PARTION + PXE_MAX_SZ == FW_BIN_MAX_SZ);
static_assert(QX3_PXE_PART_PARTION + QX3_PXE_MAX_SZ == QX3_FW_BIN_MAX_SZ);

// The offsets of one layout, chosen by chip group, with the chip it belongs to: callers of the
// tool (the JSON account) learn a card's chip and sizes from here, never from a table of their
// own.
struct flash_layout {
    uint32_t cfg_off;
    uint32_t ucfg_off;
    uint32_t pxe_off;
    uint32_t pxe_max;
    uint32_t default_len; // firmware code plus configuration partition
    uint32_t full_len;    // up to the end of the PXE area
    const char* chip;     // "QX7" or "QX3"
    uint32_t chip_group;  // the word a firmware image for this chip carries
};

inline constexpr flash_layout QX7_LAYOUT = {CFG_PARTION,
                                            UCFG_MAC_SN_PARTION,
                                            PXE_PART_PARTION,
                                            PXE_MAX_SZ,
                                            FW_BIN_DEFAULT_IMG_BIN_SZ,
                                            FW_BIN_MAX_SZ,
                                            "QX7",
                                            QX7_CHIP_GROUP};
inline constexpr flash_layout QX3_LAYOUT = {QX3_CFG_PARTION,
                                            QX3_UCFG_MAC_SN_PARTION,
                                            QX3_PXE_PART_PARTION,
                                            QX3_PXE_MAX_SZ,
                                            QX3_FW_BIN_DEFAULT_IMG_BIN_SZ,
                                            QX3_FW_BIN_MAX_SZ,
                                            "QX3",
                                            QX3_CHIP_GROUP};

// The QX3 word selects the QX3 layout; every other word (0 included) the QX7 layout.
const flash_layout& layout_for_chip_group(uint32_t chip_group);

// The image layout of the port's own chip: the QX3 card has a layout of its own, every other
// card the default one.
const flash_layout& port_layout(const eth_dev* net_dev);

// Where a partition lies in a layout, and how many of its bytes a read or a write moves.
struct partion_area {
    uint32_t offset;      // its first byte in flash, and in an image file
    uint32_t read_len;    // the bytes an image file delivers for it
    uint32_t write_limit; // the most bytes a write to it may carry
};

// The area of a partition in the layout; nothing for a partition that has no area there (the
// version record, the PCS/PHY area of a QX3 card, the unnamed identifiers).
std::optional<partion_area> area_of(const flash_layout& layout, FLASH_PART partion);

// The area between the user configuration area and the PXE area holds data of the card itself:
// the PCS/PHY calibration of a QX7, the trim information of a QX3. No partition read gives it
// back whole, so a firmware image that reaches it replaces what cannot be put back.
struct card_own_area {
    uint32_t offset;
    uint32_t len;
    const char* name;
};
card_own_area card_area_of(const flash_layout& layout);

// Largest number of data bytes a read of the partition expects back from the driver; the same
// for both layouts.
int partion_max_sz(FLASH_PART partion);
