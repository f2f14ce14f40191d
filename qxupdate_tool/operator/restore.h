#pragma once

#include "layout/cfg.h"
#include "operator/step_result.h"

// --restore-cfg: fills rec with the saved record of the named file, or fails with a line saying
// why the file is refused (not 480 bytes, no record magic, unreadable).
step_result read_saved_record(const char* fname, ucfg_mac_sn& rec);
