/*
 * Builds user configuration records in known states (erased flash, never-written identity, every
 * value set, and a two-port mix of set and unset values) and one configuration partition record.
 * Next to each sits the exact text the report prints for it. The row tables hold one entry per
 * port, and rows and the dump builders join only the first n of them, so the same data serves
 * cards with fewer ports. The dump builders concatenate the blocks in the order the report prints
 * them.
 */
#pragma once

// Prepared user configuration and configuration partition records, with the report rows they
// must print, shared by the formatting tests and the tests that read them from an image.

#include <cstring>
#include <string>
#include <vector>

#include "layout/cfg.h"

namespace qxtest {

inline std::string zeros(size_t n) {
    return std::string(n, '\0');
}

inline std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// The first n of a card's rows.
inline std::string rows(const std::vector<std::string>& all, int n) {
    std::string out;
    // at() throws std::out_of_range when n exceeds the table's size, so n is at most 4 for the
    // tables here.
    for (int i = 0; i < n; ++i)
        out += all.at(static_cast<size_t>(i));
    return out;
}

// The text is copied to the field's start and the rest is zeroed; it must be no longer than 32
// bytes, and a text of exactly 32 leaves no terminating zero, as mixed_record's pName does.
inline void set_field(uint8_t (&field)[32], const std::string& bytes) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, bytes.data(), bytes.size());
}

// ---- prepared user configuration records ---------------------------------------------------

// What a load gives for erased flash: the default record with every MAC address ff.
inline ucfg_mac_sn erased_record() {
    ucfg_mac_sn r;
    // Starting from all 0xff and then zeroing the texts, flags, pcfg and LED words leaves 0xff in
    // the MACs, si, LLDP, WOL, force, pack_id and reserved bytes. The report prints those MACs as
    // ff and the other fields as dashes.
    std::memset(&r, 0xff, sizeof(r));
    std::memset(r.sn, 0, sizeof(r.sn));
    std::memset(r.pn, 0, sizeof(r.pn));
    std::memset(r.pName, 0, sizeof(r.pName));
    r.magic = MAC_SN_MAGIC;
    r.si_valid_flags = 0;
    std::memset(r.fun_valid, 0, sizeof(r.fun_valid));
    std::memset(r.fun_flags, 0, sizeof(r.fun_flags));
    r.pcfg.v = 0;
    r.led_bitmap = led_bitmap_t{};
    return r;
}

// The identity fields as flash holds them when they were never written.
inline ucfg_mac_sn unwritten_identity_record() {
    ucfg_mac_sn r = erased_record();
    // Only the three texts go back to 0xff; everything else stays as in erased_record.
    std::memset(r.sn, 0xff, sizeof(r.sn));
    std::memset(r.pn, 0xff, sizeof(r.pn));
    std::memset(r.pName, 0xff, sizeof(r.pName));
    return r;
}

// Every value set, and different on every port, so that a wrong row or column shows.
inline ucfg_mac_sn full_record() {
    ucfg_mac_sn r;
    std::memset(&r, 0, sizeof(r));
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        // The report prints only the first six bytes of each entry, so the two 0xee bytes must not
        // show up in full_mac_rows.
        const uint8_t mac[MAC_ADDR_LEN] = {
            0x00, 0x1b, 0x21, 0xa0, 0xb0, static_cast<uint8_t>(0x10 + p), 0xee, 0xee};
        std::memcpy(r.macaddr[p], mac, sizeof(mac));
        // Main, pre, post and boost are 60, 5, 12 and 0 on port 0 and one higher on each later
        // port, matching the columns of full_si_rows.
        r.si[p] = {static_cast<uint8_t>(60 + p), static_cast<uint8_t>(5 + p),
                   static_cast<uint8_t>(12 + p), static_cast<uint8_t>(p)};
        r.lldp_admStatus[p] = static_cast<uint8_t>(p);
        r.lldp_txIntval[p] = static_cast<uint8_t>(30 + p);
        r.wol_info[p].wol_mode = 100 + p;
        r.wol_info[p].wol_en = p % 2;
        r.force_status[p] = 10 + p;
    }
    set_field(r.sn, "QX7-SN-000123");
    r.magic = MAC_SN_MAGIC;
    // Printed as sixteen hex digits, 0x000000008000ffff, in full_dump.
    r.si_valid_flags = 0x8000ffff;
    set_field(r.pn, "PN-4X10G-R2");
    r.pcfg.v = 0x80000135; // valid 5, force speed 2, preset 9, and a bit outside the fields
    // In led_bitmap order: led_ctrl 0xfff, active timeout 0x64, blink high 0x1f4 and blink low
    // 0xa, as full_dump's LED line shows them.
    r.led_bitmap = {0xfff, 0x64, 0x1f4, 0xa};
    set_field(r.pName, "Ostrel QX7 4x10G");
    r.pack_id[0] = {1, 2};
    r.pack_id[1] = {3, 4};
    // The reserved bytes are filled but appear in no row of full_dump.
    std::memset(r.resv, 0xa5, sizeof(r.resv));
    return r;
}

