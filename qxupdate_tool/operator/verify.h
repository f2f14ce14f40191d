#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"
#include "operator/step_result.h"

// --verify: reads the partition back after a firmware or PXE write and compares what the driver
// returns with what was written, printing what was compared. A difference, or a partition that
// cannot be read back, fails with a line naming the partition and the first differing offset.
step_result verify_written(eth_dev* net_dev, FLASH_PART partion, const uint8_t* data, int len);
