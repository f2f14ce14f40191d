#include "json/json_value.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd"; // U+FFFD
constexpr int INDENT = 2;

// The bytes allowed after a lead byte: the second byte has a range of its own for the leads
// that could otherwise encode an overlong form, a surrogate or a value above U+10FFFF; every
// later byte is a plain continuation byte.
struct utf8_lead {
    int length = 0; // 0: the byte cannot start a sequence
    uint8_t second_lo = 0x80;
    uint8_t second_hi = 0xbf;
};

// The lead bytes of well-formed sequences, by range; any other byte of 0x80 and above starts
// none. E0 and F0 narrow the second byte against overlong forms, ED against surrogates, F4
// against values beyond U+10FFFF.
struct lead_range {
    uint8_t first, last;
    utf8_lead lead;
};

constexpr lead_range LEADS[] = {
    {0xc2, 0xdf, {2}}, {0xe0, 0xe0, {3, 0xa0, 0xbf}},
    {0xe1, 0xec, {3}}, {0xed, 0xed, {3, 0x80, 0x9f}},
    {0xee, 0xef, {3}}, {0xf0, 0xf0, {4, 0x90, 0xbf}},
    {0xf1, 0xf3, {4}}, {0xf4, 0xf4, {4, 0x80, 0x8f}},
};

utf8_lead lead_of(uint8_t b) {
    for (const lead_range& r : LEADS) {
        if (b >= r.first && b <= r.last)
            return r.lead;
    }
    return {};
}

// How many bytes from text[at] form a well-formed multi-byte sequence (the lead counted); when
// they do not, the length of the maximal bad part, which one U+FFFD replaces, given negative.
int sequence_at(std::string_view text, size_t at) {
    const utf8_lead lead = lead_of(static_cast<uint8_t>(text[at]));
    if (lead.length == 0)
        return -1;
    for (int k = 1; k < lead.length; ++k) {
        if (at + static_cast<size_t>(k) >= text.size())
            return -k;
        const auto b = static_cast<uint8_t>(text[at + static_cast<size_t>(k)]);
        const uint8_t lo = k == 1 ? lead.second_lo : 0x80;
        const uint8_t hi = k == 1 ? lead.second_hi : 0xbf;
        if (b < lo || b > hi)
            return -k;
    }
    return lead.length;
}

// Control characters never go out raw, so a text from flash cannot move a terminal's cursor
// or start an escape sequence: C0, DEL and C1 are written as \u00XX.
void escape_code(std::string& out, uint8_t code) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[code >> 4];
    out += digits[code & 0xf];
}

// U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
bool is_c1_control(std::string_view text, size_t at) {
    return static_cast<uint8_t>(text[at]) == 0xc2 && at + 1 < text.size() &&
           static_cast<uint8_t>(text[at + 1]) <= 0x9f;
}

void escape_ascii(std::string& out, char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) {
        escape_code(out, static_cast<uint8_t>(c));
        return;
    }
    out += c;
}

void indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth * INDENT), ' ');
}

} // namespace

void json_escape_to(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            escape_ascii(out, text[i]);
            ++i;
            continue;
        }
        const int n = sequence_at(text, i);
        if (n == 2 && is_c1_control(text, i)) {
            escape_code(out, static_cast<uint8_t>(text[i + 1]));
            i += 2;
        } else if (n > 0) {
            out.append(text.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            out += REPLACEMENT;
            i += static_cast<size_t>(-n);
        }
    }
}

// ---- json_value -----------------------------------------------------------------------------

json_value::json_value(const json_value&) = default;
json_value::json_value(json_value&&) noexcept = default;
json_value& json_value::operator=(const json_value&) = default;
json_value& json_value::operator=(json_value&&) noexcept = default;
json_value::~json_value() = default;

json_value::json_value() = default;
json_value::json_value(std::nullptr_t) {}
json_value::json_value(bool v) : data_(v) {}
json_value::json_value(int64_t v, signed_tag) : data_(v) {}
json_value::json_value(uint64_t v, unsigned_tag) : data_(v) {}
json_value::json_value(array_type v) : data_(std::move(v)) {}
json_value::json_value(object_type v) : data_(std::move(v)) {}
json_value::json_value(std::string text) : data_(std::move(text)) {}
json_value::json_value(written_text v) : data_(std::move(v)) {}

