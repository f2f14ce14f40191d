// How long the simulated flash takes, and which requests may be in flight together: the wait a
// request asks for, the time stamps of the request log, requests to two cards served at once and
// requests to one card served in turn. Time is a clock of the test's own: nothing is measured.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine.h"

namespace {

using namespace ostnet_sim;
using nlohmann::json;
using namespace std::chrono_literals;

struct timing_case {
    flash_timing timing;
    bool is_write;
    uint64_t bytes;
    uint64_t micros;
};

TEST(SimTimingArithmetic, fixed_cost_plus_bytes_at_the_rate_rounded_up) {
    const timing_case cases[] = {
        {{0, 0, 0}, true, 0x41000, 0},                    // the default: no time at all
        {{0, 0, 7}, false, 480, 7000},                    // no rate: the fixed cost only
        {{1024, 0, 0}, false, 1024, 977},                 // 1 KiB at 1 MiB/s: 976.5625 us
        {{1024, 0, 0}, true, 1024, 0},                    // a read rate does not slow writes
        {{0, 256, 2}, true, 256 * 1024, 1002000},         // 256 KiB at 256 KiB/s, plus 2 ms
        {{0, 300, 0}, true, 480, 1563},                   // a user record at 300 KiB/s
        {{40960, 300, 0}, false, 0x41000, 6348},          // a firmware read at 40 MiB/s
        {{0, 300, 1}, true, 0xCA000, 1000 + 2693334},     // a full QX7 image at 300 KiB/s
        {{0xffffffff, 0, 0}, false, 1, 1},                // no overflow at the largest rate
        {{0, 1, 0xffffffff}, true, 64u << 20, 4294967295000 + 65536000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_micros(c.timing, c.is_write, c.bytes), c.micros)
            << c.timing.read_kib_s << "/" << c.timing.write_kib_s << "/" << c.timing.request_ms
            << " " << (c.is_write ? "write " : "read ") << c.bytes;
}

// Time moves only when a request waits, by exactly the wait. Optionally the first wait is held
// until the test releases it, which keeps a request in flight for as long as the test needs.
class test_clock final : public sim_clock {
  public:
    uint64_t now_ms() override {
        std::lock_guard hold(lock_);
        return micros_ / 1000;
    }
    void sleep_micros(uint64_t micros) override {
        std::unique_lock hold(lock_);
        if (hold_first_ && !held_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return released_; });
        }
        waits_.push_back(micros);
        micros_ += micros;
    }

    void hold_first_wait() { hold_first_ = true; }
    // False when no request came to wait within the time given (the test then fails).
    bool wait_until_held() {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 30s, [this] { return held_; });
    }
    void release() {
        std::lock_guard hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<uint64_t> waits() {
        std::lock_guard hold(lock_);
        return waits_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t micros_ = 1000000; // starts at 1000 ms
    std::vector<uint64_t> waits_;
    bool hold_first_ = false, held_ = false, released_ = false;
};

std::vector<uint8_t> request(int32_t cmd, int32_t part, size_t data_bytes, int32_t reply_bytes,
                             uint32_t magic = REQUEST_MAGIC) {
    wire_request h{magic, cmd, part, static_cast<int32_t>(data_bytes), reply_bytes};
    std::vector<uint8_t> bytes(sizeof h + data_bytes, 0x5a);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

const std::vector<uint8_t> READ_UCFG = request(CMD_READ, 3, 0, 500);
const std::vector<uint8_t> WRITE_UCFG = request(CMD_WRITE, 3, 480, 0);

class SimTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sim_timing.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        engine_.reset();
        std::filesystem::remove_all(dir_);
    }

    // A QX7 card with its ports on one function; flash in <first port>.bin.
    static json card(const std::vector<std::string>& ifnames, json extra = json::object()) {
        json ports = json::array();
        for (const auto& name : ifnames)
            ports.push_back({{"ifname", name}});
        json c = {{"device", "0x8308"},
                  {"flash", ifnames.at(0) + ".bin"},
                  {"functions", {{{"pci", "0000:0" + ifnames[0] + ":00.0"}, {"ports", ports}}}}};
        c.update(extra);
        return c;
    }

    void start(json cards) {
        json desc = {{"cards", cards}, {"log", "requests.log"}};
        engine_ = std::make_unique<engine>(parse_description(desc.dump(), dir_), &clock_);
    }

    long send(const std::string& ifname, const std::vector<uint8_t>& bytes) {
        auto session = engine_->open_maintain(ifname);
        return session->write(0, bytes);
    }

    std::vector<std::string> log_lines() const {
        std::ifstream in(dir_ + "/requests.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string dir_;
    test_clock clock_;
    std::unique_ptr<engine> engine_;
};

TEST_F(SimTiming, a_request_waits_its_fixed_time_plus_its_bytes_and_the_log_shows_when) {
    start({card({"eth0"}, {{"timing", {{"read_kib_s", 1024}, {"write_kib_s", 512},
                                       {"request_ms", 3}}},
                           {"faults", {{"delay_ms", 5}}}})});
    EXPECT_EQ(send("eth0", READ_UCFG), 20);
    EXPECT_EQ(send("eth0", request(CMD_READ, 3, 0, 100)), 20); // 80 bytes fit the reply
    EXPECT_EQ(send("eth0", WRITE_UCFG), 500);
    EXPECT_EQ(send("eth0", request(CMD_READ, 3, 0, 500, 0x1234)), -EINVAL);
    // delay 5 ms + fixed 3 ms + the bytes: 480 at 1 MiB/s, 80 at 1 MiB/s, 480 at 512 KiB/s.
    EXPECT_EQ(clock_.waits(), (std::vector<uint64_t>{8000 + 458, 8000 + 77, 8000 + 916}))
        << "a refused request takes no time";
    const std::string ucfg_read = "eth0 cmd=read part=3 req_data_bytes=0 reply_bytes=";
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  ucfg_read + "500 outcome=ok data_bytes=480 start_ms=1000 end_ms=1008",
                  ucfg_read + "100 outcome=ok data_bytes=80 start_ms=1008 end_ms=1016",
                  "eth0 cmd=write part=3 req_data_bytes=480 reply_bytes=0 outcome=ok "
                  "start_ms=1016 end_ms=1025",
                  "eth0 cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=einval "
                  "reason=magic start_ms=1025 end_ms=1025"}));
}

