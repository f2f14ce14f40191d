#pragma once

// The report texts, printed from records that have already been read. Keeping them apart from
// the flash reads lets every layout be checked on prepared records.

#include <cstdint>
#include <cstdio>
#include <string>

#include "layout/cfg.h"

// Rows printed for a card of `ports` ports; each per-port report prints that many rows, never
// more than the record holds.
int report_rows(int ports);

void print_mac_list(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_sn_pn(std::FILE* out, const ucfg_mac_sn& cfg, bool show_sn, bool show_pn);
void print_pName(std::FILE* out, const ucfg_mac_sn& cfg);
void print_si_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_lldp_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_wol_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_force_state_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_pack_id_table(std::FILE* out, const ucfg_mac_sn& cfg);
void print_ucfg_dump(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_net_config(std::FILE* out, const net_config& cfg);

// The hex dump text without its final newline.
std::string format_buf_dump(const char* msg, const uint8_t* buf, int len);
