#pragma once

// Helpers shared by the setters of the user configuration record.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Texts from str_dunp_with_strip are malloc'd; this frees them on every path, including the
// exception thrown by end_process().
struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};
using malloc_text = std::unique_ptr<char, free_deleter>;

// Hands out the pieces of a text between separators, from the left. Two adjacent separators
// give an empty piece, and a separator at the end gives an empty last piece: callers decide
// what an empty piece means.
class piece_reader {
  public:
    explicit piece_reader(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next(char sep) {
        if (used_up_)
            return std::nullopt;
        const size_t at = rest_.find(sep);
        if (at == std::string_view::npos) {
            used_up_ = true;
            return rest_;
        }
        std::string_view piece = rest_.substr(0, at);
        rest_.remove_prefix(at + 1);
        return piece;
    }

  private:
    std::string_view rest_;
    bool used_up_ = false;
};

// Hands out the values of a setting text from the left. A comma, with or without blanks next to
// it, or a single blank separates two values: "0 1 2 3", "0,1,2,3" and "0, 1, 2, 3" read alike.
// Two blanks or two commas in a row, and a separator at the start, leave an empty value, which
// callers refuse like any text that is not a number.
class value_reader {
  public:
    explicit value_reader(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        if (used_up_)
            return std::nullopt;
        const size_t at = rest_.find_first_of(" ,");
        if (at == std::string_view::npos) {
            used_up_ = true;
            return rest_;
        }
        std::string_view value = rest_.substr(0, at);
        rest_.remove_prefix(at + separator_length(rest_.substr(at)));
        return value;
    }

  private:
    // The separator at the start of text: blanks, a comma and blanks, or else one blank.
    static size_t separator_length(std::string_view text) {
        const size_t comma = text.find_first_not_of(' ');
        if (comma == std::string_view::npos || text[comma] != ',')
            return 1;
        const size_t after = text.find_first_not_of(' ', comma + 1);
        return after == std::string_view::npos ? text.size() : after;
    }

    std::string_view rest_;
    bool used_up_ = false;
};

// Ends the process when a port number has no row in the record's per-port tables, so that no
// setter writes past them into the neighbouring fields.
void refuse_port_outside_record(int port_id);