TEST_F(SimTiming, the_control_file_sets_the_timing_and_reset_keeps_it) {
    start({card({"eth0"})});
    EXPECT_EQ(send("eth0", READ_UCFG), 20);
    EXPECT_EQ(send("eth0", WRITE_UCFG), 500);
    EXPECT_TRUE(clock_.waits().empty()) << "without timing a request is served at once";

    std::string message;
    ASSERT_TRUE(engine_->control("eth0 write_kib_s 300\nall request_ms 1\neth0 delay_ms 2\n"
                                 "eth0 reset\n",
                                 message))
        << message;
    EXPECT_EQ(engine_->control_status(), "card 0: eth0 faults: none timing: write_kib_s=300 "
                                         "request_ms=1\n");
    EXPECT_EQ(send("eth0", WRITE_UCFG), 500);
    EXPECT_EQ(send("eth0", READ_UCFG), 20);
    EXPECT_EQ(clock_.waits(), (std::vector<uint64_t>{1000 + 1563, 1000}));

    ASSERT_TRUE(engine_->control("eth0 write_kib_s 0\neth0 request_ms 0", message));
    EXPECT_EQ(engine_->control_status(), "card 0: eth0 faults: none\n");
}

TEST_F(SimTiming, a_slow_card_does_not_hold_up_another_card_nor_the_control_file) {
    clock_.hold_first_wait();
    start({card({"eth0"}, {{"timing", {{"request_ms", 1000}}}}), card({"eth5"})});
    auto slow = std::async(std::launch::async, [&] { return send("eth0", READ_UCFG); });
    ASSERT_TRUE(clock_.wait_until_held()) << "the slow request never came to wait";

    auto other = std::async(std::launch::async, [&] { return send("eth5", READ_UCFG); });
    const bool other_done = other.wait_for(30s) == std::future_status::ready;
    const std::string status = engine_->control_status();
    clock_.release();

    EXPECT_TRUE(other_done) << "the other card's request waited for the slow card";
    EXPECT_EQ(other.get(), 20);
    EXPECT_EQ(slow.get(), 20);
    EXPECT_EQ(status, "card 0: eth0 faults: none timing: request_ms=1000 busy\n"
                      "card 1: eth5 faults: none\n");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("eth5 ")) << "settled while the slow one was in flight";
    EXPECT_TRUE(lines[1].starts_with("eth0 "));
}

TEST_F(SimTiming, requests_to_one_card_are_served_one_after_the_other) {
    clock_.hold_first_wait();
    start({card({"eth0", "eth1"}, {{"timing", {{"request_ms", 2}}}})});
    auto first = std::async(std::launch::async, [&] { return send("eth0", WRITE_UCFG); });
    ASSERT_TRUE(clock_.wait_until_held()) << "the first request never came to wait";

    std::mutex& card_lock = engine_->card_at(0).request_lock();
    const bool card_was_free = card_lock.try_lock();
    if (card_was_free)
        card_lock.unlock();
    EXPECT_FALSE(card_was_free) << "a waiting request must keep its card";
    auto second = std::async(std::launch::async, [&] { return send("eth1", READ_UCFG); });
    // Not a time limit: the second request may not finish at all while the first one waits.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    clock_.release();

    EXPECT_EQ(first.get(), 500);
    EXPECT_EQ(second.get(), 20);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "eth0 cmd=write part=3 req_data_bytes=480 reply_bytes=0 outcome=ok "
                  "start_ms=1000 end_ms=1002",
                  "eth1 cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok "
                  "data_bytes=480 start_ms=1002 end_ms=1004"}));
}

} // namespace
