/*
 * Reads the JSON plan named by settings.plan_file, checks it and keeps it in the file-wide plan,
 * then sets the settings for each port from it. load_plan must run first: it resets the plan,
 * parses the file, reads its files, settings and cards keys, and refuses any value given in two
 * places, any ports count without a MAC base, any si-p gap and any MAC address taken twice.
 * check_plan_cards then binds each card address to a port of the machine. apply_plan_to rebuilds
 * the settings for one port from that state. Every refusal prints one line and ends the process
 * through end_process().
 */
#include "cli/plan_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/exit.h"
#include "base/failure.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "base/stdout_capture.h"
#include "layout/flash_layout.h"
#include "record/setters.h"

namespace {

using nlohmann::json;

// A plan is a page of text; anything much larger is not one, and is not read into memory.
constexpr off_t PLAN_MAX_BYTES = 1 << 20;
// expect_integer accepts 0 to 2147483647, the range of int32.
constexpr uint64_t INTEGER_MAX = INT32_MAX;

// One value the plan gives: the option row it sets, its text as the command line would give it,
// and where it stands in the file.
struct plan_value {
    // The row is found by option name and its data pointer identifies the setting, so two values
    // set the same setting exactly when their rows are equal.
    const arg_option* row;
    std::string text;
    // The dotted place of the value, such as "cards.0000:03:00.0.sn", used in every refusal and
    // cross-reference.
    std::string path;
};

// One entry under cards, holding its identity fields and its settings together in values.
struct plan_card {
    std::string address; // as the file spells it
    std::string path;
    std::vector<plan_value> values;
    // Null until check_plan_cards binds it; card_of skips cards whose port is still null.
    const eth_dev* port = nullptr; // a port of the card, once found
};

// A chip entry that leaves out firmware or pxe keeps an empty name for it.
struct chip_files {
    std::string firmware;
    std::string pxe;
};

struct plan_state {
    bool given = false;
    std::string file;
    // The settings of the command line, which every card starts from.
    settings_t base;
    // Becomes true as soon as a files key is read, even an empty object, and from then on every
    // selected port needs an entry for its chip.
    bool has_files = false;
    std::optional<chip_files> qx7;
    std::optional<chip_files> qx3;
    std::vector<plan_value> common;
    std::vector<plan_card> cards;
};

// Reset by every load_plan, so a second call starts from nothing.
plan_state plan;

// A mistake in the plan is a mistake of the command line, unless the place that found it knows
// better (a file that is no plan, a card that is not there, a MAC given twice).
[[noreturn]] void refuse(const std::string& path, const std::string& why,
                         failure_code code = failure_code::usage) {
    // Printed on standard output, for example "plan p.json: settings.an: an integer from 0 to
    // 2147483647 is expected"; with an empty path the separator is left out.
    std::printf("plan %s: %s%s%s\n", plan.file.c_str(), path.c_str(), path.empty() ? "" : ": ",
                why.c_str());
    end_process(255, code);
}

// child("", "cards") is "cards" and child("cards", "0000:03:00.0") is "cards.0000:03:00.0".
std::string child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// The parser keeps the last of two equal keys in an object; the plan would then act on a value
// its author may not have meant, so the parse is watched for them.
class duplicate_keys {
  public:
    // Called by the parser for every event; it always returns true, so nothing is dropped from the
    // parsed document.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // Arrays get a frame too, so that the keys of objects inside an array never mix with
            // the keys of the object that holds it.
            frames_.push_back({});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!frames_.empty())
                frames_.pop_back();
            break;
        case json::parse_event_t::key: {
            // A key event only comes inside an object, so there is always a frame here.
            frame& top = frames_.back();
            const std::string key = parsed.get<std::string>();
            top.last = key;
            // Only the first repeated key is kept, and its path is taken at once while the frames
            // still lead to it.
            if (!top.keys.insert(key).second && !found_)
                found_ = path();
            break;
        }
        default:
            break;
        }
        return true;
    }
    const std::optional<std::string>& found() const { return found_; }

  private:
    struct frame {
        std::set<std::string> keys;
        std::string last;
    };
    // Joins the last key of each open frame, skipping array frames whose last is empty;
    // {"cards":{"X":{"sn":"a","sn":"b"}}} gives "cards.X.sn".
    std::string path() const {
        std::string p;
        for (const frame& f : frames_)
            if (!f.last.empty())
                p = child(p, f.last);
        return p;
    }
    std::vector<frame> frames_;
    std::optional<std::string> found_;
};

