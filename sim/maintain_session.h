#pragma once

// One open maintain file, as the driver handles it: a request record is written at offset 0
// (the kernel may hand a large one over in several pieces at increasing offsets), checked as soon
// as its header is in, carried out once its last data byte arrives, and for a read the reply is
// then read back from offset 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card.h"
#include "request_log.h"
#include "wire.h"

namespace ostnet_sim {

class maintain_session {
  public:
    maintain_session(card& card, std::string ifname, request_log& log)
        : card_(card), ifname_(std::move(ifname)), log_(log) {}
    ~maintain_session(); // an unfinished request is logged as incomplete
    maintain_session(const maintain_session&) = delete;
    maintain_session& operator=(const maintain_session&) = delete;

    // Bytes taken, or a negative errno: EINVAL for a malformed request, EFBIG for data larger
    // than the partition, EIO for an injected failure or a flash file that cannot be written.
    long write(uint64_t offset, std::span<const uint8_t> data);
    // Bytes of the prepared reply from offset on; 0 past its end or when there is none.
    long read(uint64_t offset, std::span<uint8_t> out) const;

  private:
    long refuse(int err, const std::string& outcome, const std::string& reason);
    int check_request(const wire_request& h, std::string& reason);
    long carry_out();
    std::vector<uint8_t> reply_data(const wire_request& h) const;
    // The card's faults, or none while the request is one that `after` holds them back from.
    const fault_settings& faults() const;
    void settle(const std::string& outcome, std::optional<int32_t> data_bytes = std::nullopt,
                const std::string& reason = {});

    card& card_;
    std::string ifname_;
    request_log& log_;
    std::optional<wire_request> header_; // of the request being assembled
    std::vector<uint8_t> pending_;       // its bytes so far
    std::vector<uint8_t> reply_;
    bool held_back_ = false; // the request being assembled is served without faults
};

} // namespace ostnet_sim
