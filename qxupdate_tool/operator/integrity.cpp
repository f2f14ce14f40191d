// --integrity: each of the records a card's flash should hold, checked and stated.
#include "operator/integrity.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "flash/flash_port.h"
#include "flash/image_file.h"
#include "image/images.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"

namespace {

std::string hex(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", n);
    return text;
}

// The buffer is the partition's request size, trimmed to what the read returned; a failed or empty
// read leaves it empty, while *got keeps the raw result for callers that compare it with a
// record's size.
std::vector<uint8_t> read_partition(eth_dev* port, FLASH_PART partion, int* got) {
    std::vector<uint8_t> data(static_cast<size_t>(partion_max_sz(partion)), 0);
    *got = read_flash_partion(port, partion, nullptr, data.data());
    data.resize(*got > 0 ? static_cast<size_t>(*got) : 0);
    return data;
}

// The trailer covers the whole image as it was written: a default-size file is what the
// firmware partition returns, a whole image is only held entire by an image file.
integrity_check crc_trailer(eth_dev* port, const std::vector<uint8_t>& fw) {
    // The firmware partition's length is tried first, then, for an image file whose whole image is
    // longer, the whole image; a partition that read nothing on a card leaves no length and the
    // result stays unreadable.
    std::vector<size_t> lengths;
    if (!fw.empty())
        lengths.push_back(fw.size());
    if (is_image_file_port(port) && in_file_eeprom.size() > fw.size())
        lengths.push_back(in_file_eeprom.size());
    integrity_check c{"crc_trailer", "unreadable", false, "the firmware partition cannot be read"};
    std::string tried;
    for (const size_t len : lengths) {
        // When len is the partition's length the partition's bytes are checked, otherwise the
        // whole image held for the image file.
        std::vector<uint8_t> copy = len == fw.size() ? fw : in_file_eeprom;
        const int state = check_crc(copy.data(), static_cast<int>(len));
        // The first length found absent or valid decides; each wrong one is added to the detail,
        // as in "not the CRC over 0x40000 or 0x100000 bytes".
        if (state == 1)
            return {"crc_trailer", "absent", false, "no trailer at offset 504"};
        if (state == 0)
            return {"crc_trailer", "valid", true, "over " + hex(static_cast<uint32_t>(len)) + " bytes"};
        tried += (tried.empty() ? "" : " or ") + hex(static_cast<uint32_t>(len));
        c = {"crc_trailer", "wrong", false, "not the CRC over " + tried + " bytes"};
    }
    return c;
}

integrity_check config_checksum(eth_dev* port) {
    int got = 0;
    const std::vector<uint8_t> cfg = read_partition(port, PART_CFG, &got);
    // The read must return a whole net_config before the record is copied out of it.
    if (got < static_cast<int>(sizeof(net_config)))
        return {"config_checksum", "unreadable", false, "the configuration partition cannot be read"};
    net_config rec;
    std::memcpy(&rec, cfg.data(), sizeof rec);
    if (rec.magic != NET_CFG_MAGIC)
        return {"config_checksum", "absent", false, "magic " + hex(rec.magic) + ", not " + hex(NET_CFG_MAGIC)};
    // The stored length must reach at least the len field and stay within the bytes read, so the
    // checksum never runs past the buffer.
    if (rec.len < offsetof(net_config, len) || rec.len > cfg.size())
        return {"config_checksum", "wrong", false, "length " + std::to_string(rec.len) + " is outside the partition"};
    // A sound record's words XOR to zero over its length; any other sum, such as 0x1234, is
    // reported as wrong.
    const uint32_t sum = crxsum(cfg.data(), rec.len);
    if (sum != 0)
        return {"config_checksum", "wrong", false,
                "the words of " + std::to_string(rec.len) + " bytes XOR to " + hex(sum) + ", not 0"};
    return {"config_checksum", "valid", true, "over " + std::to_string(rec.len) + " bytes"};
}

integrity_check user_record(eth_dev* port) {
    int got = 0;
    const std::vector<uint8_t> rec = read_partition(port, PART_MAC_ADDR, &got);
    if (got < static_cast<int>(sizeof(ucfg_mac_sn)))
        return {"user_record", "unreadable", false, "the record cannot be read"};
    int32_t magic = 0;
    std::memcpy(&magic, rec.data() + offsetof(ucfg_mac_sn, magic), sizeof magic);
    if (magic == MAC_SN_MAGIC)
        return {"user_record", "valid", true, "magic " + hex(static_cast<uint32_t>(magic))};
    // Without the magic, the record passes only when every byte read is 0xff, since the card then
    // falls back to its defaults.
    bool erased = true;
    for (const uint8_t b : rec)
        erased = erased && b == 0xff;
    if (erased)
        return {"user_record", "erased", true, "the card's defaults apply"};
    return {"user_record", "damaged", false,
            "magic " + hex(static_cast<uint32_t>(magic)) + ", neither " +
                hex(static_cast<uint32_t>(MAC_SN_MAGIC)) + " nor erased"};
}

integrity_check version_record(eth_dev* port) {
    // A port backed by an image file passes with none, as only the driver makes this record.
    if (is_image_file_port(port))
        return {"version_record", "none", true, "the driver makes it; an image holds none"};
    const fw_version_read got = read_fw_version(port);
    // Bytes returned without the magic count as wrong; no bytes at all as unreadable.
    if (!got.record)
        return {"version_record", got.read_result > 0 ? "wrong" : "unreadable", false,
                got.read_result > 0 ? "no magic " + hex(FW_VERSION_MAGIC) : "the driver returns none"};
    return {"version_record", "valid", true,
            "firmware " + fw_version_text(got.record->availble_fw_version)};
}

integrity_check chip_group(eth_dev* port, const std::vector<uint8_t>& fw) {
    const flash_layout& layout = port_layout(port);
    // A firmware read shorter than config_page_st cannot hold the chip-group word.
    if (fw.size() < sizeof(config_page_st))
        return {"chip_group", "unreadable", false, "the firmware partition cannot be read"};
    const uint32_t word = chip_group_word(fw.data(), fw.size());
    if (firmware_fits_chip_group(fw.data(), fw.size(), layout.chip_group))
        return {"chip_group", "match", true, hex(word) + " on a " + layout.chip + " card"};
    return {"chip_group", "mismatch", false,
            hex(word) + " on a " + layout.chip + " card, whose word is " + hex(layout.chip_group)};
}

} // namespace

std::vector<integrity_check> check_integrity(eth_dev* port) {
    int got = 0;
    // The firmware partition is read once and shared by the CRC and chip-group checks; the five
    // results come back in this fixed order.
    const std::vector<uint8_t> fw = read_partition(port, PART_FW, &got);
    return {crc_trailer(port, fw), config_checksum(port), user_record(port), version_record(port),
            chip_group(port, fw)};
}
