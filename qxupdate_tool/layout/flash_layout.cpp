// The partition facts of both layouts, written once: every module that needs an offset, a read
// length or a write limit asks here.
#include "layout/flash_layout.h"

#include "discovery/discovery.h"
#include "layout/cfg.h"

namespace {

struct area_row {
    FLASH_PART partion;
    partion_area area;
};

constexpr uint32_t UCFG_RECORD_SZ = sizeof(ucfg_mac_sn);

// A read delivers what the driver returns for the partition, so an image file answers as the card
// holding that flash does: the firmware partition is the code with the configuration partition
// behind it (a default-size firmware file), the record partition one record of its 4 KiB area,
// the PCS/PHY area its first 4 KiB page. A firmware write starts at address 0 and may run to the
// end of the PXE area: a full image.
constexpr uint32_t PCSPHY_READ_SZ = 0x1000;

constexpr area_row QX7_AREAS[] = {
    {PART_FW, {FW_PARTION, FW_BIN_DEFAULT_IMG_BIN_SZ, FW_BIN_MAX_SZ}},
    {PART_CFG, {CFG_PARTION, CFG_MAX_SZ, CFG_MAX_SZ}},
    {PART_MAC_ADDR, {UCFG_MAC_SN_PARTION, UCFG_RECORD_SZ, UCFG_RECORD_SZ}},
    {PCSPHY, {PCSPHY_PARTION, PCSPHY_READ_SZ, PCSPHY_MAX_SZ}},
    {IPXE, {PXE_PART_PARTION, PXE_MAX_SZ, PXE_MAX_SZ}},
};

// A QX3 flash has no PCS/PHY area; its trim information is not a partition of its own.
constexpr area_row QX3_AREAS[] = {
    {PART_FW, {QX3_FW_PARTION, QX3_FW_BIN_DEFAULT_IMG_BIN_SZ, QX3_FW_BIN_MAX_SZ}},
    {PART_CFG, {QX3_CFG_PARTION, QX3_CFG_MAX_SZ, QX3_CFG_MAX_SZ}},
    {PART_MAC_ADDR, {QX3_UCFG_MAC_SN_PARTION, UCFG_RECORD_SZ, UCFG_RECORD_SZ}},
    {IPXE, {QX3_PXE_PART_PARTION, QX3_PXE_MAX_SZ, QX3_PXE_MAX_SZ}},
};

struct request_row {
    FLASH_PART partion;
    int bytes;
};

// The record partition asks for the record only, not its whole 4 KiB area; the firmware
// partition asks for code plus configuration partition, the size of a default firmware file.
constexpr request_row REQUEST_SIZES[] = {
    {PART_FW, static_cast<int>(FW_BIN_DEFAULT_IMG_BIN_SZ)},
    {PART_CFG, static_cast<int>(CFG_MAX_SZ)},
    {PART_MAC_ADDR, static_cast<int>(UCFG_RECORD_SZ)},
    {IPXE, static_cast<int>(PXE_MAX_SZ)},
    {VERSION_INFO, 32},
};
constexpr int DEFAULT_REQUEST_SIZE = 4096;

template <size_t N>
std::optional<partion_area> find_area(const area_row (&rows)[N], FLASH_PART partion) {
    for (const area_row& row : rows)
        if (row.partion == partion)
            return row.area;
    return std::nullopt;
}

} // namespace

const flash_layout& layout_for_chip_group(uint32_t chip_group) {
    return chip_group == QX3_CHIP_GROUP ? QX3_LAYOUT : QX7_LAYOUT;
}

const flash_layout& port_layout(const eth_dev* net_dev) {
    return net_dev->ddevice == QX3_1_PORT_DEV ? QX3_LAYOUT : QX7_LAYOUT;
}

std::optional<partion_area> area_of(const flash_layout& layout, FLASH_PART partion) {
    return &layout == &QX3_LAYOUT ? find_area(QX3_AREAS, partion) : find_area(QX7_AREAS, partion);
}

int partion_max_sz(FLASH_PART partion) {
    for (const request_row& row : REQUEST_SIZES)
        if (row.partion == partion)
            return row.bytes;
    return DEFAULT_REQUEST_SIZE;
}

card_own_area card_area_of(const flash_layout& layout) {
    if (&layout == &QX3_LAYOUT)
        return {QX3_TRIM_INFO_OFF, QX3_TRIM_INFO_SZ, "trim information area"};
    return {PCSPHY_PARTION, PCSPHY_MAX_SZ, "PCS/PHY area"};
}
