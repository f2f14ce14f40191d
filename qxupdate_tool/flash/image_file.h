#pragma once

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"
#include "flash/flash_backend.h"
#include "layout/flash_layout.h"

// Image-file mode: the pseudo-port and the whole image in memory.
extern eth_dev* fake_net_dev;
extern std::vector<uint8_t> in_file_eeprom;
extern int in_file_eeprom_len;

// True for the pseudo-port of image-file mode, whose requests are served from the image in
// memory instead of going to a driver.
bool is_image_file_port(const eth_dev* eth_dev);

// The area of the partition copied from the image into out_buf (when given): the area's size,
// or 0 when the image is too short for it. An identifier without an area ends the process.
int read_fake_file_eeprom_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                                  uint8_t* out_buf);

// The image in memory as a flash backend: reads come from it, writes are dropped.
flash_backend& image_file_backend();

// Back to the start-up state: no pseudo-port, no image.
void reset_image_file();
