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

// How a save went, for the operator and the JSON account when it failed.
struct save_outcome {
    int attempts = 0;          // attempts made
    bool write_failed = false; // the last attempt's write request failed
    bool read_failed = false;  // the last attempt's read-back failed
    int first_difference = -1; // the last read-back's first byte other than the one asked for
    ucfg_mac_sn held{};        // the last read-back, as flash held it
    bool held_known = false;
};
// save_mac_sn that says how it went.
int save_mac_sn_reporting(eth_dev* net_dev, ucfg_mac_sn* ucfg, save_outcome& outcome);

// What the flash holds where a record should be.
enum class record_condition { valid, erased, invalid };
record_condition condition_of(const ucfg_mac_sn& as_stored);
int reset_ucfg_mac_sn(eth_dev* net_dev);

// Back to the start-up state: nothing changed yet.
void reset_record_state();
