// MAC addresses, serial number, part number and product name of the user configuration record.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/exit.h"
#include "base/number_text.h"
#include "record/record_text.h"
#include "record/setters.h"
#include "record/setter_text.h"
#include "record/ucfg.h"

namespace {

constexpr int ETH_ALEN = 6;
constexpr size_t TEXT_FIELD_LEN = RECORD_TEXT_LEN;
// store_text_field clears and fills exactly TEXT_FIELD_LEN bytes, so each of sn, pn and pName must
// be that size.
static_assert(sizeof(ucfg_mac_sn::sn) == TEXT_FIELD_LEN &&
              sizeof(ucfg_mac_sn::pn) == TEXT_FIELD_LEN &&
              sizeof(ucfg_mac_sn::pName) == TEXT_FIELD_LEN);

// Example: "a5" gives 10 * 16 + 5 = 165. A character that hex_digit_value rejects with a negative
// value fails the pair. Callers pass pairs cut from text whose length is already checked.
bool read_hex_pair(std::string_view pair, uint8_t* out) {
    const int high = hex_digit_value(pair[0]);
    const int low = hex_digit_value(pair[1]);
    if (high < 0 || low < 0)
        return false;
    *out = static_cast<uint8_t>(high * 16 + low);
    return true;
}

// "00:11:22:33:44:55"; '-' and ':' may be mixed.
bool read_separated_mac(std::string_view text, uint8_t* bytes) {
    // 17 characters are six hex pairs plus five separators; "00-11:22-33:44-55" is accepted.
    if (text.size() != 17)
        return false;
    for (int k = 0; k < ETH_ALEN; ++k) {
        if (!read_hex_pair(text.substr(3 * k, 2), &bytes[k]))
            return false;
        // Only the five gaps between pairs are checked; the last pair has nothing after it.
        if (k < ETH_ALEN - 1 && text[3 * k + 2] != '-' && text[3 * k + 2] != ':')
            return false;
    }
    return true;
}

// "001122334455".
bool read_plain_mac(std::string_view text, uint8_t* bytes) {
    if (text.size() != 12)
        return false;
    for (int k = 0; k < ETH_ALEN; ++k)
        if (!read_hex_pair(text.substr(2 * k, 2), &bytes[k]))
            return false;
    return true;
}

void print_port_mac(int port, const uint8_t* mac) {
    std::printf("port%d: %s\n", port, mac_text(mac).c_str());
}

// The first three bytes of an address name the organisation that owns it.
constexpr int OUI_LEN = 3;

// The ports after port 0 get its address plus their number. An increment that carries into the
// first octet turns on the group bit, and one that carries into the first three bytes hands out
// another organisation's addresses: neither must ever reach flash.
void refuse_invalid_successors(const char* text, const uint8_t* base, int port_cnts) {
    // Walks, on a copy, the same sequence mac_batch_set will store, so nothing is written when any
    // port's address fails. Example: base 00:11:22:ff:ff:fe with 3 ports gives port 2 the address
    // 00:11:23:00:00:00, which is refused.
    uint8_t mac[ETH_ALEN];
    std::memcpy(mac, base, sizeof(mac));
    for (int port = 0; port < port_cnts; ++port) {
        if (!is_valid_ether_addr(mac)) {
            std::printf("invalid macaddr:[%s]: port%d would get %s, a zero/broadcast/group "
                        "address\n",
                        text, port, mac_text(mac).c_str());
            end_process(255);
        }
        if (std::memcmp(mac, base, OUI_LEN) != 0) {
            std::printf("invalid macaddr:[%s]: port%d would get %s, outside the block "
                        "%02x:%02x:%02x of port0\n",
                        text, port, mac_text(mac).c_str(), base[0], base[1], base[2]);
            end_process(255);
        }
        mac_be64enc1(mac);
    }
}

void store_text_field(uint8_t* field, const char* text, size_t len) {
    // Zeroing first pads a shorter text with zeros, so record_text stops at its end. A 32-byte
    // text fills the field and has no terminating zero.
    std::memset(field, 0, TEXT_FIELD_LEN);
    if (len > 0)
        std::memcpy(field, text, len);
}

} // namespace

void refuse_port_outside_record(int port_id) {
    if (port_id >= 0 && port_id < MAX_PORTS)
        return;
    std::printf("invalid port id:%d, the record holds ports 0 to %d\n", port_id, MAX_PORTS - 1);
    end_process(255);
}

int is_multicast_ether_addr(const uint8_t* addr) {
    return addr[0] & 0x01;
}

int is_broadcase_ether_addr(const uint8_t* addr) {
    return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}

int is_zero_ether_addr(const uint8_t* addr) {
    return (addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]) == 0;
}

int is_valid_ether_addr(const uint8_t* addr) {
    return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr) &&
           !is_broadcase_ether_addr(addr);
}

