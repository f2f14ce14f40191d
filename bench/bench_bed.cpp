/*
 * Builds and keeps the simulated machine the benchmarks run on. A bed lays out ports/4 adapters as
 * functions of one simulated card, starts the simulator and then covers sysfs with its mount
 * directory. It tears these down in the opposite order. `testbed` keeps a single bed in a
 * file-scope pointer and rebuilds it when a different port count is asked for. `file` writes
 * inputs into the simulator's directory.
 */
#include "bench_bed.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

using nlohmann::json;

// Two lowercase hex digits of the low byte only: 258 gives "02".
std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xff);
    return buf;
}

// Worked case: adapter 1, function 1, k 0 gives idx 2 and n 6, so eth7, carrier 1 (even idx), MAC
// 00:a0:c9:00:06:10, PCI 0000:02:00.1. Adapter 0's MACs equal those in stored_ucfg.
json adapter_functions(int adapter) {
    json functions = json::array();
    for (int fn = 0; fn < 2; ++fn) {
        json ports = json::array();
        for (int k = 0; k < 2; ++k) {
            const int idx = 2 * fn + k;
            const int n = 4 * adapter + idx;
            ports.push_back({{"ifname", "eth" + std::to_string(n + 1)},
                             {"port_idx", idx},
                             {"carrier", idx % 2 == 0 ? 1 : 0},
                             {"mac", "00:a0:c9:" + hex2(n >> 8) + ":" + hex2(n) + ":10"}});
        }
        functions.push_back(
            {{"pci", "0000:" + hex2(adapter + 1) + ":00." + std::to_string(fn)}, {"ports", ports}});
    }
    return functions;
}

// A card in service: erased flash with a user configuration record and a configuration record.
std::vector<uint8_t> card_flash() {
    auto flash = sim_testbed::erased_image(sim_testbed::QX7_FLASH_SIZE);
    sim_testbed::put_record(flash, 0x40000, sim_testbed::make_net_config({}));
    sim_testbed::put_record(flash, sim_testbed::QX7_UCFG_OFFSET, stored_ucfg());
    return flash;
}

std::unique_ptr<bed> current;

} // namespace

ucfg_mac_sn stored_ucfg() {
    return sim_testbed::make_ucfg(
        {{"00:a0:c9:00:00:10", "00:a0:c9:00:01:10", "00:a0:c9:00:02:10", "00:a0:c9:00:03:10"},
         "SN0123456789",
         "PN-QX7-4P",
         "QX7 4-port 10G"});
}

// Four ports make one adapter; 6 or 0 throws before anything starts.
bed::bed(int ports) : ports_(ports) {
    if (ports <= 0 || ports % 4 != 0)
        throw std::invalid_argument("ports must be a positive multiple of 4");
    json functions = json::array();
    for (int a = 0; a < ports / 4; ++a)
        for (auto& f : adapter_functions(a))
            functions.push_back(f);
    // One simulated card carries every function: the driver side is the same for each port, and
    // one flash file keeps the bed small.
    sim_.add_card({{"name", "qx7"},
                   {"device", "0x8308"},
                   {"fw_version", {{"fw", "1.4.2.0"}, {"pxe", "2.1.0"}}},
                   {"functions", functions}},
                  card_flash());
    sim_.start();
    // The cover needs the simulator's mount directory, so it comes after start.
    cover_.emplace(sim_.mount_dir());
}

bed::~bed() {
    cover_.reset();
    sim_.stop();
}

std::string bed::file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = path(name);
    struct stat st;
    // An existing file is returned as it is; its bytes are not compared with the new ones.
    if (::stat(p.c_str(), &st) != 0) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + p);
    }
    return p;
}

bed& testbed(int ports) {
    if (!current || current->ports() != ports) {
        // Resetting first stops the old simulator before the new one starts, so two never run at
        // once.
        current.reset();
        current = std::make_unique<bed>(ports);
    }
    return *current;
}

void release_testbed() {
    current.reset();
}

std::vector<uint8_t> firmware_file(size_t size) {
    sim_testbed::firmware_desc desc;
    desc.size = size;
    // This is the same net configuration record that card_flash stores at 0x40000.
    desc.cfg = sim_testbed::make_net_config({});
    return sim_testbed::make_firmware(desc);
}

} // namespace bench
