// The tool's JSON text against the reference library's, byte for byte: string escaping, the
// replacement of bytes that are not UTF-8, member order, indentation and the documents the
// tool builds from its records.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "json/json_records.h"
#include "json/json_value.h"

namespace {

using nlohmann::json;

// How the reference library wrote the document before the tool had a writer of its own, with
// one change: DEL and the C1 controls (U+0080 to U+009F), which it writes raw, are escaped like
// the other controls. Outside strings the text is ASCII, so these bytes stand only in strings.
std::string reference_text(const json& doc) {
    const std::string raw = doc.dump(2, ' ', false, json::error_handler_t::replace);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto b = static_cast<uint8_t>(raw[i]);
        const auto next = i + 1 < raw.size() ? static_cast<uint8_t>(raw[i + 1]) : 0;
        uint8_t code = 0;
        if (b == 0x7f)
            code = b;
        else if (b == 0xc2 && next >= 0x80 && next <= 0x9f)
            code = next;
        if (code == 0) {
            text += raw[i];
            continue;
        }
        text += "\\u00";
        text += digits[code >> 4];
        text += digits[code & 0xf];
        if (b == 0xc2)
            ++i;
    }
    return text;
}

testing::AssertionResult same_dump(const json_value& ours, const json& reference) {
    return qxtest::same_text(reference_text(reference), ours.dump());
}