json parse_plan_file() {
    struct stat st {};
    // A regular file is measured before it is read, so a huge one is never loaded; if stat fails,
    // read_file below reports why.
    if (::stat(plan.file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > PLAN_MAX_BYTES)
        refuse("", "larger than 1 MiB, not a plan", failure_code::file_refused);
    std::string why;
    const auto bytes = read_file(plan.file.c_str(), &why);
    if (!bytes)
        refuse("", "cannot be read: " + why, failure_code::file_refused);
    // A pipe or device has no size from stat, so its length is checked again once read.
    if (bytes->size() > static_cast<size_t>(PLAN_MAX_BYTES))
        refuse("", "larger than 1 MiB, not a plan", failure_code::file_refused);
    duplicate_keys duplicates;
    json doc;
    try {
        // The parser takes the callback by value; std::ref makes it fill this duplicates object,
        // which is queried after.
        doc = json::parse(bytes->begin(), bytes->end(), std::ref(duplicates));
    } catch (const json::exception& e) {
        refuse("", std::string("not JSON: ") + e.what(), failure_code::file_refused);
    }
    // Checked only once the text parsed; a repeated key is a usage mistake, not a file that is no
    // plan.
    if (duplicates.found())
        refuse(*duplicates.found(), "given twice in one object");
    if (!doc.is_object())
        refuse("", "not a JSON object", failure_code::file_refused);
    return doc;
}

// The parser's name of the type, such as "string", "number" or "array", used in refusals.
const char* type_name(const json& v) {
    return v.type_name();
}

void expect_object(const json& v, const std::string& path) {
    if (!v.is_object())
        refuse(path, std::string("an object is expected, not ") + type_name(v));
}

std::string expect_string(const json& v, const std::string& path) {
    if (!v.is_string())
        refuse(path, std::string("a string is expected, not ") + type_name(v));
    return v.get<std::string>();
}

// Integer settings take what the command line takes: a whole number that fits int32.
std::string expect_integer(const json& v, const std::string& path) {
    // The parser stores non-negative whole numbers as unsigned, so -1, 1.5 and "3" are all
    // refused, and so is 2147483648; the value is handed on as decimal text, as the command line
    // would give it.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > INTEGER_MAX)
        refuse(path, "an integer from 0 to " + std::to_string(INTEGER_MAX) + " is expected");
    return std::to_string(v.get<uint64_t>());
}

// Every byte must lie in 0x20 to 0x7e; bytes from 0x80 up fail whether char is signed or not.
bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The keys a settings object takes; the identity of one card only in a card's.
enum class key_kind { text, integer };
// card_only marks a key that one card alone may take: it is refused in the plan-wide settings.
struct setting_key {
    const char* key;
    key_kind kind;
    bool card_only;
};
constexpr setting_key SETTING_KEYS[] = {
    {"si", key_kind::text, false},          {"si-p0", key_kind::text, false},
    {"si-p1", key_kind::text, false},       {"si-p2", key_kind::text, false},
    {"si-p3", key_kind::text, false},       {"si-p4", key_kind::text, false},
    {"si-p5", key_kind::text, false},       {"si-p6", key_kind::text, false},
    {"si-p7", key_kind::text, false},       {"led", key_kind::text, false},
    {"pack_id", key_kind::text, false},     {"lldp_status", key_kind::text, false},
    {"lldp_tx", key_kind::text, false},     {"wol_en", key_kind::text, false},
    {"wol_mode", key_kind::text, false},    {"force_state", key_kind::text, false},
    {"pn", key_kind::text, false},          {"pName", key_kind::text, false},
    {"an", key_kind::integer, false},       {"fec", key_kind::integer, false},
    {"link-traing", key_kind::integer, false}, {"sn", key_kind::text, true},
    {"mac-p0", key_kind::text, true},       {"mac", key_kind::text, true},
    {"ports", key_kind::integer, true},
};

// A card's own fields and the option each one stands for.
struct card_field {
    const char* key;
    const char* option;
    key_kind kind;
};
// The JSON names differ from the options: product_name sets pName and mac_base sets mac-p0.
constexpr card_field CARD_FIELDS[] = {
    {"sn", "sn", key_kind::text},           {"pn", "pn", key_kind::text},
    {"product_name", "pName", key_kind::text}, {"mac_base", "mac-p0", key_kind::text},
    {"ports", "ports", key_kind::integer},  {"mac", "mac", key_kind::text},
};

// Compares the option's buffer with the setting buffers, so any option sharing one of these
// buffers is held to printable ASCII as well.
bool is_identity_text(const arg_option* row) {
    return row->data == settings.vdp_sn || row->data == settings.vdp_pn ||
           row->data == settings.vdp_pName;
}

// Checks the value against its kind and then against the row's buffer; integers are not
// length-checked, since int32 text always fits.
plan_value read_value(const json& v, const char* option, key_kind kind, const std::string& path) {
    const arg_option* row = find_option_row(option);
    plan_value value{row, kind == key_kind::integer ? expect_integer(v, path) : expect_string(v, path),
                     path};
    // data_size counts the terminating NUL, so a buffer of 32 takes at most 31 characters.
    if (kind == key_kind::text && value.text.size() + 1 > row->data_size)
        refuse(path, "at most " + std::to_string(row->data_size - 1) + " characters");
    if (is_identity_text(row) && !printable_ascii(value.text))
        refuse(path, "printable ASCII text only (characters 0x20 to 0x7e)");
    return value;
}

// Every key must be in SETTING_KEYS; values are appended in the parsed object's key order.
void read_settings(const json& obj, const std::string& path, bool for_card,
                   std::vector<plan_value>& into) {
    expect_object(obj, path);
    for (const auto& [key, v] : obj.items()) {
        const std::string at = child(path, key);
        // A lambda does not capture a structured binding in every compiler the project builds
        // with (the fuzz build's clang), so the key is named first.
        const std::string& name = key;
        const auto* k = std::find_if(std::begin(SETTING_KEYS), std::end(SETTING_KEYS),
                                     [&](const setting_key& s) { return name == s.key; });
        if (k == std::end(SETTING_KEYS))
            refuse(at, "unknown key");
        // sn, mac-p0, mac and ports name one card, so they may only appear under a card.
        if (k->card_only && !for_card)
            refuse(at, "one card's own value: give it under cards.<address>");
        into.push_back(read_value(v, k->key, k->kind, at));
    }
}

// Only qx7 and qx3 are taken, each an object with firmware and pxe names.
void read_files(const json& obj) {
    expect_object(obj, "files");
    plan.has_files = true;
    for (const auto& [chip, entry] : obj.items()) {
        const std::string at = child("files", chip);
        if (chip != "qx7" && chip != "qx3")
            refuse(at, "unknown key: the chips are qx7 and qx3");
        expect_object(entry, at);
        chip_files files;
        for (const auto& [key, v] : entry.items()) {
            const std::string file_at = child(at, key);
            std::string* into = key == "firmware" ? &files.firmware
                                : key == "pxe"    ? &files.pxe
                                                  : nullptr;
            if (into == nullptr)
                refuse(file_at, "unknown key");
            *into = expect_string(v, file_at);
            // Both names are held to the size of fw_bin: a name of 1 character, or one that would
            // not fit with its NUL, is refused.
            if (into->size() < 2 || into->size() + 1 > sizeof(settings.fw_bin))
                refuse(file_at, "a file name of 2 to " + std::to_string(sizeof(settings.fw_bin) - 1) +
                                    " characters is expected");
        }
        (chip == "qx7" ? plan.qx7 : plan.qx3) = files;
    }
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// DDDD:BB:DD.F, the domain of four hex digits or more, as the device table prints it.
bool full_pci_address(const std::string& text) {
    auto hex = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i])))
                return false;
        return true;
    };
    // The domain has 4 to 8 hex digits and seven characters follow the colon; "0000:03:00.0" has
    // its colon at 4 and length 12, so it passes, while "03:00.0" fails.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 4 || colon > 8 || text.size() != colon + 8)
        return false;
    // Bus and device are two hex digits each, and the function is one digit from 0 to 7.
    return hex(0, colon) && hex(colon + 1, colon + 3) && text[colon + 3] == ':' &&
           hex(colon + 4, colon + 6) && text[colon + 6] == '.' && text[colon + 7] >= '0' &&
           text[colon + 7] <= '7';
}