json_value json_value::array() {
    return json_value(array_type{});
}

json_value json_value::object() {
    return json_value(object_type{});
}

json_value json_value::written(std::string text) {
    return json_value(written_text{std::move(text)});
}

json_value::json_value(const char* text) {
    if (text != nullptr)
        data_ = std::string(text);
}

size_t json_value::size() const {
    if (const auto* a = std::get_if<array_type>(&data_))
        return a->size();
    if (const auto* o = std::get_if<object_type>(&data_))
        return o->size();
    return 0;
}

json_value::array_type& json_value::items() {
    if (auto* a = std::get_if<array_type>(&data_))
        return *a;
    throw std::logic_error("json_value: not an array");
}

json_value::object_type& json_value::members() {
    if (auto* o = std::get_if<object_type>(&data_))
        return *o;
    throw std::logic_error("json_value: not an object");
}

namespace {

// The first member whose key is not less than key, byte by byte.
template <class Members>
auto lower_bound_of(Members& members, std::string_view key) {
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const json_value::member& m, std::string_view k) {
                                return std::string_view(m.key) < k;
                            });
}

} // namespace

json_value& json_value::operator[](std::string_view key) {
    object_type& m = members();
    auto it = lower_bound_of(m, key);
    if (it == m.end() || it->key != key)
        it = m.insert(it, member{std::string(key), json_value()});
    return it->value;
}

json_value& json_value::set(std::string_view key, json_value value) & {
    (*this)[key] = std::move(value);
    return *this;
}

json_value&& json_value::set(std::string_view key, json_value value) && {
    (*this)[key] = std::move(value);
    return std::move(*this);
}

const json_value* json_value::find(std::string_view key) const {
    const auto* m = std::get_if<object_type>(&data_);
    if (m == nullptr)
        throw std::logic_error("json_value: not an object");
    const auto it = lower_bound_of(*m, key);
    return it != m->end() && it->key == key ? &it->value : nullptr;
}

json_value& json_value::push_back(json_value value) & {
    items().push_back(std::move(value));
    return *this;
}

json_value&& json_value::push_back(json_value value) && {
    items().push_back(std::move(value));
    return std::move(*this);
}

json_value& json_value::back() {
    array_type& a = items();
    if (a.empty())
        throw std::logic_error("json_value: back of an empty array");
    return a.back();
}

std::string json_value::dump() const {
    std::string out;
    dump_to(out, 0);
    return out;
}

void json_value::dump_to(std::string& out, int depth) const {
    if (is_null()) {
        out += "null";
    } else if (const auto* b = std::get_if<bool>(&data_)) {
        out += *b ? "true" : "false";
    } else if (const auto* i = std::get_if<int64_t>(&data_)) {
        out += std::to_string(*i);
    } else if (const auto* u = std::get_if<uint64_t>(&data_)) {
        out += std::to_string(*u);
    } else if (const auto* s = std::get_if<std::string>(&data_)) {
        out += '"';
        json_escape_to(out, *s);
        out += '"';
    } else if (const auto* w = std::get_if<written_text>(&data_)) {
        // The writer escapes every line end inside a string, so each one in the text is layout.
        for (const char c : w->text) {
            out += c;
            if (c == '\n')
                indent(out, depth);
        }
    } else if (const auto* a = std::get_if<array_type>(&data_)) {
        if (a->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t k = 0; k < a->size(); ++k) {
            indent(out, depth + 1);
            (*a)[k].dump_to(out, depth + 1);
            out += k + 1 < a->size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += ']';
    } else {
        const auto& o = std::get<object_type>(data_);
        if (o.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (size_t k = 0; k < o.size(); ++k) {
            indent(out, depth + 1);
            out += '"';
            json_escape_to(out, o[k].key);
            out += "\": ";
            o[k].value.dump_to(out, depth + 1);
            out += k + 1 < o.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += '}';
    }
}
