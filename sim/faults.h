#pragma once

// Misbehaviours a card can be told to show, so the tool's handling of a failing or lying driver
// can be exercised. Set per card in the description ("faults" object) or at run time through
// the control file; both use the same names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostnet_sim {

struct fault_settings {
    bool ignore_writes = false;              // write requests succeed but flash stays unchanged
    std::optional<uint32_t> flip_bit;        // bit number in the written data that gets inverted
    int fail_writes = 0;                     // the next N write requests fail with EIO
    int fail_reads = 0;                      // the next N read requests fail with EIO
    std::optional<uint32_t> short_write;     // each write call accepts at most this many bytes
    std::optional<int32_t> reply_data_bytes; // data_bytes of every reply, whatever was asked
    std::optional<uint32_t> cut_reply;       // replies carry at most this many data bytes,
                                             // while their data_bytes still counts them all
    uint32_t delay_ms = 0;                   // every request waits this long before it is served
    bool no_version = false;                 // VERSION_INFO replies carry no record
    // The next N requests are served as if no fault were set, so that a fault can be aimed at a
    // later request of a run (the third request, say) rather than at its first one.
    int after = 0;

    bool operator==(const fault_settings&) const = default;
};

// Applies one "name value" setting ("reset" alone takes no value, every other name needs one).
// Returns false when the name is unknown or the value is missing or does not fit it; the
// settings are then unchanged.
bool apply_fault(fault_settings& faults, std::string_view name, std::string_view value);

// One line listing the settings that differ from the defaults, e.g. "fail_writes=2 delay_ms=5".
std::string describe_faults(const fault_settings& faults);

} // namespace ostnet_sim
