#pragma once

#include <cstdint>
#include <vector>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

inline constexpr int32_t MAINTAIN_MAGIC = static_cast<int32_t>(0xa6a7a8a9);
inline constexpr int32_t MAINTAIN_REPLY_MAGIC = static_cast<int32_t>(0xB6B7B8B9);
inline constexpr int FILE_RW_LOCK_TIME = 60;

enum MAINTAIN_CMD : int32_t {
    MT_READ_FLASH = 0,
    MT_WRITE_FLASH = 1,
};

// Header of the request written at offset 0 of the maintain file; the data follows it.
struct maintain_req {
    int32_t magic;
    int32_t cmd;
    int32_t arg0;
    int32_t req_data_bytes;
    int32_t reply_bytes;
};

// Header of the reply read back from offset 0; data_bytes of data follow it.
struct maintain_reply {
    int32_t magic;
    int32_t cmd;
    int32_t arg0;
    int32_t data_bytes;
    int32_t rev;
};

static_assert(sizeof(maintain_req) == 20, "maintain request header is 20 bytes on the wire");
static_assert(sizeof(maintain_reply) == 20, "maintain reply header is 20 bytes on the wire");

int write_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const uint8_t* data, int dlen);
int read_flash_partion(eth_dev* eth_dev, FLASH_PART partion, const char* out_bin_fname,
                       uint8_t* out_buf);
