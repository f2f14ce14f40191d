#pragma once

// Test bed for end-to-end tests against the simulated ostnet driver: flash images built from a
// few lines of description, a simulator mounted in a temporary directory, the real tools run in
// a private mount namespace where the simulator's tree covers /sys/bus/pci/drivers and
// /sys/class/net, and a small client that speaks the maintain protocol directly.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout/cfg.h"

namespace qxtest {

struct run_request; // tool_runner.h

// ---- flash images ---------------------------------------------------------------------------

inline constexpr uint32_t QX7_FLASH_SIZE = 0xCA000;
inline constexpr uint32_t QX3_FLASH_SIZE = 0x80000;
inline constexpr uint32_t QX7_UCFG_OFFSET = 0x41000;
inline constexpr uint32_t QX3_UCFG_OFFSET = 0x1e000;

std::vector<uint8_t> erased_image(size_t size);

// The CRC register after the bytes, started at all ones and not inverted at the end (the value
// a firmware trailer carries).
uint32_t firmware_crc(std::span<const uint8_t> bytes);

struct ucfg_desc {
    std::vector<std::string> macs; // "00:11:22:33:44:55", port 0 first
    std::string sn, pn, product;
};
// A valid record: the magic set, the texts zero-filled, every other field unset (0xFF).
ucfg_mac_sn make_ucfg(const ucfg_desc& desc);

struct net_config_spec {
    uint16_t pf0_device = 0x8308;
    uint16_t pf1_device = 0x8308;
};
// A configuration record with its length, version and checksum filled in.
net_config make_net_config(const net_config_spec& desc);

struct firmware_desc {
    bool qx3 = false;
    size_t size = 0;         // 0: code plus configuration partition of the layout
    uint32_t chip_group = 0; // 0: the layout's own
    uint8_t seed = 1;        // varies the code bytes between images
    bool crc = true;         // stamp the CRC trailer at 504
    std::optional<net_config> cfg;
    uint32_t version = 0; // the firmware version the simulated driver reports once written
};
std::vector<uint8_t> make_firmware(const firmware_desc& desc);

// A firmware image of the layout (0 bytes: code plus configuration partition).
inline std::vector<uint8_t> firmware_image(bool qx3, size_t size, uint8_t seed, bool crc = true) {
    firmware_desc desc;
    desc.qx3 = qx3;
    desc.size = size;
    desc.seed = seed;
    desc.crc = crc;
    return make_firmware(desc);
}

template <typename Record>
void put_record(std::vector<uint8_t>& image, size_t offset, const Record& record) {
    if (image.size() < offset + sizeof record)
        image.resize(offset + sizeof record, 0xff);
    std::memcpy(image.data() + offset, &record, sizeof record);
}

// The bytes of a record as flash or a file holds them.
template <typename Record>
std::vector<uint8_t> raw_bytes(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Expected and actual as a hex dump around the first difference; empty when equal.
std::string hex_diff(std::span<const uint8_t> expected, std::span<const uint8_t> actual);

// ---- running programs -----------------------------------------------------------------------

struct run_result {
    int status = -1; // exit status, 128 + signal number when killed, -1 when it timed out
    std::string out, err;
};

// ---- the simulator --------------------------------------------------------------------------

class simulator {
  public:
    // Why the simulator cannot be used here (no FUSE device, not root, not built), if so.
    static std::optional<std::string> unavailable();

    simulator();
    ~simulator();
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Adds a card described as in the simulator's description file; "flash" is filled in here.
    // With flash bytes, the card starts with them (padded with 0xFF); otherwise erased.
    size_t add_card(nlohmann::json card, const std::vector<uint8_t>& flash = {});
    void start(); // throws std::runtime_error with the simulator's complaint
    void stop();

    const std::string& dir() const { return dir_; }
    std::string mount_dir() const { return dir_ + "/mnt"; }
    std::string maintain_path(const std::string& ifname) const;

    std::vector<uint8_t> flash(size_t card) const;
    // The request log's lines without their time stamps.
    std::vector<std::string> log_lines() const;
    void control(const std::string& commands); // throws when the simulator refuses them

    // Runs argv (argv[0] a path) in a private mount namespace with the simulator's tree over
    // /sys/bus/pci/drivers and /sys/class/net.
    run_result run_in_sysfs(const std::vector<std::string>& argv, int timeout_s = 120) const;
    run_result run_tool(const std::vector<std::string>& args, int timeout_s = 120) const;
    // The request run_tool makes, for a test that needs more of the runner (a pid to signal, a
    // reader that goes away).
    run_request tool_request(const std::vector<std::string>& args) const;

  private:
    std::string flash_path(size_t card) const;

    std::string dir_;
    nlohmann::json cards_ = nlohmann::json::array();
    pid_t pid_ = -1;
};

// Reads the request log in steps: each call gives the lines added since the previous one.
class log_cursor {
  public:
    std::vector<std::string> new_lines(const simulator& sim) {
        std::vector<std::string> all = sim.log_lines();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

  private:
    size_t seen_ = 0;
};

// The setup of the demo: a 4-port QX7 card (0x8308) on functions 0000:01:00.0 (eth1, eth2) and
// 0000:01:00.1 (eth3, eth4), and a 1-port QX3 card (0x8208) on 0000:02:00.0 (eth5). Cards 0 and 1.
void add_demo_cards(simulator& sim, const std::vector<uint8_t>& qx7_flash = {},
                    const std::vector<uint8_t>& qx3_flash = {});

// Starts sim with the demo cards and the given flash contents: nothing when it runs, else why
// the simulator cannot run here (the caller skips its test).
std::optional<std::string> start_demo_sim(std::optional<simulator>& sim,
                                          const std::vector<uint8_t>& qx7_flash = {},
                                          const std::vector<uint8_t>& qx3_flash = {});

// The device table -l prints for the demo cards.
inline constexpr const char* DEMO_TABLE =
    "======= ostrel net devices =======\n"
    " idx port  name            device_id  pci-slot   mac-addr           link\n"
    " --  ----  ----            --------   ------     -------            ---\n"
    " 0   port0 eth1            8848:8308 0000:01:00.0 00:a0:c9:00:00:10  up\n"
    " 1   port1 eth2            8848:8308 0000:01:00.0 00:a0:c9:00:00:11  down\n"
    " 2   port2 eth3            8848:8308 0000:01:00.1 00:a0:c9:00:00:12  up\n"
    " 3   port3 eth4            8848:8308 0000:01:00.1 00:a0:c9:00:00:13  down\n"
    " 4   port0 eth5            8848:8208 0000:02:00.0 00:a0:c9:00:00:20  up\n";

// ---- a client of the maintain file ----------------------------------------------------------

std::vector<uint8_t> make_request(int32_t cmd, int32_t part, std::span<const uint8_t> data,
                                  int32_t reply_bytes, uint32_t magic = 0xa6a7a8a9);

struct reply {
    int32_t magic = 0, cmd = 0, arg0 = 0, data_bytes = 0, rev = 0;
    std::vector<uint8_t> data;
};

class maintain_file {
  public:
    explicit maintain_file(const std::string& path); // throws when it cannot be opened
    ~maintain_file();
    maintain_file(const maintain_file&) = delete;
    maintain_file& operator=(const maintain_file&) = delete;

    // Whole-file write lock; false when wait is off and another process holds it.
    bool lock(bool wait);
    void unlock();
    // One write() of the bytes at offset 0: the count written or -errno.
    long send(std::span<const uint8_t> bytes);
    // Everything, looping over short writes at advancing offsets: 0 or -errno.
    int send_all(std::span<const uint8_t> bytes);
    // The reply header from offset 0, then data_bytes (at most `limit`) in pieces of 4096.
    reply receive(size_t limit = 16u << 20);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// A read request (reply_bytes as the tool sends them) and its reply; throws on failure.
reply read_partition(const std::string& maintain, int32_t part, int32_t reply_bytes);
// A write request; 0 or -errno.
int write_partition(const std::string& maintain, int32_t part, std::span<const uint8_t> data);

} // namespace qxtest

// The simulator's own tests know the test bed by this name.
namespace sim_testbed = qxtest;
