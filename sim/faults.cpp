/*
 * Parses and prints a card's fault settings. apply_fault sends each name to one of three setters:
 * an on/off switch, an optional number, or a plain non-negative number. All three parse through
 * parse_number. It works on a copy and stores the copy only when the setter accepted the value, so
 * a rejected line leaves the caller's settings as they were. describe_faults turns the settings
 * back into name=value words, in a fixed order, listing only the ones that are set.
 */
#include "faults.h"

#include <charconv>
#include <limits>

namespace ostnet_sim {
namespace {

// Accepts an optional leading minus, then decimal digits or 0x/0X hexadecimal digits. The value is
// parsed as int64_t and then range-checked against T. For example "-0x10" gives -16, while "12abc"
// and "-" give nullopt.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    int base = 10;
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    // At least one digit must follow the prefix, so "0x" alone stays decimal and then fails on the
    // x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    int64_t wide = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), wide, base);
    // The whole text must be consumed, so trailing characters are refused rather than ignored, and
    // an empty digit run is refused too.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        wide = -wide;
    // The bounds are compared in int64_t, which holds all of uint32_t. A negative value for a
    // uint32_t field fails here because its minimum is 0, and "4294967296" parses but is refused
    // for uint32_t.
    if (wide < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        wide > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    value = static_cast<T>(wide);
    return value;
}

// Only these exact lowercase words are accepted, so "On" or "yes" give nullopt.
std::optional<bool> parse_switch(std::string_view text) {
    if (text == "on" || text == "1" || text == "true")
        return true;
    if (text == "off" || text == "0" || text == "false")
        return false;
    return std::nullopt;
}

// "off" clears an optional setting; anything else must be a number of its type.
template <typename T>
bool set_optional(std::optional<T>& field, std::string_view text) {
    if (text == "off") {
        field.reset();
        return true;
    }
    auto value = parse_number<T>(text);
    if (!value)
        return false;
    field = *value;
    return true;
}

// "off" is not accepted here, so clearing a count or a delay takes an explicit 0.
template <typename T>
bool set_number(T& field, std::string_view text) {
    auto value = parse_number<T>(text);
    // The < 0 test can only hold for a signed T. For delay_ms (uint32_t), the range check has
    // already refused negatives.
    if (!value || *value < 0)
        return false;
    field = *value;
    return true;
}

bool set_switch(bool& field, std::string_view text) {
    auto value = parse_switch(text);
    if (!value)
        return false;
    field = *value;
    return true;
}

} // namespace

// An unknown name leaves ok false. short_write also refuses 0, but it still accepts "off", because
// an empty optional compares unequal to 0u. Signed optionals such as reply_data_bytes accept
// negative numbers.
bool apply_fault(fault_settings& faults, std::string_view name, std::string_view value) {
    // Every fault but reset takes a value: a line that lost its value is a mistake, not "off".
    if (value.empty() != (name == "reset"))
        return false;
    // Working on a copy keeps a short_write of 0 out of the caller's settings, even though
    // set_optional has already stored it in next.
    fault_settings next = faults;
    bool ok = false;
    if (name == "ignore_writes")
        ok = set_switch(next.ignore_writes, value);
    else if (name == "flip_bit")
        ok = set_optional(next.flip_bit, value);
    else if (name == "fail_writes")
        ok = set_number(next.fail_writes, value);
    else if (name == "fail_reads")
        ok = set_number(next.fail_reads, value);
    else if (name == "short_write")
        ok = set_optional(next.short_write, value) && next.short_write != 0u;
    else if (name == "cut_reply")
        ok = set_optional(next.cut_reply, value);
    else if (name == "reply_data_bytes")
        ok = set_optional(next.reply_data_bytes, value);
    else if (name == "delay_ms")
        ok = set_number(next.delay_ms, value);
    else if (name == "no_version")
        ok = set_switch(next.no_version, value);
    else if (name == "after")
        ok = set_number(next.after, value);
    else if (name == "reset") {
        // reset restores every default, including a pending after count.
        next = fault_settings{};
        ok = true;
    }
    if (ok)
        faults = next;
    return ok;
}

// Lists a field when it is true, holds a value (even 0), or is a non-zero count. For example,
// fail_writes 2 and delay_ms 5 give "fail_writes=2 delay_ms=5". With nothing set it returns "none"
// rather than an empty line.
std::string describe_faults(const fault_settings& f) {
    std::string out;
    // Puts one space between items and none before the first.
    auto add = [&out](const std::string& item) {
        if (!out.empty())
            out += ' ';
        out += item;
    };
    if (f.ignore_writes)
        add("ignore_writes=on");
    if (f.flip_bit)
        add("flip_bit=" + std::to_string(*f.flip_bit));
    if (f.fail_writes)
        add("fail_writes=" + std::to_string(f.fail_writes));
    if (f.fail_reads)
        add("fail_reads=" + std::to_string(f.fail_reads));
    if (f.short_write)
        add("short_write=" + std::to_string(*f.short_write));
    if (f.cut_reply)
        add("cut_reply=" + std::to_string(*f.cut_reply));
    if (f.reply_data_bytes)
        add("reply_data_bytes=" + std::to_string(*f.reply_data_bytes));
    if (f.delay_ms)
        add("delay_ms=" + std::to_string(f.delay_ms));
    if (f.no_version)
        add("no_version=on");
    if (f.after)
        add("after=" + std::to_string(f.after));
    return out.empty() ? "none" : out;
}

} // namespace ostnet_sim
