#pragma once

#include "layout/cfg.h"

// --restore-cfg: the saved record of the named file, or the process ends with status 255 and a
// message saying why the file is refused (not 480 bytes, no record magic, unreadable).
ucfg_mac_sn read_saved_record(const char* fname);