void read_card(const std::string& address, const json& entry) {
    const std::string at = child("cards", address);
    if (!full_pci_address(address))
        refuse(at, "not a full PCI address DDDD:BB:DD.F as -l prints it");
    expect_object(entry, at);
    plan_card card{address, at, {}, nullptr};
    for (const auto& [key, v] : entry.items()) {
        const std::string field_at = child(at, key);
        // A card may give its values directly or under settings, and both land in card.values; one
        // setting given both ways is refused later by refuse_values_in_two_places.
        if (key == "settings") {
            read_settings(v, field_at, true, card.values);
            continue;
        }
        const std::string& name = key;
        const auto* f = std::find_if(std::begin(CARD_FIELDS), std::end(CARD_FIELDS),
                                     [&](const card_field& c) { return name == c.key; });
        if (f == std::end(CARD_FIELDS))
            refuse(field_at, "unknown key");
        card.values.push_back(read_value(v, f->option, f->kind, field_at));
    }
    plan.cards.push_back(std::move(card));
}

// Returns the first value that sets this row, or null.
const plan_value* value_for(const std::vector<plan_value>& values, const arg_option* row) {
    for (const plan_value& v : values)
        if (v.row == row)
            return &v;
    return nullptr;
}

// Each setting has one source: the command line, the plan's settings or the card's own values.
void refuse_values_in_two_places(const arg_option* opts, int argc, char** argv) {
    // Compares by the setting's data buffer, so a value is caught whatever spelling of the option
    // the command line used.
    auto on_command_line = [&](const plan_value& v) {
        if (option_given(opts, argc, argv, v.row->data))
            refuse(v.path, "also given on the command line as " + option_call_name(opts, v.row));
    };
    for (const plan_value& v : plan.common)
        on_command_line(v);
    for (const plan_card& card : plan.cards) {
        // Each card value is compared with the command line, the plan-wide settings and every
        // earlier value of the same card, so sn and settings.sn together are refused.
        for (size_t i = 0; i < card.values.size(); ++i) {
            const plan_value& v = card.values[i];
            on_command_line(v);
            if (const plan_value* both = value_for(plan.common, v.row))
                refuse(v.path, "also given as " + both->path);
            for (size_t j = 0; j < i; ++j)
                if (card.values[j].row == v.row)
                    refuse(v.path, "also given as " + card.values[j].path);
        }
    }
    // The files names stand in for -f and --pxe, so those two are refused only when a files key is
    // present.
    if (!plan.has_files)
        return;
    if (option_given(opts, argc, argv, settings.fw_bin))
        refuse("files", "also given on the command line as -f");
    if (option_given(opts, argc, argv, settings.pxe_bin))
        refuse("files", "also given on the command line as --pxe");
}

