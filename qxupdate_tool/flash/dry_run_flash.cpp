// Planned writes of a dry run, laid over the reads of the same pass.
#include "flash/dry_run_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "flash/maintain.h"
#include "layout/cfg.h"

namespace {

// Where a partition's data starts in the port's flash. The firmware partition is written and
// read from address 0; the others lie where the port's layout puts them. The version record
// has no place in flash and is never overlaid.
std::optional<uint32_t> partion_offset(const eth_dev* net_dev, FLASH_PART partion) {
    const auto area = area_of(port_layout(net_dev), partion);
    if (!area)
        return std::nullopt;
    return area->offset;
}

// Room for any reply of the partition: a driver sends at most the request size, an image file
// the area's whole read length, which for the PCS/PHY area is the larger.
size_t reply_room(const eth_dev* port, FLASH_PART partion) {
    size_t room = static_cast<size_t>(partion_max_sz(partion));
    if (const auto area = area_of(port_layout(port), partion))
        room = std::max<size_t>(room, area->read_len);
    return room;
}

} // namespace

dry_run_flash::dry_run_flash(const eth_dev* net_dev, flash_backend& inner)
    : net_dev_(net_dev), inner_(inner) {}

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

void dry_run_flash::overlay(const eth_dev* port, FLASH_PART partion, uint8_t* data, int len) {
    if (port != net_dev_ || len <= 0)
        return;
    const auto offset = partion_offset(port, partion);
    if (!offset)
        return;
    if (partion == PART_MAC_ADDR && record_before_.empty()) {
        // A short reply leaves zeros behind its data, as the load sees it.
        record_before_.assign(sizeof(ucfg_mac_sn), 0);
        std::memcpy(record_before_.data(), data,
                    std::min(static_cast<size_t>(len), sizeof(ucfg_mac_sn)));
    }
    apply(*offset, data, static_cast<size_t>(len));
}

int dry_run_flash::read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
                        uint8_t* out_buf) {
    std::vector<uint8_t> data(reply_room(port, partion));
    const int got = inner_.read(port, partion, nullptr, data.data());
    if (got <= 0)
        return got;
    overlay(port, partion, data.data(), got);
    return deliver_reply(data.data(), got, out_bin_fname, out_buf);
}

// A dry run plans its writes instead of making them; should one slip through all the same, it
// stops here, before the maintain file is even opened.
int dry_run_flash::write(eth_dev*, FLASH_PART partion, const uint8_t*, int) {
    std::printf("dry run: write request of partition %d refused\n", static_cast<int>(partion));
    return -1;
}
