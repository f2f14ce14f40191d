#include "layout/flash_layout.h"

#include "layout/cfg.h"
#include "discovery/discovery.h"

const flash_layout& layout_for_chip_group(uint32_t chip_group) {
    return chip_group == QX3_CHIP_GROUP ? QX3_LAYOUT : QX7_LAYOUT;
}

// The record partition asks for the record only, not its whole 4 KiB area; the firmware
// partition asks for code plus configuration partition, the size of a default firmware file.
int partion_max_sz(FLASH_PART partion) {
    switch (partion) {
    case PART_FW:
        return FW_BIN_DEFAULT_IMG_BIN_SZ;
    case PART_CFG:
        return CFG_MAX_SZ;
    case PART_MAC_ADDR:
        return sizeof(ucfg_mac_sn);
    case IPXE:
        return PXE_MAX_SZ;
    case VERSION_INFO:
        return 32;
    default:
        return 4096;
    }
}
