#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "flash/flash_backend.h"
#include "layout/flash_layout.h"

// The two request functions every flash access goes through. Identifiers outside 1 to PART_MAX
// are refused with -22 before a read reaches any backend.
int write_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const uint8_t* data, int dlen);
int read_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                       uint8_t* out_buf);

// The backend a port has when no pass has chosen one: the image in memory for the pseudo-port
// of image-file mode, the driver's maintain file for every other port.
flash_backend& default_backend(const eth_dev* port);

// The backend that serves the port's requests now.
flash_backend& backend_for(const eth_dev* port);

// Chooses the backend of one port for the life of the object (one pass of the per-device
// sequence); the port's default comes back when it goes.
class flash_port {
  public:
    flash_port(const eth_dev* port, flash_backend& backend);
    ~flash_port();
    flash_port(const flash_port&) = delete;
    flash_port& operator=(const flash_port&) = delete;

  private:
    friend flash_backend& backend_for(const eth_dev* port);
    const eth_dev* port_;
    flash_backend* backend_;
    const flash_port* outer_;
};
