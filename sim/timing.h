#pragma once

// How long a card's flash takes to serve a request, so that a run against the simulator can
// take the time a run against a real adapter takes. Set per card in the description ("timing"
// object) or at run time through the control file, under the same names. All zero (the
// default) serves every request at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostnet_sim {

struct flash_timing {
    uint32_t read_kib_s = 0;  // read rate; 0: reads take no time for their bytes
    uint32_t write_kib_s = 0; // programming rate, erase included; 0: no time for the bytes
    uint32_t request_ms = 0;  // fixed cost of every request carried out

    bool operator==(const flash_timing&) const = default;
};

bool is_timing_name(std::string_view name);

// Applies one "name value" setting; false (nothing changed) for an unknown name or a value that
// is not a whole number of its range.
bool apply_timing(flash_timing& timing, std::string_view name, std::string_view value);

// The settings that differ from the defaults, e.g. "write_kib_s=300 request_ms=1"; empty when
// none does.
std::string describe_timing(const flash_timing& timing);

// Microseconds a request moving `bytes` takes: its fixed cost plus its bytes at the rate of its
// direction, rounded up to whole microseconds.
uint64_t request_micros(const flash_timing& timing, bool is_write, uint64_t bytes);

} // namespace ostnet_sim
