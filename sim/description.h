#pragma once

// What the simulator serves, as read from a JSON description file. Every sysfs attribute is kept
// as the exact text the file holds; an attribute that is absent is simply not in the map, which
// is how a port without port_idx or a function without vendor is described.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "faults.h"
#include "timing.h"

namespace ostnet_sim {

enum class chip_layout { qx7, qx3 };

using attribute_map = std::map<std::string, std::string>;

struct port_desc {
    std::string ifname;
    attribute_map attrs; // carrier, address, port_idx, ... as file texts
};

struct function_desc {
    std::string pci;     // directory name, e.g. 0000:01:00.0
    attribute_map attrs; // vendor, device, ...
    bool has_net = true; // false: the function has no net directory at all
    std::vector<port_desc> ports;
};

struct card_desc {
    std::string name;
    uint16_t vendor = 0x8848;
    uint16_t device = 0x8308;
    chip_layout layout = chip_layout::qx7;
    std::string flash_path;
    uint32_t flash_size = 0;
    std::optional<std::vector<uint8_t>> fw_version; // the 20-byte record, when the card has one
    fault_settings faults;
    flash_timing timing;
    std::vector<function_desc> functions;
};

struct sim_description {
    std::string log_path; // empty: no request log file
    std::vector<card_desc> cards;
};

struct description_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Relative flash and log paths are taken from base_dir. Throws description_error.
sim_description parse_description(const std::string& json_text, const std::string& base_dir);
sim_description load_description(const std::string& path);

// Layout a device id implies when the description names none.
chip_layout layout_for_device(uint16_t device);

} // namespace ostnet_sim