// One string as a value and as a key, so both ways of writing text are compared.
testing::AssertionResult same_string_dump(const std::string& s) {
    json_value ours = json_value::array().push_back(s).push_back(json_value::object().set(s, s));
    json reference = json::array();
    reference.push_back(s);
    json member = json::object();
    member[s] = s;
    reference.push_back(member);
    return same_dump(ours, reference);
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

struct string_case {
    const char* name;
    std::string text;
};

const string_case STRING_CASES[] = {
    {"empty", ""},
    {"plain", "eth0 port1"},
    {"quote_and_backslash", "a\"b\\c"},
    {"short_escapes", "\b\f\n\r\t"},
    {"other_controls", bytes({0x00, 0x01, 0x07, 0x0b, 0x0e, 0x1a, 0x1f, 0x20})},
    {"slash_and_del", "/tmp/x\x7f"},
    {"two_three_four_byte", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"boundaries", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    {"replacement_char_itself", "\xef\xbf\xbd"},
    {"lone_continuations", bytes({0x80, 'a', 0xbf, 0xbf})},
    {"impossible_leads", bytes({0xc0, 0xc1, 0xf5, 0xf8, 0xfc, 0xfe, 0xff})},
    {"overlong_two", bytes({0xc0, 0x80, 0xc1, 0xbf})},
    {"overlong_three", bytes({0xe0, 0x80, 0x80, 'x', 0xe0, 0x9f, 0xbf})},
    {"overlong_four", bytes({0xf0, 0x80, 0x80, 0x80, 'x', 0xf0, 0x8f, 0xbf, 0xbf})},
    {"surrogates", bytes({0xed, 0xa0, 0x80, 0xed, 0xbf, 0xbf, 0xed, 0x9f, 0xbf})},
    {"above_10ffff", bytes({0xf4, 0x90, 0x80, 0x80, 0xf7, 0xbf, 0xbf, 0xbf})},
    {"truncated_at_end_2", bytes({'a', 0xc3})},
    {"truncated_at_end_3", bytes({'a', 0xe2, 0x82})},
    {"truncated_at_end_4", bytes({'a', 0xf0, 0x9f, 0x98})},
    {"truncated_before_ascii", bytes({0xe2, 0x82, 'a', 0xf0, 0x9f, '"'})},
    {"truncated_before_lead", bytes({0xe2, 0xc3, 0xa9, 0xf0, 0x9f, 0xf0, 0x9f, 0x98, 0x80})},
    {"truncated_before_control", bytes({0xc3, '\n', 0xe2, 0x82, 0x01})},
    {"too_many_continuations", bytes({0xc3, 0xa9, 0xa9, 0xe2, 0x82, 0xac, 0x80})},
};

class JsonValueStrings : public testing::TestWithParam<string_case> {};

TEST_P(JsonValueStrings, print_as_the_reference_does) {
    EXPECT_TRUE(same_string_dump(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, JsonValueStrings, testing::ValuesIn(STRING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial number that tries to drive the reader's terminal: ESC, DEL and the one-byte CSI of
// C1 (U+009B) all come out as escapes, printable text stays as it is.
TEST(JsonValue, control_characters_never_go_out_raw) {
    const std::string serial = "SN\x1b[2J\x7f\xc2\x9b" "31m\xc2\xa0" "end";
    EXPECT_EQ(json_value(serial).dump(), "\"SN\\u001b[2J\\u007f\\u009b31m\xc2\xa0" "end\"");
}

// A serial number field read from a card whose flash holds every high byte value.
TEST(JsonValue, field_of_all_high_bytes) {
    std::string field;
    for (int b = 0x80; b <= 0xff; ++b)
        field += static_cast<char>(b);
    EXPECT_TRUE(same_string_dump(field));
}

// Stops a sweep after a few differences instead of printing thousands. Keys are written by the
// same escaping as values; the table above covers them, the sweeps look at values only.
class sweep_failures {
  public:
    void check(const std::string& s) {
        if (failures_ >= 5)
            return;
        const testing::AssertionResult r = same_dump(json_value(s), json(s));
        if (!r) {
            ++failures_;
            ADD_FAILURE() << "input bytes:" << qxtest::hex_around(s, 0) << "\n" << r.message();
        }
    }

  private:
    int failures_ = 0;
};

// Every pair of leading bytes: alone (cut off at the end of the text), and followed by
// continuation bytes (which complete or overrun three- and four-byte forms) or by ASCII. Pairs
// with a tail are run 256 to a text, each after an 'A' that ends whatever came before.
TEST(JsonValue, every_byte_pair_with_every_tail) {
    const std::string tails[] = {"\x80", "\x80\xbf", "\xbf\xbf\x80", "\x7f"};
    sweep_failures sweep;
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1)
            sweep.check(bytes({b0, b1}));
        for (const std::string& tail : tails) {
            std::string run;
            for (int b1 = 0; b1 < 256; ++b1)
                run += bytes({'A', b0, b1}) + tail;
            sweep.check(run);
        }
    }
}

// Texts built from pieces that are likely to meet at awkward places: well-formed sequences,
// their prefixes, stray continuation bytes, controls and ASCII. The long ones run past any
// buffer a writer might fill and flush on the way.
std::string random_text(std::mt19937& rng, size_t pieces) {
    static const std::string valid[] = {"\xc3\xa9",     "\xe2\x82\xac",     "\xf0\x9f\x98\x80",
                                        "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbd"};
    std::string s;
    for (size_t i = 0; i < pieces; ++i) {
        const uint32_t r = rng();
        switch (r % 6) {
        case 0: // any byte
            s += static_cast<char>((r >> 8) & 0xff);
            break;
        case 1: // a control byte or an escaped ASCII character
            s += "\x01\x1f\"\\/\x7f\n\t"[(r >> 8) % 8];
            break;
        case 2: // a well-formed sequence
            s += valid[(r >> 8) % 6];
            break;
        case 3: { // a prefix of a well-formed sequence
            const std::string& v = valid[(r >> 8) % 6];
            s += v.substr(0, 1 + (r >> 16) % (v.size() - 1));
            break;
        }
        case 4: // a lead byte and one continuation byte, either of which may be out of range
            s += static_cast<char>(0xc0 | ((r >> 8) & 0x3f));
            s += static_cast<char>(0x80 | ((r >> 16) & 0x7f));
            break;
        default:
            s += static_cast<char>('a' + (r >> 8) % 26);
            break;
        }
    }
    return s;
}

TEST(JsonValue, random_byte_strings) {
    std::mt19937 rng(20240611);
    sweep_failures sweep;
    for (int i = 0; i < 10000; ++i)
        sweep.check(random_text(rng, rng() % 24));
    for (int i = 0; i < 200; ++i)
        sweep.check(random_text(rng, 300 + rng() % 1500));
}

// ---- documents ------------------------------------------------------------------------------

// The same document built with both libraries, one operation at a time.
struct twin {
    json_value ours;
    json reference;
};

twin random_scalar(std::mt19937& rng) {
    static const int64_t ints[] = {0,
                                   1,
                                   -1,
                                   42,
                                   -300,
                                   std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max()};
    static const uint64_t uints[] = {0, 255, 0xffffffffu, std::numeric_limits<uint64_t>::max()};
    const uint32_t r = rng();
    switch (r % 6) {
    case 0:
        return {nullptr, nullptr};
    case 1:
        return {(r & 0x100) != 0, (r & 0x100) != 0};
    case 2: {
        const int64_t v = ints[(r >> 8) % 7];
        return {v, v};
    }
    case 3: {
        const uint64_t v = uints[(r >> 8) % 4];
        return {v, v};
    }
    default: {
        const std::string s = random_text(rng, rng() % 6);
        return {s, s};
    }
    }
}

// Keys that sort differently by bytes than by any other order: case, digits, prefixes,
// high bytes, and bytes that are not UTF-8 at all.
std::string random_key(std::mt19937& rng) {
    static const std::string keys[] = {"a", "B",    "b",    "aa", "a0", "_",  "Z",   "",    "é",
                                       "e", "\xff", "\x80", "A",  "1",  "10", "a b", "a\"", "\x01"};
    return keys[rng() % (sizeof(keys) / sizeof(keys[0]))];
}

twin random_document(std::mt19937& rng, int depth) {
    const uint32_t r = rng();
    if (depth == 0 || r % 3 == 0)
        return random_scalar(rng);
    const size_t n = (r >> 8) % 5; // zero gives the empty forms
    if ((r >> 16) & 1) {
        twin t{json_value::array(), json::array()};
        for (size_t i = 0; i < n; ++i) {
            twin e = random_document(rng, depth - 1);
            t.ours.push_back(std::move(e.ours));
            t.reference.push_back(std::move(e.reference));
        }
        return t;
    }
    twin t{json_value::object(), json::object()};
    for (size_t i = 0; i < n; ++i) {
        const std::string key = random_key(rng);
        twin e = random_document(rng, depth - 1);
        t.ours.set(key, std::move(e.ours)); // a repeated key replaces the earlier value
        t.reference[key] = std::move(e.reference);
    }
    return t;
}

TEST(JsonValue, random_nested_documents) {
    std::mt19937 rng(7);
    int failures = 0;
    for (int i = 0; i < 3000 && failures < 5; ++i) {
        const twin t = random_document(rng, 4);
        const testing::AssertionResult r = same_dump(t.ours, t.reference);
        if (!r) {
            ++failures;
            ADD_FAILURE() << "document " << i << "\n" << r.message();
        }
    }
}

// The documents the tool really writes, read back and written again by the reference library:
// any difference in member order, spacing or number form shows.
TEST(JsonValue, record_documents_print_as_the_reference_does) {
    const fw_version ver = {0x01040200, 0x00000102, FW_VERSION_MAGIC, 7, 8};
    eth_dev port = {};
    std::snprintf(port.name, sizeof port.name, "%s", "eth\xff\x01");
    port.port_id = -1;
    const json_value docs[] = {
        decode_user_config(qxtest::full_record(), 4),
        decode_user_config(qxtest::mixed_record(), 2),
        decode_net_config(qxtest::full_net_config(), 4096),
        decode_fw_version(&ver),
        decode_fw_version(nullptr),
        decode_table_row(port, 3),
    };
    for (const json_value& doc : docs)
        EXPECT_TRUE(same_dump(doc, json::parse(doc.dump())));
}

// ---- building -------------------------------------------------------------------------------

TEST(JsonValue, members_are_found_replaced_and_kept_in_key_order) {
    json_value o = json_value::object().set("b", 1).set("a", "x");
    o["c"] = nullptr;
    o.set("b", 2);
    EXPECT_EQ(o.size(), 3u);
    EXPECT_EQ(o.dump(), "{\n  \"a\": \"x\",\n  \"b\": 2,\n  \"c\": null\n}");
    ASSERT_NE(o.find("b"), nullptr);
    EXPECT_EQ(o.find("b")->dump(), "2");
    EXPECT_EQ(o.find("d"), nullptr);
}

// Text written by dump() elsewhere takes its place in a larger document as if the value itself
// stood there, whatever its strings hold (line ends, control characters).
TEST(JsonValue, written_text_stands_where_its_value_would) {
    const json_value entry = json_value::object()
                                 .set("serial", "\x01" "1")
                                 .set("note", "two\nlines")
                                 .set("list", json_value::array().push_back(1).push_back(
                                                  json_value::object().set("k", "v")));
    const json_value direct =
        json_value::object().set("ports", json_value::array().push_back(entry).push_back(2));
    const json_value placed = json_value::object().set(
        "ports", json_value::array().push_back(json_value::written(entry.dump())).push_back(2));
    EXPECT_EQ(placed.dump(), direct.dump());
}

// A missing text (a null pointer) is null rather than a crash.
TEST(JsonValue, null_text_pointer_is_null) {
    const char* missing = nullptr;
    EXPECT_TRUE(json_value(missing).is_null());
    EXPECT_EQ(json_value::object().set("mac", missing).dump(), "{\n  \"mac\": null\n}");
}

// Using a value as the wrong kind is a fault in the tool, never a silently changed document.
TEST(JsonValue, wrong_kind_is_refused) {
    json_value number = 5;
    json_value text = "t";
    json_value arr = json_value::array();
    json_value obj = json_value::object();
    json_value null;
    EXPECT_THROW(number["k"], std::logic_error);
    EXPECT_THROW(arr.set("k", 1), std::logic_error);
    EXPECT_THROW(null["k"], std::logic_error);
    EXPECT_THROW(arr.find("k"), std::logic_error);
    EXPECT_THROW(text.push_back(1), std::logic_error);
    EXPECT_THROW(obj.push_back(1), std::logic_error);
    EXPECT_THROW(null.push_back(1), std::logic_error);
    EXPECT_THROW(arr.back(), std::logic_error);
    EXPECT_EQ(number.dump(), "5");
    EXPECT_EQ(arr.dump(), "[]");
    EXPECT_EQ(obj.dump(), "{}");
}

} // namespace
