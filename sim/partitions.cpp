#include "partitions.h"

#include "layout/cfg.h"
#include "layout/flash_layout.h"

namespace ostnet_sim {

std::optional<partition_area> area_for(chip_layout layout, int32_t partition, uint32_t flash_size) {
    const bool qx3 = layout == chip_layout::qx3;
    const flash_layout& l = qx3 ? QX3_LAYOUT : QX7_LAYOUT;
    const uint32_t cfg_max = qx3 ? QX3_CFG_MAX_SZ : CFG_MAX_SZ;
    switch (partition) {
    case PART_FW:
        // A read returns what a firmware file of the default size covers: code plus the
        // configuration partition. Writes program from address 0 and may cover the whole chip.
        return partition_area{0, l.default_len, flash_size};
    case PART_CFG:
        return partition_area{l.cfg_off, 4096, cfg_max};
    case PART_MAC_ADDR:
        return partition_area{l.ucfg_off, sizeof(ucfg_mac_sn), sizeof(ucfg_mac_sn)};
    case PCSPHY:
        if (qx3)
            return std::nullopt; // the QX3 has trim information where the QX7 has PCS/PHY
        return partition_area{PCSPHY_PARTION, 4096, PCSPHY_MAX_SZ};
    case IPXE:
        return partition_area{l.pxe_off, l.pxe_max, l.pxe_max};
    default:
        return std::nullopt;
    }
}

} // namespace ostnet_sim
