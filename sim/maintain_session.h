#pragma once

// One open maintain file, as the driver handles it: a request record is written at offset 0
// (the kernel may hand a large one over in several pieces at increasing offsets), checked as soon
// as its header is in, carried out once its last data byte arrives, and for a read the reply is
// then read back from offset 0.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card.h"
#include "request_log.h"
#include "sim_clock.h"
#include "wire.h"

namespace ostnet_sim {

class maintain_session {
  public:
    maintain_session(card& card, std::string ifname, request_log& log, sim_clock& clock)
        : card_(card), ifname_(std::move(ifname)), log_(log), clock_(clock) {}
    ~maintain_session(); // an unfinished request is logged as incomplete
    maintain_session(const maintain_session&) = delete;
    maintain_session& operator=(const maintain_session&) = delete;

    // Bytes taken, or a negative errno: EINVAL for a malformed request, EFBIG for data larger
    // than the partition, EIO for an injected failure or a flash file that cannot be written.
    // Holds the card while it works, so a slow request keeps the card's other ports waiting.
    long write(uint64_t offset, std::span<const uint8_t> data);
    // Bytes of the prepared reply from offset on; 0 past its end or when there is none.
    long read(uint64_t offset, std::span<uint8_t> out) const;

  private:
    long begin_request(std::span<const uint8_t> data);
    long refuse(int err, const std::string& outcome, const std::string& reason);
    int check_request(const wire_request& h, std::string& reason);
    long carry_out();
    // Waits as long as the card takes for the request (delay fault plus flash timing).
    void take_time(bool is_write, uint64_t bytes);
    std::vector<uint8_t> reply_data(const wire_request& h) const;
    void note_flashed_version(std::span<const uint8_t> image);
    void settle(const std::string& outcome, std::optional<int32_t> data_bytes = std::nullopt,
                const std::string& reason = {});

    card& card_;
    std::string ifname_;
    request_log& log_;
    sim_clock& clock_;
    mutable std::mutex lock_; // one caller at a time on this open file
    std::optional<wire_request> header_; // of the request being assembled
    std::vector<uint8_t> pending_;       // its bytes so far
    std::vector<uint8_t> reply_;
    // The card's settings as the request being assembled runs under them: taken when its header
    // arrives (no faults while `after` holds them back), so a change through the control file
    // applies from the next request on.
    card_settings settings_;
    std::optional<uint64_t> started_ms_; // when the request began to be carried out
};

} // namespace ostnet_sim
