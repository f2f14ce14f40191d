#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cfg.h"
#include "discovery.h"
#include "flash_layout.h"

// --verify: reads the partition back after a firmware or PXE write and compares what the driver
// returns with what was written. A difference, or a partition that cannot be read back, ends
// the process with status 255 naming the partition and the first differing offset.
void verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len);

// --restore-cfg: the saved record of the named file, or the process ends with status 255 and a
// message saying why the file is refused (not 480 bytes, no record magic, unreadable).
ucfg_mac_sn read_saved_record(const char* fname);
