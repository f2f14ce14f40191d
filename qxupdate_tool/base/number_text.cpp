/*
 * Reads a whole string as an integer and gives nothing unless every character is a digit of its
 * radix and the value fits. A 0x or 0X prefix always means hex; without it, hex mode reads hex,
 * and otherwise a leading 0 means octal. For example, "0x1F" gives 31, "017" gives 15, and "08"
 * gives nothing.
 */
#include "base/number_text.h"

#include <climits>

namespace {

bool has_hex_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Takes the prefix off the text and gives the radix its digits are written in.
unsigned radix_of(std::string_view& text, number_base base) {
    // The prefix is taken off before the empty check, so "0x" on its own gives nothing.
    if (has_hex_prefix(text)) {
        text.remove_prefix(2);
        return 16;
    }
    if (base == number_base::hex)
        return 16;
    // A lone 0 is the number zero, in any radix.
    return text.size() > 1 && text[0] == '0' ? 8 : 10;
}

} // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<unsigned long long> read_whole_unsigned(std::string_view text, number_base base) {
    const unsigned radix = radix_of(text, base);
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        const int value_of_c = hex_digit_value(c);
        const unsigned digit = static_cast<unsigned>(value_of_c);
        if (value_of_c < 0 || digit >= radix)
            return std::nullopt;
        // This is checked before multiplying, so value * radix + digit never wraps. For example,
        // in decimal a value of 1844674407370955161 followed by the digit 6 is refused.
        if (value > (ULLONG_MAX - digit) / radix)
            return std::nullopt;
        value = value * radix + digit;
    }
    return value;
}

std::optional<long long> read_whole_signed(std::string_view text, number_base base) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const auto magnitude = read_whole_unsigned(text, base);
    if (!magnitude)
        return std::nullopt;
    const auto limit = static_cast<unsigned long long>(LLONG_MAX);
    if (!negative)
        return *magnitude <= limit ? std::optional<long long>(static_cast<long long>(*magnitude))
                                   : std::nullopt;
    // A negative number may reach LLONG_MAX + 1, so "-9223372036854775808" gives LLONG_MIN. The
    // sign is taken off only once, so "+-5" fails on the '-'.
    if (*magnitude > limit + 1)
        return std::nullopt;
    // -(LLONG_MAX + 1) is representable, its magnitude as a long long is not.
    return *magnitude == limit + 1 ? LLONG_MIN : -static_cast<long long>(*magnitude);
}