// A two-port record mixing set and unset values in every column, and awkward texts.
inline ucfg_mac_sn mixed_record() {
    ucfg_mac_sn r = erased_record();
    const uint8_t mac0[MAC_ADDR_LEN] = {0x02, 0, 0, 0, 0, 0x01, 0, 0};
    const uint8_t mac1[MAC_ADDR_LEN] = {0x02, 0, 0, 0, 0, 0x02, 0, 0};
    std::memcpy(r.macaddr[0], mac0, sizeof(mac0));
    std::memcpy(r.macaddr[1], mac1, sizeof(mac1));
    r.si_valid_flags = 0xe0;
    r.si[0] = {0xff, 1, 2, 3}; // the main value alone decides: four dashes
    // Only main is set on port 1; the other three are 0xff yet print as 255, as mixed_si_rows
    // shows.
    r.si[1] = {7, 0xff, 0xff, 0xff};
    r.lldp_admStatus[0] = 0xff;
    r.lldp_txIntval[0] = 7;
    r.lldp_admStatus[1] = 1;
    r.lldp_txIntval[1] = 0xff;
    // The aggregate order is wol_mode then wol_en, so port 0 has mode -1 and enable 1, which
    // prints as 1 and a dash in mixed_wol_rows.
    r.wol_info[0] = {-1, 1};
    r.wol_info[1] = {3, -1};
    r.force_status[0] = -1;
    r.force_status[1] = -2; // only -1 means unset
    r.pack_id[0] = {0xff, 5};
    r.pack_id[1] = {6, 0xff};
    set_field(r.sn, "ABC");
    // The 0x80 byte is not printable ASCII, and the pName text below fills all 32 bytes with no
    // terminating zero.
    set_field(r.pn, "PN12\x80XYZ");
    set_field(r.pName, "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    return r;
}

// ---- expected rows of the prepared records -------------------------------------------------

inline const std::vector<std::string> full_mac_rows = {
    "0 00:1b:21:a0:b0:10\n", "1 00:1b:21:a0:b0:11\n", "2 00:1b:21:a0:b0:12\n",
    "3 00:1b:21:a0:b0:13\n"};
// Each value is right-aligned in a five-character column.
inline const std::vector<std::string> full_si_rows = {
    "port0:   60    5   12    0\n", "port1:   61    6   13    1\n", "port2:   62    7   14    2\n",
    "port3:   63    8   15    3\n"};
// A row whose last column holds a number ends in a blank, while one ending in a dash does not, as
// mixed_lldp_rows shows.
inline const std::vector<std::string> full_lldp_rows = {
    "port0:     0    30 \n", "port1:     1    31 \n", "port2:     2    32 \n",
    "port3:     3    33 \n"};
inline const std::vector<std::string> full_wol_rows = {
    "port0:      0    100 \n", "port1:      1    101 \n", "port2:      0    102 \n",
    "port3:      1    103 \n"};
inline const std::vector<std::string> full_force_rows = {"port0:       10\n", "port1:       11\n",
                                                         "port2:       12\n", "port3:       13\n"};
inline const std::string full_pack_rows = "port0:      1      2 \n"
                                          "port1:      3      4 \n";

inline const std::vector<std::string> erased_mac_rows = {
    "0 ff:ff:ff:ff:ff:ff\n", "1 ff:ff:ff:ff:ff:ff\n", "2 ff:ff:ff:ff:ff:ff\n",
    "3 ff:ff:ff:ff:ff:ff\n"};
inline const std::vector<std::string> erased_si_rows = {
    "port0:    -    -    -    -\n", "port1:    -    -    -    -\n", "port2:    -    -    -    -\n",
    "port3:    -    -    -    -\n"};
inline const std::vector<std::string> erased_lldp_rows = {
    "port0:     -     -\n", "port1:     -     -\n", "port2:     -     -\n", "port3:     -     -\n"};
inline const std::vector<std::string> erased_wol_rows = {
    "port0:      -      -\n", "port1:      -      -\n", "port2:      -      -\n",
    "port3:      -      -\n"};
inline const std::vector<std::string> erased_force_rows = {
    "port0:        -\n", "port1:        -\n", "port2:        -\n", "port3:        -\n"};

inline const std::string mixed_mac_rows = "0 02:00:00:00:00:01\n"
                                          "1 02:00:00:00:00:02\n";
inline const std::string mixed_si_rows = "port0:    -    -    -    -\n"
                                         "port1:    7  255  255  255\n";
inline const std::string mixed_lldp_rows = "port0:     -     7 \n"
                                           "port1:     1     -\n";
inline const std::string mixed_wol_rows = "port0:      1      -\n"
                                          "port1:      -      3 \n";
// A force_status of -2 prints as its 32-bit unsigned value, 2^32 - 2 = 4294967294, while only -1
// prints as a dash.
inline const std::string mixed_force_rows = "port0:        -\n"
                                            "port1: 4294967294\n";

// The lane feature rows of --dump0 for records whose features were never chosen.
inline std::string unchosen_lane_rows(int n) {
    std::string out = "\nlane  :   an  link_traing  fec\n";
    for (int p = 0; p < n; ++p)
        out += "port" + std::to_string(p) + ":    -            -    -\n";
    return out;
}

inline std::string full_dump(int n) {
    // sn is printed as all 32 bytes in hex (13 text bytes, then 19 zeros), followed by the text on
    // an indented line; pn is 11 text bytes and 21 zeros, and pName 16 and 16.
    return rows(full_mac_rows, n) + "\nmagic: 0x87654321\n" + "sn:5158372d534e2d303030313233" +
           repeat("00", 19) + "\n   " + "QX7-SN-000123" + "\n" +
           "pn:504e2d34583130472d5232" + repeat("00", 21) + "\n   " + "PN-4X10G-R2" +
           "\n" + "si_valid:0x000000008000ffff\n" + "lane  : main  pre  post boost\n" +
           rows(full_si_rows, n) + "\nlldp  : status  txIntval\n" + rows(full_lldp_rows, n) +
           "\nwol  : enable  mode\n" + rows(full_wol_rows, n) + "\nforce state: enable\n" +
           rows(full_force_rows, n) + unchosen_lane_rows(n) + "\npcfg:0x80000135\n" +
           "pcfg-valid:0x5, force_1g:2 preset:9\n" +
           "\nled_ctrl:0xfff, act_tmout:0x64, blk_thre_h:0x1f4, blk_thre_l:0xa\n" +
           "\npName:4f737472656c20515837203478313047" + repeat("00", 16) + "\n" +
           "Ostrel QX7 4x10G" + "\n" + "pack_id  : group  pin\n" +
           "id0:      1      2 \n" + "id1:      3      4 \n" + "\n";
}

// The tail of a dump of a record with default settings, from the pcfg block on.
inline std::string default_settings_tail(const std::string& pName_hex,
                                         const std::string& pName_text) {
    // The pack_id rows list id0 and id1 whatever n is, and their 0xff entries print as dashes.
    return std::string("\npcfg:0x00000000\n") + "pcfg-valid:0x0, force_1g:0 preset:0\n" +
           "\nled_ctrl:0x0, act_tmout:0x0, blk_thre_h:0x0, blk_thre_l:0x0\n" +
           "\npName:" + pName_hex + "\n" + pName_text + "\n" + "pack_id  : group  pin\n" +
           "id0:      -      -\n" + "id1:      -      -\n" + "\n";
}

inline std::string erased_dump(int n) {
    // The zero-filled text fields print 64 hex zeros and then an empty text line.
    return rows(erased_mac_rows, n) + "\nmagic: 0x87654321\n" + "sn:" + repeat("00", 32) + "\n   " +
           "\n" + "pn:" + repeat("00", 32) + "\n   " + "\n" +
           "si_valid:0x0000000000000000\n" + "lane  : main  pre  post boost\n" +
           rows(erased_si_rows, n) + "\nlldp  : status  txIntval\n" + rows(erased_lldp_rows, n) +
           "\nwol  : enable  mode\n" + rows(erased_wol_rows, n) + "\nforce state: enable\n" +
           rows(erased_force_rows, n) + unchosen_lane_rows(n) +
           default_settings_tail(repeat("00", 32), "");
}

inline net_config full_net_config() {
    net_config c;
    // Every field not set below stays zero, so phy1's pre prints as 00000000 and its unset boosts
    // as 0000.
    std::memset(&c, 0, sizeof(c));
    c.magic = NET_CFG_MAGIC;
    c.csum = 0x1234abcd;
    c.len = 1428;
    c.version = NET_CFG_VERSION;
    c.pci.pci_lanes = 8;
    c.pci.pci_gen_speed = 3;
    c.pci.flags = 0xffff;
    c.pci.pf0_device = 0x8308;
    c.pci.pf1_device = 0x8318;
    c.pci.subsystem_id = 0x0001;
    c.pci.subsystem_vendor = 0x8848;
    c.pci.pci_uid = 0xab;
    c.pci.misc = 0xfff7; // preset 7 in bits 0-3, every other bit set
    c.phy[0].speed = 10000;
    c.phy[0].used_lane_bitmap = 0x0f;
    c.phy[0].tx_eq_mains = 0x3c3c3c3c;
    c.phy[0].tx_eq_pres = 0x05050505;
    c.phy[0].tx_eq_posts = 0x0c0c0c0c;
    c.phy[0].tx_boost[0] = 1;
    c.phy[0].tx_boost[1] = 2;
    c.phy[0].tx_boost[2] = 3;
    c.phy[0].tx_boost[3] = 0xabcd;
    c.phy[1].speed = 1000;
    c.phy[1].used_lane_bitmap = 0x1;
    c.phy[1].tx_eq_mains = 0xff;
    c.phy[1].tx_eq_posts = 0xffffffff;
    // Never shown.
    c.phy[2].speed = 25000;
    c.phy[2].used_lane_bitmap = 0x3;
    c.phy[3].speed = 40000;
    c.phy[3].used_lane_bitmap = 0xf;
    c.net_uid = 0x77;
    return c;
}

// pci.flags 0xffff turns on every flag in the text, each printed with a trailing plus. preset:7 is
// misc & 0xf, uid 0xab prints as 00ab, and boost prints the four words joined by dashes, with
// 0xabcd shown as abcd.
inline const std::string full_net_config_text =
    "magic:0x00010cf9 csum:0x1234abcd len:1428 version:00000006\n\n"
    "pci: gen3x8  pf0:8308 pf1:8318 subsys:8848:0001 pci-disable+\n"
    "     uid:00ab preset:7\n"
    "     no-bar0+ no-bar2+ nobar4+ novf+ novfbar0+ novfbar2+ novfbar4+\n"
    "     rpu+ pxe+ pxe-efi+ none-pretchable+  qx5+ fastlink+ enable_8MB+\n"
    "phy0\n    speed:10000 lane_mask:f main:3c3c3c3c pre:05050505 post:0c0c0c0c "
    "boost:0001-0002-0003-abcd\n"
    "phy1\n    speed:1000 lane_mask:1 main:000000ff pre:00000000 post:ffffffff "
    "boost:0000-0000-0000-0000\n";

} // namespace qxtest
