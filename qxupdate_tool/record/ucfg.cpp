// Life cycle of the user configuration record: load from flash (defaults when the flash holds
// no valid record), verified save, and erase.
#include "record/ucfg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "flash/image_file.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "base/settings.h"

namespace {

constexpr int UCFG_SZ = sizeof(ucfg_mac_sn);
constexpr int SAVE_ATTEMPTS = 3;
// The load buffer is the size of the record's whole flash area, larger than any reply for it.
constexpr int UCFG_AREA_SZ = 4096;

bool save_attempt(eth_dev* net_dev, ucfg_mac_sn* ucfg, save_outcome& outcome) {
    ++outcome.attempts;
    outcome.write_failed = outcome.read_failed = false;
    outcome.first_difference = -1;
    outcome.held_known = false;
    uint8_t bytes[UCFG_SZ];
    std::memcpy(bytes, ucfg, UCFG_SZ);
    if (write_flash_partion(net_dev, PART_MAC_ADDR, bytes, UCFG_SZ) != 0) {
        outcome.write_failed = true;
        return false;
    }
    ucfg_mac_sn stored;
    std::memset(&stored, 0, sizeof(stored));
    ucfg_mac_sn as_stored;
    if (load_mac_sn_as_stored(net_dev, &stored, &as_stored) != 0) {
        outcome.read_failed = true;
        return false;
    }
    outcome.held = as_stored;
    outcome.held_known = true;
    // Compared as stored: a record whose magic was lost would load as defaults and hide where
    // the flash differs.
    const auto* want = reinterpret_cast<const uint8_t*>(ucfg);
    const auto* got = reinterpret_cast<const uint8_t*>(&as_stored);
    for (int i = 0; i < UCFG_SZ; ++i) {
        if (want[i] != got[i]) {
            outcome.first_difference = i;
            return false;
        }
    }
    return std::memcmp(&stored, ucfg, UCFG_SZ) == 0;
}

} // namespace

int ucfg_mac_sn_dirty = 0;

void reset_record_state() {
    ucfg_mac_sn_dirty = 0;
}

// The MAC table is kept: on erased flash it reads all ones, and the operator sets it apart.
int ucfg_mac_sn_reset(ucfg_mac_sn* ucfg) {
    if (trace2())
        std::printf("ucfg_mac_sn_reset\n");
    std::memset(ucfg->sn, 0, sizeof(ucfg->sn));
    ucfg->magic = MAC_SN_MAGIC;
    ucfg->si_valid_flags = 0;
    std::memset(ucfg->si, 0xff, sizeof(ucfg->si));
    std::memset(ucfg->fun_valid, 0, sizeof(ucfg->fun_valid));
    std::memset(ucfg->fun_flags, 0, sizeof(ucfg->fun_flags));
    std::memset(ucfg->pn, 0, sizeof(ucfg->pn));
    ucfg->pcfg.v = 0;
    std::memset(&ucfg->led_bitmap, 0, sizeof(ucfg->led_bitmap));
    std::memset(ucfg->pName, 0, sizeof(ucfg->pName));
    std::memset(ucfg->lldp_admStatus, 0xff, sizeof(ucfg->lldp_admStatus));
    std::memset(ucfg->lldp_txIntval, 0xff, sizeof(ucfg->lldp_txIntval));
    std::memset(ucfg->wol_info, 0xff, sizeof(ucfg->wol_info));
    std::memset(ucfg->pack_id, 0xff, sizeof(ucfg->pack_id));
    std::memset(ucfg->force_status, 0xff, sizeof(ucfg->force_status));
    std::memset(ucfg->resv, 0xff, sizeof(ucfg->resv));
    return 0;
}

int load_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg) {
    return load_mac_sn_as_stored(net_dev, ucfg, nullptr);
}

int load_mac_sn_as_stored(eth_dev* net_dev, ucfg_mac_sn* ucfg, ucfg_mac_sn* as_stored) {
    if (net_dev == nullptr || ucfg == nullptr)
        return -1;
    std::vector<uint8_t> area(UCFG_AREA_SZ, 0);
    const int got = read_flash_partion(net_dev, PART_MAC_ADDR, nullptr, area.data());
    if (got < 0) {
        std::fputs("io eeprom error!", stdout);
        return got;
    }
    // An adapter's record area always reads whole, erased or not. Less than that is no record:
    // taking it for one would save defaults or zeros over the card's MACs and settings. An image
    // file too short to hold the area does load as defaults.
    if (got < UCFG_SZ && !is_image_file_port(net_dev)) {
        std::fputs("io eeprom error!", stdout);
        return -5;
    }
    std::memcpy(ucfg, area.data(), UCFG_SZ);
    if (as_stored != nullptr)
        *as_stored = *ucfg;
    if (ucfg->magic != MAC_SN_MAGIC)
        ucfg_mac_sn_reset(ucfg);
    return 0;
}

// Each attempt writes, reads back through load_mac_sn and compares every byte; a record saved
// without the magic reads back as defaults and never verifies.
int save_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg) {
    save_outcome outcome;
    return save_mac_sn_reporting(net_dev, ucfg, outcome);
}

int save_mac_sn_reporting(eth_dev* net_dev, ucfg_mac_sn* ucfg, save_outcome& outcome) {
    if (net_dev == nullptr || ucfg == nullptr)
        return -1;
    for (int attempt = 0; attempt < SAVE_ATTEMPTS; ++attempt)
        if (save_attempt(net_dev, ucfg, outcome))
            return 0;
    return -1;
}

record_condition condition_of(const ucfg_mac_sn& as_stored) {
    if (as_stored.magic == MAC_SN_MAGIC)
        return record_condition::valid;
    const auto* p = reinterpret_cast<const uint8_t*>(&as_stored);
    for (size_t i = 0; i < sizeof as_stored; ++i)
        if (p[i] != 0xff)
            return record_condition::invalid;
    return record_condition::erased;
}

// Erases everything, magic included, so the next load yields defaults with all-ones MACs.
int reset_ucfg_mac_sn(eth_dev* net_dev) {
    uint8_t erased[UCFG_SZ];
    std::memset(erased, 0xff, sizeof(erased));
    std::printf("reset_ucfg_mac_sn\n");
    return write_flash_partion(net_dev, PART_MAC_ADDR, erased, UCFG_SZ) < 0 ? -1 : 0;
}
