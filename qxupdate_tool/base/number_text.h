#pragma once

// Numbers typed by the user, read whole: a text is a number only when every character of it
// belongs to the number. A value that is not stored exactly as typed is refused by the caller,
// never cut or read as 0.

#include <optional>
#include <string_view>

// How the digits of a number text are read.
enum class number_base {
    // 0x or 0X: hexadecimal; a leading 0: octal; otherwise decimal.
    from_prefix,
    // Hexadecimal digits, with or without a 0x or 0X prefix.
    hex,
};

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// A number without a sign. Empty text, a sign, a space, a digit outside the base, anything after
// the digits, or a value beyond 64 bits gives nothing.
std::optional<unsigned long long> read_whole_unsigned(std::string_view text, number_base base);

// The same with an optional leading '-' or '+'; a value beyond the range of long long gives
// nothing.
std::optional<long long> read_whole_signed(std::string_view text, number_base base);
