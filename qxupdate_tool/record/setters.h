/*
 * Declares the setters that fill a ucfg_mac_sn record in memory from option text. The str_2_*_conf
 * parsers of the LED, LLDP, Wake-on-LAN, pack id and force state options end the process on bad
 * text instead of returning a failure. The cfg_*_batch_set functions read their texts from the
 * settings, set the record's magic, then call the matching parser and do_*_set. The MAC helpers
 * check a base address and hand out consecutive addresses, one per port.
 */
#pragma once

#include <cstdint>

#include "layout/cfg.h"

// ---- MAC addresses, serial number, part number, product name ------------------------------
int is_multicast_ether_addr(const uint8_t* addr);
// Nonzero only when all six bytes are 0xff. is_valid_ether_addr requires that the group bit is
// clear and the address is neither all zero nor all 0xff.
int is_broadcase_ether_addr(const uint8_t* addr);
int is_zero_ether_addr(const uint8_t* addr);
int is_valid_ether_addr(const uint8_t* addr);
// Returns a new copy (caller frees with free()).
char* str_dunp_with_strip(const char* in_str);
// Returns 0 and fills mac only on success; on -1, mac is left untouched.
int str_2_mac(const char* mac_addr_input, uint8_t* mac);
// Adds one to the six bytes as a big-endian number, in place: 00:00:00:00:00:ff becomes
// 00:00:00:00:01:00.
void mac_be64enc1(uint8_t* ptr);
// Ends the process on a bad address, on port_cnts above MAX_PORTS, or when a later port's address
// would be invalid or leave port 0's first three bytes.
int mac_batch_set(ucfg_mac_sn* ucfg, const char* in_mac_addr, int port_cnts);
int mac_set(ucfg_mac_sn* ucfg, int port_id, const uint8_t* mac_addr);
// A nonzero is_sn selects the serial field and zero selects the part number. Text longer than 32
// bytes is cut to 32.
int sn_pn_set(ucfg_mac_sn* cfg, const char* sn_v, int is_sn);
int pName_set(ucfg_mac_sn* cfg, const char* pName_v);

// ---- SerDes transmit equalisation and lane features ----------------------------------------
extern const char si_input_usage[];
int str_2_si_v2(const char* in_str, struct si* si_lanes);
int do_si_set(int port_id, ucfg_mac_sn* ucfg, int si_main, int pre, int post, int tx_boost);
int do_si_set_25_40g(int port_id, ucfg_mac_sn* ucfg, struct si lane0, struct si lane1,
                     struct si lane2, struct si lane3);
int cfg_si_batch_set(ucfg_mac_sn* ucfg);
int lane_misc_set(ucfg_mac_sn* ucfg, int port_id, int in_an_en, int in_link_traing, int in_fec);

// ---- LED, LLDP, Wake-on-LAN, pack id, force state ------------------------------------------
extern const char led_input_usage[];
extern const char lldp_status_usage[];
extern const char lldp_txIntval_usage[];
extern const char wol_mode_usage[];
extern const char wol_en_usage[];
extern const char pack_id_usage[];
extern const char force_state_usage[];

int str_2_led_conf(const char* in_str, led_bitmap_t* set_led_bitmap);
int str_2_lldp_status_conf(const char* in_str, ucfg_mac_sn* ucfg);
int str_2_lldp_txIntval_conf(const char* in_str, ucfg_mac_sn* ucfg);
int str_2_wol_mode_conf(const char* in_str, ucfg_mac_sn* ucfg);
int str_2_wol_en_conf(const char* in_str, ucfg_mac_sn* ucfg);
int str_2_pack_id_conf(const char* in_str, ucfg_mac_sn* ucfg);
int str_2_force_state_conf(const char* in_str, ucfg_mac_sn* ucfg);

// Each do_*_set only marks the record dirty; the values were already stored by the str_2_*_conf
// parsers.
int do_led_set(ucfg_mac_sn* ucfg);
int do_lldp_set(ucfg_mac_sn* ucfg);
int do_wol_set(ucfg_mac_sn* ucfg);
int do_pack_id_set(ucfg_mac_sn* ucfg);
int do_force_state_set(ucfg_mac_sn* ucfg);

// Each returns 0 and leaves the record as it is when its option texts are empty.
int cfg_led_batch_set(ucfg_mac_sn* ucfg);
int cfg_lldp_batch_set(ucfg_mac_sn* ucfg);
int cfg_wol_batch_set(ucfg_mac_sn* ucfg);
int cfg_pack_id_batch_set(ucfg_mac_sn* ucfg);
int cfg_force_state_batch_set(ucfg_mac_sn* ucfg);
