#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "flash/flash_backend.h"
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

// The driver's maintain file as a flash backend: one request record per partition read or
// write, under the maintain file's lock.
flash_backend& driver_channel();

// Hands reply data to the caller of a read: into the dump file (printing "out to: ...") and/or
// the caller's buffer. The data bytes, or -5 when the dump file was not written whole.
int deliver_reply(const uint8_t* data, int data_bytes, const char* out_bin_fname,
                  uint8_t* out_buf);
