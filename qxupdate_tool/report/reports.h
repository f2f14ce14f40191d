#pragma once

#include <cstdint>
#include <vector>

#include "layout/cfg.h"
#include "discovery/discovery.h"

// What a report read from flash, kept in order until taken, so that the run's account can show
// the records the reports printed.
struct report_read {
    enum kind { user_config, net_config };
    const eth_dev* port = nullptr;
    kind what = user_config;
    ucfg_mac_sn cfg = {};               // user_config: the record as loaded
    ucfg_mac_sn stored = {};            // user_config: the record as flash held it
    std::vector<uint8_t> partition;     // net_config: the partition as read
    int bytes_read = 0;                 // net_config: the read's result
};
std::vector<report_read> take_report_reads();

void buf_dump(const char* msg, const uint8_t* buf, int len);

void do_dump_ucfg_mac_sn(eth_dev* net_dev);
void do_dump_partion1(eth_dev* net_dev);
void do_dump_ucfg_si(eth_dev* net_dev);
void do_show_sn_pn(eth_dev* net_dev, int show_sn, int show_pn);
void do_dump_ucfg_lldp(eth_dev* net_dev);
void do_dump_ucfg_wol(eth_dev* net_dev);
void do_show_pName(eth_dev* net_dev, int show_pName);
int do_show_mac(eth_dev* net_dev, int show_mac);
void do_dump_ucfg_pack_id(eth_dev* net_dev);
void do_dump_ucfg_force_state(eth_dev* net_dev);
