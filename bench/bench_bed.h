#pragma once

// The simulated machine the whole-tool benchmarks run on: the ostnet simulator serving a number
// of 4-port QX7 adapters, its tree mounted over /sys for this process and its children (the
// benchmark runs in a mount namespace of its own), and the files the commands read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proc_run.h"
#include "sim_testbed.h"

namespace bench {

class bed {
  public:
    // ports: a multiple of 4; adapter a has functions 0000:<a+1>:00.0 and .1 with two ports
    // each, eth<4a+1> .. eth<4a+4>. The first adapter's flash holds a stored user
    // configuration and configuration record, as a card in service does.
    explicit bed(int ports);
    ~bed();

    int ports() const { return ports_; }
    const sim_testbed::simulator& sim() const { return sim_; }

    // A file in the bed's directory, written once with the given bytes.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes);
    std::string path(const std::string& name) const { return sim_.dir() + "/" + name; }

  private:
    int ports_;
    sim_testbed::simulator sim_;
    std::optional<sysfs_cover> cover_;
};

// The bed with this many ports, started on first use; the previous one is stopped.
bed& testbed(int ports);
void release_testbed();

// A firmware file of the QX7 layout with a CRC trailer, of the given size.
std::vector<uint8_t> firmware_file(size_t size);

// The user configuration record stored in the first adapter's flash.
ucfg_mac_sn stored_ucfg();

} // namespace bench
