#pragma once

#include <cstdint>

#include "layout/flash_layout.h"

// Takes the driver's reply from fd, positioned at its start, into buf (room for the 20-byte
// header and max_data bytes) and hands the data to the dump file and/or out_buf. The result is
// that of read_flash_partion.
int take_reply(int fd, FLASH_PART partion, uint8_t* buf, int max_data, const char* out_bin_fname,
               uint8_t* out_buf);
