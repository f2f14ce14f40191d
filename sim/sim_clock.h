#pragma once

// The simulator's only view of time: the request log's time stamps and the waits of slow
// requests go through it, so tests can put a clock of their own in its place instead of
// measuring how long something took.

#include <chrono>
#include <cstdint>
#include <thread>

namespace ostnet_sim {

class sim_clock {
  public:
    virtual ~sim_clock() = default;
    // Milliseconds of a monotonic clock (the log's time stamps).
    virtual uint64_t now_ms() = 0;
    // Holds the calling request back; called only for a wait longer than zero.
    virtual void sleep_micros(uint64_t micros) = 0;
};

class steady_sim_clock final : public sim_clock {
  public:
    uint64_t now_ms() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void sleep_micros(uint64_t micros) override {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
};

} // namespace ostnet_sim
