#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// One way to reach a port's flash: the driver's maintain file, an image file held in memory, or
// the overlay of a dry run laid over one of those. The request functions (flash_port.h) hand
// every request to the backend chosen for its port; nothing above them asks which one it is.
class flash_backend {
  public:
    virtual ~flash_backend() = default;
    // A partition read, as read_flash_partion gives it: the data bytes read, or a negative result.
    virtual int read(eth_dev* port, FLASH_PART partion, const char* out_bin_fname,
                     uint8_t* out_buf) = 0;
    // A partition write, as write_flash_partion gives it: 0, or a negative result.
    virtual int write(eth_dev* port, FLASH_PART partion, const uint8_t* data, int dlen) = 0;
};