// --ports only says how many addresses mac_base hands out.
void refuse_ports_without_base() {
    const arg_option* ports = find_option_row("ports");
    const arg_option* base = find_option_row("mac-p0");
    for (const plan_card& card : plan.cards)
        if (const plan_value* v = value_for(card.values, ports))
            if (value_for(card.values, base) == nullptr && settings.in_mac_addr_p0[0] == '\0')
                refuse(v->path, "has no effect without mac_base");
}

// --si-p<n> is applied port by port from 0 and stops at the first port without a text.
void refuse_si_after_a_gap(const std::vector<plan_value>& values, const std::string& where) {
    // A port counts as given by the command line, by this card's values or by the plan-wide
    // settings.
    auto given = [&](int n) {
        const std::string key = "si-p" + std::to_string(n);
        return settings.si_port_text(n)[0] != '\0' ||
               value_for(values, find_option_row(key.c_str())) != nullptr ||
               value_for(plan.common, find_option_row(key.c_str())) != nullptr;
    };
    // For each port from 1 to 7 that is given, every lower port must be too; si-p0 and si-p2
    // without si-p1 is refused naming si-p1.
    for (int n = 1; n < 8; ++n)
        for (int lower_port = 0; lower_port < n && given(n); ++lower_port)
            if (!given(lower_port))
                refuse(where, "si-p" + std::to_string(n) + " has no effect without si-p" +
                                  std::to_string(lower_port));
}

