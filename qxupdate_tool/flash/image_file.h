#pragma once

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

// Image-file mode: the pseudo-port and the whole image in memory.
extern eth_dev* fake_net_dev;
extern std::vector<uint8_t> in_file_eeprom;
extern int in_file_eeprom_len;

// True for the pseudo-port of image-file mode, whose requests are served from the image in
// memory instead of going to a driver.
bool is_image_file_port(const eth_dev* eth_dev);

// A read of the pseudo-port: the partition's bytes copied out of the image in memory.
int read_fake_file_eeprom_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                                  uint8_t* out_buf);

// Back to the start-up state: no pseudo-port, no image.
void reset_image_file();
