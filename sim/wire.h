#pragma once

// The maintain file's records as the driver sees them. Kept apart from the tool's own
// declarations on purpose: the simulator checks the tool's bytes against its own reading of
// the protocol.

#include <cstdint>

namespace ostnet_sim {

inline constexpr uint32_t REQUEST_MAGIC = 0xa6a7a8a9;
inline constexpr uint32_t REPLY_MAGIC = 0xb6b7b8b9;
inline constexpr int32_t CMD_READ = 0;
inline constexpr int32_t CMD_WRITE = 1;
inline constexpr int32_t PART_VERSION_INFO = 10;
inline constexpr uint32_t HEADER_BYTES = 20;

struct wire_request {
    uint32_t magic;
    int32_t cmd;
    int32_t arg0;
    int32_t req_data_bytes;
    int32_t reply_bytes;
};

struct wire_reply {
    uint32_t magic;
    int32_t cmd;
    int32_t arg0;
    int32_t data_bytes;
    int32_t rev;
};

static_assert(sizeof(wire_request) == HEADER_BYTES);
static_assert(sizeof(wire_reply) == HEADER_BYTES);

} // namespace ostnet_sim