using mac_number = uint64_t;

std::optional<mac_number> mac_of(const std::string& text) {
    uint8_t mac[6];
    // A text the setter refuses is refused with the setter's own words when the card is
    // checked; here only well-formed addresses are compared.
    stdout_capture quiet;
    // Whatever the parse writes to standard output is captured and dropped, so that no second
    // message is printed for a text checked again later.
    const int result = str_2_mac(text.c_str(), mac);
    (void)quiet.release();
    if (result != 0)
        return std::nullopt;
    mac_number n = 0;
    // The six bytes are packed big-endian into 48 bits, so aa:bb:cc:dd:ee:ff becomes
    // 0xaabbccddeeff.
    for (uint8_t byte : mac)
        n = (n << 8) | byte;
    return n;
}

std::string mac_text(mac_number n) {
    // Seventeen characters and the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>((n >> 40) & 0xff), static_cast<unsigned>((n >> 32) & 0xff),
                  static_cast<unsigned>((n >> 24) & 0xff), static_cast<unsigned>((n >> 16) & 0xff),
                  static_cast<unsigned>((n >> 8) & 0xff), static_cast<unsigned>(n & 0xff));
    return text;
}

// Two ports with one MAC address break both links once the cards are in one network: the
// addresses every card of the plan takes are all different. A card's -m address replaces its
// first port's from mac_base, as its pass sets it after the batch.
void refuse_duplicate_macs() {
    struct taken {
        mac_number mac;
        std::string path;
    };
    std::vector<taken> all;
    const arg_option* base_row = find_option_row("mac-p0");
    const arg_option* ports_row = find_option_row("ports");
    const arg_option* mac_row = find_option_row("mac");
    for (const plan_card& card : plan.cards) {
        std::vector<taken> own;
        const plan_value* base = value_for(card.values, base_row);
        const plan_value* ports = value_for(card.values, ports_row);
        const plan_value* single = value_for(card.values, mac_row);
        if (base != nullptr && ports != nullptr) {
            // A base the parser refuses adds no addresses here; such a text is refused later when
            // the card is checked.
            if (const auto first = mac_of(base->text)) {
                // The text holds only digits from expect_integer; the count is capped at 8, so
                // ports 1000 takes eight addresses.
                const long count = std::min(std::stol(ports->text), 8L);
                for (long i = 0; i < count; ++i)
                    own.push_back({(*first + static_cast<mac_number>(i)) & 0xffffffffffffULL,
                                   base->path + " (port " + std::to_string(i) + ")"});
            }
        }
        if (single != nullptr) {
            if (const auto mac = mac_of(single->text)) {
                // The -m address takes the place of port 0's address from mac_base, or is the
                // card's only address when there is none.
                if (!own.empty())
                    own.front() = {*mac, single->path};
                else
                    own.push_back({*mac, single->path});
            }
        }
        for (const taken& t : own) {
            // Each address is compared with every address taken so far, this card's earlier ones
            // included, so an -m address equal to base + 1 is refused as well.
            for (const taken& before : all)
                if (before.mac == t.mac)
                    refuse(t.path, "MAC address " + mac_text(t.mac) + " also given by " +
                                       before.path,
                           failure_code::duplicate_mac);
            all.push_back(t);
        }
    }
}

void refuse_with_other_modes() {
    // Each of these modes makes the run act on something other than the adapters, so none of them
    // may go with a plan.
    const std::pair<bool, const char*> others[] = {
        {settings.gen_bin != 0, "--genbin"},
        {settings.in_file_eeprom_name[0] != '\0', "--eeprom"},
        {settings.prometheus != 0, "--prometheus"},
    };
    for (const auto& [given, option] : others)
        if (given)
            refuse("", std::string("the plan's cards are adapters: --plan does not go with ") +
                           option);
}

