#pragma once

#include "layout/cfg.h"
#include "discovery/discovery.h"

// Raised by every setter that stores a value; never cleared during a run.
extern int ucfg_mac_sn_dirty;

int ucfg_mac_sn_reset(ucfg_mac_sn* ucfg);
int load_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg);
// load_mac_sn that also gives the record as the flash held it, before any defaults replaced it;
// as_stored is left alone when the read fails.
int load_mac_sn_as_stored(eth_dev* net_dev, ucfg_mac_sn* ucfg, ucfg_mac_sn* as_stored);
int save_mac_sn(eth_dev* net_dev, ucfg_mac_sn* ucfg);
int reset_ucfg_mac_sn(eth_dev* net_dev);

// Back to the start-up state: nothing changed yet.
void reset_record_state();
