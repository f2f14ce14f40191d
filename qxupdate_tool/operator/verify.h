#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// --verify: reads the partition back after a firmware or PXE write and compares what the driver
// returns with what was written. A difference, or a partition that cannot be read back, ends
// the process with status 255 naming the partition and the first differing offset.
void verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len);
