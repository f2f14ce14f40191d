// --dump-image: the flash of a card put together from its partitions.
#include "operator/dump_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flash/flash_port.h"
#include "layout/flash_layout.h"

dumped_image dump_card_image(eth_dev* port) {
    const flash_layout& layout = port_layout(port);
    dumped_image image;
    // The image starts as erased bytes, and a parallel flag per byte records which bytes a read
    // actually returned, so an unread range is reported even though its content looks like erased
    // flash.
    image.bytes.assign(layout.full_len, 0xff);
    std::vector<bool> read(layout.full_len, false);
    for (const FLASH_PART part : {PART_FW, PART_CFG, PART_MAC_ADDR, PCSPHY, IPXE}) {
        const auto area = area_of(layout, part);
        if (!area)
            continue;
        // The buffer is the larger of the partition's request size and the area's read length, so
        // a read filling either fits.
        std::vector<uint8_t> data(
            std::max<size_t>(static_cast<size_t>(partion_max_sz(part)), area->read_len), 0);
        const int got = read_flash_partion(port, part, nullptr, data.data());
        if (got <= 0 || area->offset >= layout.full_len)
            continue;
        // Clamped to the image's end: an area at 0x41000 that returns 0x2000 bytes of a
        // 0x42000-byte flash copies only 0x1000.
        const size_t n = std::min<size_t>(static_cast<size_t>(got), layout.full_len - area->offset);
        std::memcpy(image.bytes.data() + area->offset, data.data(), n);
        std::fill(read.begin() + area->offset, read.begin() + static_cast<long>(area->offset + n),
                  true);
    }
    // Each run of unflagged bytes becomes one inclusive hex range.
    for (size_t at = 0; at < read.size();) {
        if (read[at]) {
            ++at;
            continue;
        }
        const size_t from = at;
        while (at < read.size() && !read[at])
            ++at;
        char range[40];
        std::snprintf(range, sizeof range, "0x%zx-0x%zx", from, at - 1);
        image.unread.push_back(range);
    }
    return image;
}
