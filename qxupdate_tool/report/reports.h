#pragma once

#include "layout/cfg.h"
#include "discovery/discovery.h"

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
