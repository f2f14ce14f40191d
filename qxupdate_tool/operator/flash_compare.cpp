// Whether a write would change anything: the flash is read over the range the write covers.
#include "operator/flash_compare.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "layout/cfg.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "layout/flash_layout.h"

namespace {

// A partition that a read returns, and the flash address its first byte comes from.
struct readable_area {
    FLASH_PART partion;
    uint32_t flash_off;
};

// In flash order, so that a write from address 0 meets them one after the other.
std::array<readable_area, 3> readable_areas(const eth_dev* net_dev) {
    const flash_layout& l = port_layout(net_dev);
    return {{{PART_FW, area_of(l, PART_FW)->offset},
             {PART_MAC_ADDR, area_of(l, PART_MAC_ADDR)->offset},
             {IPXE, area_of(l, IPXE)->offset}}};
}

std::string hex_range(uint64_t from, uint64_t to_inclusive) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%llx-0x%llx", static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(to_inclusive));
    return text;
}

flash_comparison unreadable(uint64_t from, uint64_t end) {
    return {flash_match::unreadable, hex_range(from, end - 1)};
}

// The first flash byte of [pos, end) that no readable area can return, were every read to return
// its partition's full request size; end when there is none. Lets a write that can never be
// compared go on without reading anything.
uint64_t first_gap(const std::array<readable_area, 3>& areas, uint64_t pos, uint64_t end) {
    for (const readable_area& area : areas) {
        const uint64_t area_end =
            area.flash_off + static_cast<uint64_t>(partion_max_sz(area.partion));
        if (area.flash_off <= pos && pos < area_end)
            pos = area_end;
    }
    return std::min(pos, end);
}

// A diff of a write says how much of it is new, not only that something is.
size_t count_differing(const uint8_t* a, const uint8_t* b, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

} // namespace

flash_comparison compare_with_flash(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data,
                                    size_t len) {
    const auto areas = readable_areas(net_dev);
    const auto first = std::find_if(areas.begin(), areas.end(), [partion](const readable_area& a) {
        return a.partion == partion;
    });
    if (first == areas.end() || len == 0)
        return {flash_match::different, {}};
    const uint64_t start = first->flash_off;
    const uint64_t end = start + len;
    if (const uint64_t gap = first_gap(areas, start, end); gap < end)
        return unreadable(gap, end);

    uint64_t pos = start;
    size_t differing = 0;
    for (auto area = first; area != areas.end() && pos < end; ++area) {
        if (area->flash_off > pos)
            return unreadable(pos, end);
        std::vector<uint8_t> held(static_cast<size_t>(partion_max_sz(area->partion)), 0);
        const int got = read_flash_partion(net_dev, area->partion, nullptr, held.data());
        if (got <= 0)
            return unreadable(pos, end);
        const uint64_t upto = std::min<uint64_t>(area->flash_off + static_cast<uint64_t>(got), end);
        if (upto <= pos)
            continue;
        differing += count_differing(held.data() + (pos - area->flash_off), data + (pos - start),
                                     static_cast<size_t>(upto - pos));
        pos = upto;
    }
    if (pos < end)
        return unreadable(pos, end);
    return {differing == 0 ? flash_match::same : flash_match::different, {}, differing};
}
