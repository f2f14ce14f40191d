/*
 * Reads, prints and turns into waits the per-card flash timing settings. apply_timing picks one of
 * the three fields by name and stores a value only when it parses; describe_timing lists the
 * nonzero fields in fixed order; request_micros gives the wait for one request.
 */
#include "timing.h"

#include <charconv>

namespace ostnet_sim {
namespace {

bool parse_u32(std::string_view text, uint32_t& out) {
    uint32_t value = 0;
    // from_chars takes no sign or leading space and reports overflow past uint32_t, and the end
    // check rejects trailing text such as "12x".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

} // namespace

bool is_timing_name(std::string_view name) {
    return name == "read_kib_s" || name == "write_kib_s" || name == "request_ms";
}

bool apply_timing(flash_timing& timing, std::string_view name, std::string_view value) {
    uint32_t* field = name == "read_kib_s"    ? &timing.read_kib_s
                      : name == "write_kib_s" ? &timing.write_kib_s
                      : name == "request_ms"  ? &timing.request_ms
                                              : nullptr;
    // An unknown name returns false before any parsing, leaving the settings unchanged.
    return field != nullptr && parse_u32(value, *field);
}

std::string describe_timing(const flash_timing& t) {
    std::string out;
    auto add = [&out](const char* name, uint32_t value) {
        if (value == 0)
            return;
        if (!out.empty())
            out += ' ';
        out += std::string(name) + "=" + std::to_string(value);
    };
    add("read_kib_s", t.read_kib_s);
    add("write_kib_s", t.write_kib_s);
    add("request_ms", t.request_ms);
    return out;
}

uint64_t request_micros(const flash_timing& t, bool is_write, uint64_t bytes) {
    uint64_t micros = uint64_t{t.request_ms} * 1000;
    const uint64_t kib_s = is_write ? t.write_kib_s : t.read_kib_s;
    if (kib_s != 0 && bytes != 0) {
        // bytes * 1e6 / (kib_s * 1024): at most 2^31 bytes times 1e6 stays far below 2^64.
        const uint64_t bytes_per_s = kib_s * 1024;
        // Rounds up: write_kib_s=300 and 4096 bytes give 307200 bytes/s and 4096000000/307200 =
        // 13333.3, so 13334 µs, plus 1000 µs for request_ms=1.
        micros += (bytes * 1000000 + bytes_per_s - 1) / bytes_per_s;
    }
    return micros;
}

} // namespace ostnet_sim