const chip_files* files_for(const eth_dev* port) {
    const flash_layout& layout = port_layout(port);
    // Any layout other than QX3_LAYOUT uses the qx7 entry; null when that chip has no entry.
    return &layout == &QX3_LAYOUT ? (plan.qx3 ? &*plan.qx3 : nullptr)
                                  : (plan.qx7 ? &*plan.qx7 : nullptr);
}

const plan_card* card_of(const eth_dev* port) {
    for (const plan_card& card : plan.cards)
        if (card.port != nullptr && same_card(*card.port, *port))
            return &card;
    return nullptr;
}

void store(const plan_value& v) {
    store_option_value(v.row, v.text.c_str());
}

void store_file(char (&setting)[200], const std::string& name) {
    // The name was already held to 2 to 199 characters by read_files, so it always fits.
    std::snprintf(setting, sizeof setting, "%s", name.c_str());
}

} // namespace

void load_plan(const arg_option* opts, int argc, char** argv) {
    // Cleared first, so a call without a plan leaves plan_given() false.
    plan = plan_state{};
    if (settings.plan_file[0] == '\0')
        return;
    plan.given = true;
    plan.file = settings.plan_file;
    // The command line's settings as they stand now, before any plan value; apply_plan_to starts
    // every port from this copy.
    plan.base = settings;
    refuse_with_other_modes();

    const json doc = parse_plan_file();
    for (const auto& [key, v] : doc.items()) {
        if (key == "files")
            read_files(v);
        else if (key == "settings")
            read_settings(v, "settings", false, plan.common);
        else if (key == "cards") {
            expect_object(v, "cards");
            for (const auto& [address, entry] : v.items())
                read_card(address, entry);
        } else {
            refuse(key, "unknown key");
        }
    }
    // Values are refused in two places before the MAC check, so that check sees each card's one
    // base, ports and -m.
    refuse_values_in_two_places(opts, argc, argv);
    refuse_ports_without_base();
    // With no card values this checks the command line together with the plan-wide settings, under
    // the name settings.
    refuse_si_after_a_gap({}, "settings");
    for (const plan_card& card : plan.cards)
        refuse_si_after_a_gap(card.values, card.path);
    refuse_duplicate_macs();
}

bool plan_given() {
    return plan.given;
}

void check_plan_cards(const std::vector<eth_dev*>& selected) {
    if (!plan.given)
        return;
    for (plan_card& card : plan.cards) {
        // Matches slots without regard to case; if several ports carry this slot, the last one
        // found is kept.
        for (const eth_dev& port : all_ports())
            if (port.pci_slot != nullptr && lower(port.pci_slot) == lower(card.address))
                card.port = &port;
        if (card.port == nullptr)
            refuse(card.path, "no card of the machine has this address", failure_code::card_not_found);
    }
    // Every card has a port here, since the loop above refused any card left without one.
    for (size_t i = 0; i < plan.cards.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (same_card(*plan.cards[i].port, *plan.cards[j].port))
                refuse(plan.cards[i].path, "the card of " + plan.cards[j].path + " again");
    if (!plan.has_files)
        return;
    // With files given, every selected port needs the entry for its chip.
    for (const eth_dev* port : selected)
        if (files_for(port) == nullptr)
            refuse("files", std::string("no entry for the ") + port_layout(port).chip +
                                " card at " + (port->pci_slot ? port->pci_slot : port->name));
}

void apply_plan_to(const eth_dev* port) {
    if (!plan.given)
        return;
    // Every port starts again from the command line's settings, so values from the previous port
    // do not leak into this one.
    settings = plan.base;
    // Without a files entry for this chip, fw_bin and pxe_bin keep what the command line gave.
    if (const chip_files* files = files_for(port)) {
        store_file(settings.fw_bin, files->firmware);
        store_file(settings.pxe_bin, files->pxe);
    }
    for (const plan_value& v : plan.common)
        store(v);
    // Card values are stored last; since no setting may come from two places, they add to the
    // plan-wide values rather than overriding them.
    if (const plan_card* card = card_of(port))
        for (const plan_value& v : card->values)
            store(v);
}
