// Integrity of firmware images (CRC trailer, configuration checksum) and the version record.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "layout/cfg.h"
#include "image/images.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"

namespace {

constexpr size_t CRC_MAGIC_OFFSET = CRC_OFFSET + offsetof(crc32_info, magic);
constexpr size_t CRC_VALUE_OFFSET = CRC_OFFSET + offsetof(crc32_info, crc32);

// The trailer closes the first 512-byte block; a shorter image cannot hold one, and reading
// or writing it would run past the buffer.
bool can_hold_trailer(const uint8_t* data, int len) {
    return data != nullptr && len >= static_cast<int>(CRC_OFFSET + sizeof(crc32_info));
}

uint32_t get_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void put_u32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof(v));
}

} // namespace

int check_crc(uint8_t* data, int len) {
    if (!can_hold_trailer(data, len) || get_u32(data + CRC_MAGIC_OFFSET) != CRC32_MAGIC)
        return 1;
    const uint32_t expected = get_u32(data + CRC_VALUE_OFFSET);
    // The CRC was computed with the trailer zeroed; it stays zeroed so that add_crc can stamp
    // the image again after the user configuration was copied in.
    put_u32(data + CRC_MAGIC_OFFSET, 0);
    put_u32(data + CRC_VALUE_OFFSET, 0);
    const uint32_t actual = calc_crc32(CRC32_SEED_INIT, data, static_cast<uint32_t>(len));
    return actual == expected ? 0 : -1;
}

void add_crc(uint8_t* data, int len) {
    if (!can_hold_trailer(data, len))
        return;
    const uint32_t crc = calc_crc32(CRC32_SEED_INIT, data, static_cast<uint32_t>(len));
    put_u32(data + CRC_VALUE_OFFSET, crc);
    put_u32(data + CRC_MAGIC_OFFSET, CRC32_MAGIC);
}

std::string firmware_file_fault(const uint8_t* fw, size_t len) {
    if (len < CRC_OFFSET + sizeof(crc32_info))
        return "is " + std::to_string(len) +
               " bytes, too short to carry the CRC trailer at bytes 504-511";
    const uint32_t marker = get_u32(fw + CRC_MAGIC_OFFSET);
    if (marker == CRC32_MAGIC)
        return "";
    // A marker one bit away from the right one is a file damaged in transit, not one built
    // without a trailer: said apart, so that nobody overrides the check on a corrupt download.
    if (std::popcount(marker ^ CRC32_MAGIC) == 1)
        return "has a damaged CRC trailer: bytes 504-507 are one bit away from \"2CRC\"";
    return "has no CRC trailer: bytes 504-507 are not \"2CRC\"";
}

std::string pxe_file_fault(const uint8_t* pxe, size_t len) {
    if (len >= 2 && pxe[0] == 0x55 && pxe[1] == 0xaa)
        return "";
    return "does not start with the option ROM signature 0x55 0xAA";
}

std::string image_check_refusal(const char* kind, const char* name, const std::string& fault) {
    return std::string(kind) + " file " + name + " " + fault +
           " (--no-image-check writes it all the same)";
}

uint32_t crxsum(const uint8_t* ptr, int size) {
    uint32_t sum = 0;
    // A remainder of one to three bytes is not covered.
    const int words = size > 0 ? size / 4 : 0;
    for (int i = 0; i < words; ++i)
        sum ^= get_u32(ptr + 4 * static_cast<size_t>(i));
    return sum;
}

fw_version_read read_fw_version(eth_dev* eth_dev) {
    // The driver answers with the partition's full request size; the record is its start.
    std::vector<uint8_t> buf(static_cast<size_t>(partion_max_sz(VERSION_INFO)), 0);
    fw_version_read result;
    result.read_result = read_flash_partion(eth_dev, VERSION_INFO, nullptr, buf.data());
    if (result.read_result < static_cast<int>(sizeof(fw_version)))
        return result;
    fw_version rec;
    std::memcpy(&rec, buf.data(), sizeof(rec));
    if (rec.magic == FW_VERSION_MAGIC)
        result.record = rec;
    return result;
}

int get_fw_version(eth_dev* eth_dev, fw_version* ver) {
    if (ver == nullptr)
        return -1;
    const fw_version_read got = read_fw_version(eth_dev);
    if (!got.record)
        return -1;
    *ver = *got.record;
    return 0;
}

uint32_t chip_group_word(const uint8_t* fw, size_t len) {
    uint8_t bytes[sizeof(uint32_t)] = {};
    if (len > CHIP_GROUP_OFFSET)
        std::memcpy(bytes, fw + CHIP_GROUP_OFFSET,
                    std::min(sizeof(bytes), len - CHIP_GROUP_OFFSET));
    return get_u32(bytes);
}

bool firmware_fits_chip_group(const uint8_t* fw, size_t len, uint32_t chip_group) {
    if (len < sizeof(config_page_st))
        return false;
    const uint32_t word = chip_group_word(fw, len);
    return word == chip_group || (word == 0 && chip_group == QX7_CHIP_GROUP);
}

std::string fw_version_text(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (word >> 24) & 0xff, (word >> 16) & 0xff,
                  (word >> 8) & 0xff, word & 0xff);
    return text;
}

std::string pxe_version_text(uint32_t word) {
    char text[12];
    std::snprintf(text, sizeof(text), "%u.%u.%u", word & 0xff, (word >> 8) & 0xff,
                  (word >> 16) & 0xff);
    return text;
}

std::optional<bool> restart_pending(const fw_version& ver) {
    if (ver.availble_fw_version == 0 && ver.availble_pxe_version == 0)
        return std::nullopt;
    // A word of 0 is a part the driver does not know about, not a version 0.0.0.0.
    const bool fw = ver.availble_fw_version != 0 && ver.availble_fw_version != ver.cur_fw_version;
    const bool pxe =
        ver.availble_pxe_version != 0 && ver.availble_pxe_version != ver.cur_pxe_version;
    return fw || pxe;
}