// Example: "  00 11  22 " becomes "00 11 22 "; a single trailing space stays. Returns nullptr on
// null input or a failed allocation.
char* str_dunp_with_strip(const char* in_str) {
    if (!in_str)
        return nullptr;
    const size_t len = std::strlen(in_str);
    auto* out = static_cast<char*>(std::malloc(len + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        // A run of spaces separates no more than one space does, and a leading space separates
        // nothing: the parsers split at single spaces and would read the gaps as zeros.
        if (in_str[i] == ' ' && (i == 0 || in_str[i - 1] == ' '))
            continue;
        out[n++] = in_str[i];
    }
    out[n] = '\0';
    return out;
}

int str_2_mac(const char* mac_addr_input, uint8_t* mac) {
    if (!mac_addr_input || !mac)
        return -1;
    const malloc_text copy(str_dunp_with_strip(mac_addr_input));
    if (!copy)
        return -1;
    const std::string_view text(copy.get());
    uint8_t bytes[ETH_ALEN];
    // Any '-' or ':' selects the separated form; otherwise the text must be 12 hex digits. A
    // blank-separated address such as "00 11 22 33 44 55" is 17 characters long and fails the
    // plain form.
    const bool separated = text.find_first_of("-:") != std::string_view::npos;
    if (!(separated ? read_separated_mac(text, bytes) : read_plain_mac(text, bytes)))
        return -1;
    // Checked before the copy, so mac is only written for a usable address.
    if (!is_valid_ether_addr(bytes)) {
        std::printf("mac-addr should not be zero/broadcase/group\n");
        return -1;
    }
    std::memcpy(mac, bytes, sizeof(bytes));
    return 0;
}

// Example: 00:11:22:33:44:ff becomes 00:11:22:33:45:00, and ff:ff:ff:ff:ff:ff wraps to all zero.
void mac_be64enc1(uint8_t* ptr) {
    // Byte 0 is the most significant; a carry out of it is dropped.
    for (int i = ETH_ALEN - 1; i >= 0; --i)
        if (++ptr[i] != 0)
            break;
}

int mac_batch_set(ucfg_mac_sn* ucfg, const char* in_mac_addr, int port_cnts) {
    if (!in_mac_addr)
        in_mac_addr = "";
    // The record has one MAC row per port and no more.
    if (port_cnts > MAX_PORTS) {
        std::printf("invalid ports:%d, a card has at most %d ports\n", port_cnts, MAX_PORTS);
        end_process(255);
    }
    uint8_t mac[ETH_ALEN];
    if (str_2_mac(in_mac_addr, mac) != 0) {
        std::printf("invalid macaddr:[%s]\n", in_mac_addr);
        end_process(255);
    }
    // Runs before the magic or any row changes, so a refused address leaves the record as it was
    // loaded.
    refuse_invalid_successors(in_mac_addr, mac, port_cnts);

    // Port k gets base plus k: a base ending in 10 with 4 ports gives 10, 11, 12 and 13. With
    // port_cnts of zero or less, the magic is still set, but no row is written and the dirty flag
    // is left as it was.
    ucfg->magic = MAC_SN_MAGIC;
    for (int port = 0; port < port_cnts; ++port) {
        print_port_mac(port, mac);
        std::memcpy(ucfg->macaddr[port], mac, ETH_ALEN);
        mac_be64enc1(mac);
    }
    if (port_cnts > 0)
        ucfg_mac_sn_dirty = 1;
    return 0;
}

int mac_set(ucfg_mac_sn* ucfg, int port_id, const uint8_t* mac_addr) {
    // Checking the port first keeps the memcpy within the macaddr rows.
    refuse_port_outside_record(port_id);
    std::memcpy(ucfg->macaddr[port_id], mac_addr, ETH_ALEN);
    ucfg->magic = MAC_SN_MAGIC;
    print_port_mac(port_id, mac_addr);
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int sn_pn_set(ucfg_mac_sn* cfg, const char* sn_v, int is_sn) {
    if (!cfg) {
        std::printf("sn load faild!\n");
        return -5;
    }
    // A null text gives len 0, so the field is cleared to 32 zero bytes.
    size_t len = sn_v ? std::strlen(sn_v) : 0;
    if (len > TEXT_FIELD_LEN) {
        len = TEXT_FIELD_LEN;
        // A longer text keeps its first 32 bytes; a 40-byte serial stores bytes 0 to 31.
        std::printf("Warin: %s > %lu. cut to 32bytes\n", is_sn ? "sn" : "pn",
                    static_cast<unsigned long>(TEXT_FIELD_LEN));
    }
    store_text_field(is_sn ? cfg->sn : cfg->pn, sn_v, len);
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int pName_set(ucfg_mac_sn* cfg, const char* pName_v) {
    if (!cfg) {
        std::printf("sn load faild!\n");
        return -5;
    }
    size_t len = pName_v ? std::strlen(pName_v) : 0;
    if (len > TEXT_FIELD_LEN) {
        len = TEXT_FIELD_LEN;
        std::printf("Warin: product name > %lu. cut to 32bytes\n",
                    static_cast<unsigned long>(TEXT_FIELD_LEN));
    }
    // Same cutting and zero padding as sn_pn_set, applied to the product name field.
    store_text_field(cfg->pName, pName_v, len);
    ucfg_mac_sn_dirty = 1;
    return 0;
}
