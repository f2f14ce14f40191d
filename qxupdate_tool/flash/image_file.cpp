// Image-file mode: the areas of a flash image held in memory stand in for an adapter's flash.
// Reads are served from the image; writes never reach it (see write_flash_partion).
#include <cstdio>
#include <cstring>

#include "layout/cfg.h"
#include "base/exit.h"
#include "flash/image_file.h"
#include "layout/flash_layout.h"
#include "flash/maintain.h"

namespace {

struct image_area {
    FLASH_PART partion;
    uint32_t offset;
    uint32_t bytes;
};

// The user configuration area is 4 KiB in an image but holds one 480-byte record, and the
// firmware area is delivered without the configuration partition behind it.
constexpr image_area QX7_AREAS[] = {
    {PART_FW, FW_PARTION, FW_MAX_SZ},
    {PART_CFG, CFG_PARTION, CFG_MAX_SZ},
    {PART_MAC_ADDR, UCFG_MAC_SN_PARTION, sizeof(ucfg_mac_sn)},
    {PCSPHY, PCSPHY_PARTION, PCSPHY_MAX_SZ},
    {IPXE, PXE_PART_PARTION, PXE_MAX_SZ},
};

// A QX3 image has no PCS/PHY area; its trim information is not a partition of its own.
constexpr image_area QX3_AREAS[] = {
    {PART_FW, QX3_FW_PARTION, QX3_FW_MAX_SZ},
    {PART_CFG, QX3_CFG_PARTION, QX3_CFG_MAX_SZ},
    {PART_MAC_ADDR, QX3_UCFG_MAC_SN_PARTION, sizeof(ucfg_mac_sn)},
    {IPXE, QX3_PXE_PART_PARTION, QX3_PXE_MAX_SZ},
};

// Start-up gives the pseudo-port the device id of the image's chip group, so a QX3 image is
// read at QX3 offsets and every other image at the default ones.
bool image_is_qx3() {
    return fake_net_dev != nullptr && fake_net_dev->ddevice == QX3_1_PORT_DEV;
}

template <size_t N>
const image_area* find_area(const image_area (&areas)[N], FLASH_PART partion) {
    for (const image_area& area : areas)
        if (area.partion == partion)
            return &area;
    return nullptr;
}

} // namespace

eth_dev* fake_net_dev = nullptr;
std::vector<uint8_t> in_file_eeprom;
int in_file_eeprom_len = 0;

void reset_image_file() {
    fake_net_dev = nullptr;
    in_file_eeprom.clear();
    in_file_eeprom_len = 0;
}

bool is_image_file_port(const eth_dev* eth_dev) {
    return fake_net_dev != nullptr && eth_dev == fake_net_dev;
}

int read_fake_file_eeprom_partion(eth_dev*, FLASH_PART partion, const char*, uint8_t* out_buf) {
    const image_area* area =
        image_is_qx3() ? find_area(QX3_AREAS, partion) : find_area(QX7_AREAS, partion);
    if (area == nullptr) {
        std::printf("invalid partion: %d \n", static_cast<int>(partion));
        end_process(255);
    }

    // The buffer is the authority on what can be copied; the recorded length should match it.
    const uint64_t end = static_cast<uint64_t>(area->offset) + area->bytes;
    const uint64_t held = in_file_eeprom_len < 0 ? 0 : static_cast<uint64_t>(in_file_eeprom_len);
    if (end > held || end > in_file_eeprom.size()) {
        std::printf("above eeprom size: part:%d in-size:%d\n", static_cast<int>(partion),
                    in_file_eeprom_len);
        return 0;
    }

    if (out_buf != nullptr)
        std::memcpy(out_buf, in_file_eeprom.data() + area->offset, area->bytes);
    return static_cast<int>(area->bytes);
}
