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
// With one lane per port the table has a row per port. With more, a port's entries are its
// lanes (port 0 from entry 0, each other port from entry 4, as the 25G/40G setter stores them),
// and the table has a row per lane of each port, labelled with both.
void print_si_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports, int lanes_per_port = 1);
void print_lldp_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_wol_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_force_state_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports);
void print_pack_id_table(std::FILE* out, const ucfg_mac_sn& cfg);
void print_ucfg_dump(std::FILE* out, const ucfg_mac_sn& cfg, int ports, int lanes_per_port = 1);
// The record entry that holds a lane of a port: the 25G/40G setter puts port 0's lanes in
// entries 0-3 and those of any other port in entries 4-7. With one lane per port, the port's own
// entry. -1 when the record has no such entry.
int si_entry_of(int port, int lane, int lanes_per_port);
// The port and lane a record entry serves, the other way round: entries 0-3 are port 0's lanes
// and 4-7 the other port's when ports have four lanes; entry n is port n's one lane otherwise.
struct si_place {
    int port;
    int lane;
};
si_place si_place_of(int entry, int lanes_per_port);
void print_net_config(std::FILE* out, const net_config& cfg);

// The hex dump text without its final newline.
std::string format_buf_dump(const char* msg, const uint8_t* buf, int len);
