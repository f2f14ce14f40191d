#pragma once

#include "layout/cfg.h"
#include "operator/step_result.h"

// --restore-cfg: fills rec with the saved record of the named file, or fails with a line saying
// why the file is refused (not 480 bytes, no record magic, unreadable).
step_result read_saved_record(const char* fname, ucfg_mac_sn& rec);

// Whether the card may take the saved record. A card whose record is valid keeps its serial
// number and port 0's MAC address unless replace_identity is set: another card's backup would
// otherwise put the same addresses and serial on two cards of the network. An erased or invalid
// record has no identity to keep.
step_result check_restore_identity(const char* fname, const ucfg_mac_sn& on_card,
                                   const ucfg_mac_sn& saved, bool replace_identity);
