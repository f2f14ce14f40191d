#pragma once

#include <cstdint>
#include <string>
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

// Where the image file ends against an area: at or past its end, inside it, or at or before its
// first byte.
enum class image_end { past_area, inside_area, before_area };
image_end image_end_against(const partion_area& area);
// The image's length beside the area, as the messages about a cut record give it:
// "(266340 bytes; the record takes 0x41000-0x411df)".
std::string image_length_beside_record(const partion_area& record);

// The area of the partition copied from the image into out_buf (when given): the area's size,
// or 0 when the image is too short for it. An identifier without an area ends the process.
// No dump file is written here; the backend writes it.
int read_fake_file_eeprom_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                                  uint8_t* out_buf);

// Writes a partition's data into the image in memory at the partition's area, under a card's
// rules: a partition without an area, or data larger than the partition takes, is refused
// (-22, -27); an image too short for the write grows with erased bytes (0xff). 0 when written.
int write_image_area(FLASH_PART partion, const uint8_t* data, int dlen);

// The image in memory as a flash backend: reads come from it (a dump file, when asked for,
// receives the area's bytes). Writes are dropped, unless --eeprom-out names the file the run
// writes its image to; then they go into the image with write_image_area.
flash_backend& image_file_backend();

// Back to the start-up state: no pseudo-port, no image.
void reset_image_file();
