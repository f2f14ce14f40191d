#pragma once

#include "layout/cfg.h"
#include "discovery/discovery.h"

// Raised by every setter that stores a value; never cleared during a run.
extern int ucfg_mac_sn_dirty;

int ucfg_mac_sn_reset(ucfg_mac_sn* ucfg);
int load_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg);
int save_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg);
int reset_ucfg_mac_sn(eth_dev* net_dev);

// Back to the start-up state: nothing changed yet.
void reset_record_state();
