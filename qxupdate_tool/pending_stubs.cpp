// Temporary definitions of the interfaces whose modules have not landed yet, so that every
// branch links. Each module's change deletes its block; this file goes away with the last one.
#include <cstdio>
#include <cstdlib>

#include "arg_parse.h"
#include "discovery.h"
#include "images.h"
#include "maintain.h"
#include "reports.h"
#include "setters.h"
#include "ucfg.h"

#define QX_PENDING()                                                                               \
    do {                                                                                           \
        std::fprintf(stderr, "%s: not built yet\n", __func__);                                     \
        std::abort();                                                                              \
    } while (0)

// ---- arg_parse ----
arg_option* qxupdate_options() {
    QX_PENDING();
}
int parse_args(arg_option*, int, char**) {
    QX_PENDING();
}
void print_opts_usages(const arg_option*) {
    QX_PENDING();
}

// ---- discovery ----
int list_all_ostrel_devices() {
    QX_PENDING();
}
int ostrel_devices_add_dev(eth_dev*) {
    QX_PENDING();
}
int check_vf(unsigned) {
    QX_PENDING();
}
int print_deivces() {
    QX_PENDING();
}
int net_pf_max_port_cnt(eth_dev*) {
    QX_PENDING();
}
int net_card_max_port_cnt(eth_dev*) {
    QX_PENDING();
}
eth_dev* find_device_by_name(const char*) {
    QX_PENDING();
}
eth_dev* find_device_by_idx(int) {
    QX_PENDING();
}
eth_dev* find_device_by_pci_slot(const char*) {
    QX_PENDING();
}
int find_all_device(dev*) {
    QX_PENDING();
}
std::optional<std::vector<uint8_t>> read_file(const char*) {
    QX_PENDING();
}
uint32_t read_file_int(const char*) {
    QX_PENDING();
}
uint32_t read_file_hex(const char*) {
    QX_PENDING();
}

// ---- maintain ----
const flash_layout& layout_for_chip_group(uint32_t) {
    QX_PENDING();
}
int partion_max_sz(FLASH_PART) {
    QX_PENDING();
}
int write_flash_partion(eth_dev*, FLASH_PART, const uint8_t*, int) {
    QX_PENDING();
}
int read_flash_partion(eth_dev*, FLASH_PART, const char*, uint8_t*) {
    QX_PENDING();
}
int read_fake_file_eeprom_partion(eth_dev*, FLASH_PART, const char*, uint8_t*) {
    QX_PENDING();
}
int read_file_full(int, uint8_t*, int) {
    QX_PENDING();
}
int write_file_full(int, const uint8_t*, int) {
    QX_PENDING();
}
int write_to_file(const uint8_t*, int, const char*) {
    QX_PENDING();
}

// ---- ucfg ----
int ucfg_mac_sn_reset(ucfg_mac_sn*) {
    QX_PENDING();
}
int load_mac_sn(eth_dev*, ucfg_mac_sn*) {
    QX_PENDING();
}
int save_mac_sn(eth_dev*, ucfg_mac_sn*) {
    QX_PENDING();
}
int reset_ucfg_mac_sn(eth_dev*) {
    QX_PENDING();
}

// ---- images ----
uint32_t calc_crc32(uint32_t, const uint8_t*, uint32_t) {
    QX_PENDING();
}
uint32_t calc_crc32_bitwise(uint32_t, const uint8_t*, uint32_t) {
    QX_PENDING();
}
int check_crc(uint8_t*, int) {
    QX_PENDING();
}
void add_crc(uint8_t*, int) {
    QX_PENDING();
}
uint32_t crxsum(const uint8_t*, int) {
    QX_PENDING();
}
int get_fw_version(eth_dev*, fw_version*) {
    QX_PENDING();
}
int do_gen_bin() {
    QX_PENDING();
}

