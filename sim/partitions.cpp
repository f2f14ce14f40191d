#include "partitions.h"

namespace ostnet_sim {

const chip_map& map_of(chip_layout layout) {
    return layout == chip_layout::qx3 ? QX3_MAP : QX7_MAP;
}

std::optional<partition_area> area_for(chip_layout layout, int32_t partition, uint32_t flash_size) {
    const chip_map& m = map_of(layout);
    switch (partition) {
    case PART_FW:
        // A read returns what a firmware file of the default size covers: code plus the
        // configuration partition. Writes program from address 0 and may cover the whole chip.
        return partition_area{0, m.cfg_off + CFG_AREA_BYTES, flash_size};
    case PART_CFG:
        return partition_area{m.cfg_off, CFG_AREA_BYTES, CFG_AREA_BYTES};
    case PART_MAC_ADDR:
        return partition_area{m.ucfg_off, UCFG_RECORD_BYTES, UCFG_RECORD_BYTES};
    case PART_PCSPHY:
        if (m.pcsphy_size == 0)
            return std::nullopt;
        // A read takes one 4 KiB page, as the tool's request size for this area asks.
        return partition_area{m.pcsphy_off, 0x1000, m.pcsphy_size};
    case PART_IPXE:
        return partition_area{m.pxe_off, m.pxe_size, m.pxe_size};
    default:
        return std::nullopt;
    }
}

} // namespace ostnet_sim
