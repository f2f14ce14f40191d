#pragma once

// A JSON document held in memory and written out as text, for the machine-readable account of a
// run (--json). Only what the account needs: null, booleans, 64-bit integers of either sign,
// strings, arrays and objects. An object keeps its members sorted by the bytes of their keys, so
// the text never depends on the order the members were set in.
//
// Building is explicit: json_value::object().set("key", value), json_value::array().push_back
// (value). Strings are taken as bytes; the text writer replaces what is not UTF-8.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class json_value {
  public:
    struct member;
    using array_type = std::vector<json_value>;
    using object_type = std::vector<member>; // sorted by key

    // Every constructor is out of line: an object's members are of a type completed only after
    // this class, and constructing the storage inline needs it complete. The documents are also
    // built at hundreds of places, and a copy of that code would otherwise stand at every one.
    json_value(); // null
    json_value(std::nullptr_t);
    json_value(const json_value&);
    json_value(json_value&&) noexcept;
    json_value& operator=(const json_value&);
    json_value& operator=(json_value&&) noexcept;
    ~json_value();

    json_value(bool v);
    template <std::signed_integral T>
    json_value(T v) : json_value(static_cast<int64_t>(v), signed_tag{}) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) json_value(T v)
        : json_value(static_cast<uint64_t>(v), unsigned_tag{}) {}
    // A null pointer gives null: texts that may be missing need no test at every use.
    json_value(const char* text);
    json_value(std::string text);
    // Any other pointer would otherwise quietly turn into a boolean.
    template <class T>
    json_value(const T*) = delete;

    static json_value array();
    static json_value object();
    // A value already written as text by dump() (in another process, for one): it is written
    // out as it stands, each of its line ends followed by the indent of the place it takes. Its
    // text is never searched or parsed, so nothing in it can move it elsewhere.
    static json_value written(std::string text);

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
    bool is_array() const { return std::holds_alternative<array_type>(data_); }
    bool is_object() const { return std::holds_alternative<object_type>(data_); }
    // Elements of an array or members of an object; 0 for anything else.
    size_t size() const;
    bool empty() const { return size() == 0; }

    // Objects only (anything else throws std::logic_error). set replaces a member of the same
    // key; operator[] adds a null member when the key is missing.
    json_value& set(std::string_view key, json_value value) &;
    json_value&& set(std::string_view key, json_value value) &&;
    json_value& operator[](std::string_view key);
    // The member, or null when the object has none of that key.
    const json_value* find(std::string_view key) const;

    // Arrays only (anything else throws std::logic_error). back needs an element.
    json_value& push_back(json_value value) &;
    json_value&& push_back(json_value value) &&;
    json_value& back();

    // The text: two spaces of indent per level, "key": value, members in key order, no line end
    // after the last bracket.
    std::string dump() const;

  private:
    struct written_text {
        std::string text;
    };
    using storage = std::variant<std::nullptr_t, bool, int64_t, uint64_t, std::string, array_type,
                                 object_type, written_text>;

    struct signed_tag {};
    struct unsigned_tag {};
    json_value(int64_t v, signed_tag);
    json_value(uint64_t v, unsigned_tag);
    explicit json_value(array_type v);
    explicit json_value(object_type v);
    explicit json_value(written_text v);

    array_type& items();
    object_type& members();
    void dump_to(std::string& out, int depth) const;

    storage data_;
};

struct json_value::member {
    std::string key;
    json_value value;
};

// The text of a string value without its quotes: the escapes JSON needs, control characters as
// \u00xx, and U+FFFD for every maximal part of a byte sequence that is not well-formed UTF-8.
void json_escape_to(std::string& out, std::string_view text);
