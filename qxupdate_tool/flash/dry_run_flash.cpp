// Planned writes of a dry run, laid over the reads of the same pass.
#include "flash/dry_run_flash.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "layout/cfg.h"
#include "layout/port_layout.h"

namespace {

dry_run_flash* active = nullptr;

// Where a partition's data starts in the port's flash. The firmware partition is written and
// read from address 0; the others lie where the port's layout puts them. The version record
// has no place in flash and is never overlaid.
std::optional<uint32_t> partion_offset(const eth_dev* net_dev, FLASH_PART partion) {
    const flash_layout& layout = port_layout(net_dev);
    switch (partion) {
    case PART_FW:
        return 0u;
    case PART_CFG:
        return layout.cfg_off;
    case PART_MAC_ADDR:
        return layout.ucfg_off;
    case PCSPHY:
        if (&layout == &QX3_LAYOUT)
            return std::nullopt;
        return PCSPHY_PARTION;
    case IPXE:
        return layout.pxe_off;
    default:
        return std::nullopt;
    }
}

} // namespace

dry_run_flash::dry_run_flash(const eth_dev* net_dev) : net_dev_(net_dev) {
    active = this;
}

dry_run_flash::~dry_run_flash() {
    if (active == this)
        active = nullptr;
}

void dry_run_flash::planned_write(FLASH_PART partion, const uint8_t* data, size_t len) {
    const auto offset = partion_offset(net_dev_, partion);
    if (offset)
        writes_.push_back({*offset, std::vector<uint8_t>(data, data + len)});
}

// Later writes are laid over earlier ones, as the flash would take them.
void dry_run_flash::apply(uint32_t offset, uint8_t* data, size_t len) const {
    const uint64_t start = offset, end = start + len;
    for (const range& w : writes_) {
        const uint64_t w_start = w.offset, w_end = w_start + w.bytes.size();
        const uint64_t from = w_start > start ? w_start : start;
        const uint64_t to = w_end < end ? w_end : end;
        if (from < to)
            std::memcpy(data + (from - start), w.bytes.data() + (from - w_start), to - from);
    }
}

std::vector<uint8_t> dry_run_flash::record_after() const {
    std::vector<uint8_t> record = record_before_;
    if (!record.empty())
        apply(*partion_offset(net_dev_, PART_MAC_ADDR), record.data(), record.size());
    return record;
}

void dry_run_flash::overlay(const eth_dev* net_dev, FLASH_PART partion, uint8_t* data, int len) {
    if (active == nullptr || active->net_dev_ != net_dev || len <= 0)
        return;
    const auto offset = partion_offset(net_dev, partion);
    if (!offset)
        return;
    if (partion == PART_MAC_ADDR && active->record_before_.empty()) {
        // A short reply leaves zeros behind its data, as the load sees it.
        active->record_before_.assign(sizeof(ucfg_mac_sn), 0);
        std::memcpy(active->record_before_.data(), data,
                    std::min(static_cast<size_t>(len), sizeof(ucfg_mac_sn)));
    }
    active->apply(*offset, data, static_cast<size_t>(len));
}
