/*
 * Turns a JSON description into a sim_description that the engine builds its cards and tree from.
 * parse_description checks the top level, then parse_card, parse_function and parse_port walk down
 * the object, turning every sysfs attribute into the exact text its file will hold.
 * check_unique_names then runs across all cards. Every error is thrown as description_error,
 * prefixed with a path such as "cards[0].functions[1].pci" that leads to the bad value.
 * load_description adds file reading and takes the base directory for relative paths from the
 * description's own location.
 */
#include "description.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "partitions.h"

namespace ostnet_sim {
namespace {

using nlohmann::json;

// Message form is "where: what". Being noreturn lets callers end a value-returning function with a
// bare fail.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw description_error(where + ": " + what);
}

// Numbers may be written as JSON integers or as texts with an optional 0x prefix, since device
// ids and flash sizes read better in hexadecimal.
int64_t number_of(const json& value, const std::string& where) {
    // stoll with base 0 takes the prefix from the text: "0x1f" gives 31 and "010" gives 8 (octal).
    // "12abc" is refused because used stops short of the text's size. Texts too large for int64_t
    // throw out_of_range, which is caught here and reported like any other bad number; JSON floats
    // such as 1.5 are refused too.
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        try {
            size_t used = 0;
            int64_t n = std::stoll(text, &used, 0);
            if (used == text.size())
                return n;
        } catch (const std::exception&) {
        }
    }
    fail(where, "expected a number, got " + value.dump());
}

// Range is checked before narrowing, so vendor with max 0xffff refuses "0x10000" (65536) rather
// than wrapping to 0.
uint32_t u32_of(const json& value, const std::string& where, uint32_t max = 0xffffffffu) {
    int64_t n = number_of(value, where);
    if (n < 0 || n > static_cast<int64_t>(max))
        fail(where, "out of range: " + value.dump());
    return static_cast<uint32_t>(n);
}

// A key the simulator does not know is a mistake in the description (a typo such as
// "port_index" would otherwise give a port without an index), never something to skip.
void check_keys(const json& obj, const std::string& where,
                std::initializer_list<const char*> known) {
    // Only the object's own keys are checked; nested objects are checked by their own parser.
    for (const auto& [key, value] : obj.items()) {
        bool found = false;
        for (const char* k : known)
            found = found || key == k;
        if (!found)
            fail(where, "unknown key '" + key + "'");
    }
}

std::string text_of(const json& value, const std::string& where) {
    if (!value.is_string())
        fail(where, "expected a text, got " + value.dump());
    return value.get<std::string>();
}

// At least four hex digits and a trailing newline, the form of a sysfs id file: 0x12 gives
// "0x0012\n", 0x8848 gives "0x8848\n". Sixteen bytes hold the widest case, "0x" plus eight digits,
// newline and terminator.
std::string hex_attr(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x\n", value);
    return text;
}

// A key that is absent or null leaves the attribute file out; otherwise the formatter gives the
// file's text.
template <typename Format>
void put_attr(attribute_map& attrs, const json& obj, const char* key, const std::string& where,
              Format format) {
    // An absent key keeps whatever the map already holds, such as the card's default vendor.
    if (!obj.contains(key))
        return;
    const json& value = obj.at(key);
    // Null erases even a default, which is how a function without a vendor file is described.
    if (value.is_null())
        attrs.erase(key);
    else
        attrs[key] = format(value, where + "." + key);
}

// "attrs" gives exact file texts (an empty text is an empty file) or null to drop a file.
void put_raw_attrs(attribute_map& attrs, const json& obj, const std::string& where) {
    if (!obj.contains("attrs"))
        return;
    const json& raw = obj.at("attrs");
    if (!raw.is_object())
        fail(where + ".attrs", "expected an object");
    for (const auto& [name, value] : raw.items()) {
        // Names must be a single path component, and "maintain" and "net" are refused as attribute
        // names.
        if (name.empty() || name.find('/') != std::string::npos || name == "maintain" ||
            name == "net")
            fail(where + ".attrs", "bad attribute name '" + name + "'");
        if (value.is_null())
            attrs.erase(name);
        else
            attrs[name] = text_of(value, where + ".attrs." + name);
    }
}

// True for a single path component: not empty, not "." or "..", no slash.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "a.b.c.d": the firmware version word shows its components most significant byte first.
uint32_t fw_word(const std::string& text, const std::string& where) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        fail(where, "expected a.b.c.d, got '" + text + "'");
    return a << 24 | b << 16 | c << 8 | d;
}

// "a.b.c": the PXE version word keeps its components in bytes 0, 1 and 2.
uint32_t pxe_word(const std::string& text, const std::string& where) {
    unsigned a, b, c;
    char tail;
    // Same trailing-text check; "1.2.3" gives 0x00030201, the first component in the lowest byte.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 ||
        c > 255)
        fail(where, "expected a.b.c, got '" + text + "'");
    return a | b << 8 | c << 16;
}

// The 20-byte version record the driver reports, five little-endian words: running firmware,
// running PXE, magic (0xa7a8 when valid), available firmware, available PXE.
constexpr uint32_t FW_VERSION_MAGIC = 0xa7a8;

std::vector<uint8_t> parse_fw_version(const json& obj, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    check_keys(obj, where,
               {"fw", "pxe", "cur_fw_version", "cur_pxe_version", "magic", "availble_fw_version",
                "availble_pxe_version"});
    // The magic is preset, so a record given only "fw" is still marked valid.
    uint32_t words[5] = {0, 0, FW_VERSION_MAGIC, 0, 0};
    if (obj.contains("fw"))
        words[0] = fw_word(text_of(obj["fw"], where + ".fw"), where + ".fw");
    if (obj.contains("pxe"))
        words[1] = pxe_word(text_of(obj["pxe"], where + ".pxe"), where + ".pxe");
    const char* const names[5] = {"cur_fw_version", "cur_pxe_version", "magic",
                                  "availble_fw_version", "availble_pxe_version"};
    // The numeric keys are applied after "fw" and "pxe", so cur_fw_version wins when both are
    // given.
    for (size_t i = 0; i < 5; ++i)
        if (obj.contains(names[i]))
            words[i] = u32_of(obj[names[i]], where + "." + names[i]);
    // A card that was not updated since it started runs what its flash holds.
    for (size_t i = 3; i < 5; ++i)
        if (!obj.contains(names[i]))
            words[i] = words[i - 3];
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

void parse_faults(fault_settings& faults, const json& obj, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    // Each value becomes the text the control file would carry: true gives "on", false or null
    // give "off", integers give decimal and texts pass as they are. Any other JSON type is passed
    // on as an empty text, and apply_fault decides whether it is taken.
    for (const auto& [name, value] : obj.items()) {
        std::string text;
        if (value.is_boolean())
            text = value.get<bool>() ? "on" : "off";
        else if (value.is_number_integer())
            text = std::to_string(value.get<int64_t>());
        else if (value.is_null())
            text = "off";
        else if (value.is_string())
            text = value.get<std::string>();
        if (!apply_fault(faults, name, text))
            fail(where + "." + name, "unknown fault or bad value " + value.dump());
    }
}

// Rates and the fixed cost as whole numbers, under the names the control file uses.
void parse_timing(flash_timing& timing, const json& obj, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    // The name is checked first. The value must fit in uint32_t and is handed on as decimal text,
    // so "0x10" arrives as "16".
    for (const auto& [name, value] : obj.items()) {
        if (!is_timing_name(name))
            fail(where, "unknown key '" + name + "'");
        const std::string text = std::to_string(u32_of(value, where + "." + name));
        apply_timing(timing, name, text);
    }
}

port_desc parse_port(const json& obj, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    check_keys(obj, where, {"ifname", "port_idx", "carrier", "mac", "attrs"});
    port_desc port;
    if (!obj.contains("ifname"))
        fail(where, "missing ifname");
    port.ifname = text_of(obj["ifname"], where + ".ifname");
    // Fifteen characters is the longest interface name the kernel allows, since its buffer also
    // holds the terminator.
    if (!is_plain_name(port.ifname) || port.ifname.size() > 15)
        fail(where + ".ifname", "not an interface name: '" + port.ifname + "'");
    // Decimal text with a newline, so "0x1" becomes "1\n".
    auto decimal = [](const json& v, const std::string& w) {
        return std::to_string(number_of(v, w)) + "\n";
    };
    put_attr(port.attrs, obj, "port_idx", where, decimal);
    put_attr(port.attrs, obj, "carrier", where, decimal);
    // The MAC text is not checked here; it is stored under the sysfs name "address" with a newline
    // added.
    if (obj.contains("mac") && !obj["mac"].is_null())
        port.attrs["address"] = text_of(obj["mac"], where + ".mac") + "\n";
    // Raw attrs come last, so they override the named keys given above.
    put_raw_attrs(port.attrs, obj, where);
    return port;
}

function_desc parse_function(const json& obj, const card_desc& card, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    check_keys(obj, where, {"pci", "vendor", "device", "attrs", "net", "ports"});
    function_desc fn;
    if (!obj.contains("pci"))
        fail(where, "missing pci");
    fn.pci = text_of(obj["pci"], where + ".pci");
    if (!is_plain_name(fn.pci))
        fail(where + ".pci", "not a PCI function name: '" + fn.pci + "'");
    // The card's vendor and device are the defaults. parse_card reads them before its functions,
    // so they are already set here.
    fn.attrs["vendor"] = hex_attr(card.vendor);
    fn.attrs["device"] = hex_attr(card.device);
    auto hex = [](const json& v, const std::string& w) { return hex_attr(u32_of(v, w, 0xffff)); };
    put_attr(fn.attrs, obj, "vendor", where, hex);
    put_attr(fn.attrs, obj, "device", where, hex);
    put_raw_attrs(fn.attrs, obj, where);
    if (obj.contains("net")) {
        if (!obj["net"].is_boolean())
            fail(where + ".net", "expected true or false");
        fn.has_net = obj["net"].get<bool>();
    }
    if (obj.contains("ports")) {
        if (!obj["ports"].is_array())
            fail(where + ".ports", "expected an array");
        for (size_t i = 0; i < obj["ports"].size(); ++i)
            fn.ports.push_back(
                parse_port(obj["ports"][i], where + ".ports[" + std::to_string(i) + "]"));
    }
    // has_net defaults to true; false with a non-empty ports list is refused rather than ignored.
    if (!fn.has_net && !fn.ports.empty())
        fail(where, "ports given for a function without a net directory");
    return fn;
}

std::string resolve(const std::string& path, const std::string& base_dir) {
    // Empty and absolute paths pass unchanged. "img.bin" with base "conf" gives "conf/img.bin".
    if (path.empty() || path.front() == '/' || base_dir.empty())
        return path;
    return base_dir + "/" + path;
}

card_desc parse_card(const json& obj, const std::string& base_dir, const std::string& where) {
    if (!obj.is_object())
        fail(where, "expected an object");
    check_keys(obj, where,
               {"name", "vendor", "device", "layout", "flash", "flash_size", "fw_version",
                "faults", "timing", "functions"});
    card_desc card;
    if (obj.contains("name"))
        card.name = text_of(obj["name"], where + ".name");
    if (obj.contains("vendor"))
        card.vendor = static_cast<uint16_t>(u32_of(obj["vendor"], where + ".vendor", 0xffff));
    if (obj.contains("device"))
        card.device = static_cast<uint16_t>(u32_of(obj["device"], where + ".device", 0xffff));
    // The layout follows the device id unless "layout" names one, so device must be read before
    // this line.
    card.layout = layout_for_device(card.device);
    if (obj.contains("layout")) {
        std::string layout = text_of(obj["layout"], where + ".layout");
        if (layout == "qx7")
            card.layout = chip_layout::qx7;
        else if (layout == "qx3")
            card.layout = chip_layout::qx3;
        else
            fail(where + ".layout", "expected qx7 or qx3");
    }
    if (!obj.contains("flash"))
        fail(where, "missing flash (the card's flash image file)");
    card.flash_path = resolve(text_of(obj["flash"], where + ".flash"), base_dir);
    // flash_size defaults to the layout's full size. It may be larger, up to 64u << 20 = 67108864
    // bytes, but never smaller.
    const uint32_t full = map_of(card.layout).flash_size;
    card.flash_size = full;
    if (obj.contains("flash_size"))
        card.flash_size = u32_of(obj["flash_size"], where + ".flash_size", 64u << 20);
    if (card.flash_size < full)
        fail(where + ".flash_size", "smaller than the layout (" + std::to_string(full) + ")");
    // A null fw_version leaves the card without a version record, the same as an absent key.
    if (obj.contains("fw_version") && !obj["fw_version"].is_null())
        card.fw_version = parse_fw_version(obj["fw_version"], where + ".fw_version");
    if (obj.contains("faults"))
        parse_faults(card.faults, obj["faults"], where + ".faults");
    if (obj.contains("timing"))
        parse_timing(card.timing, obj["timing"], where + ".timing");
    if (!obj.contains("functions") || !obj["functions"].is_array())
        fail(where, "missing functions array");
    for (size_t i = 0; i < obj["functions"].size(); ++i)
        card.functions.push_back(parse_function(obj["functions"][i], card,
                                                where + ".functions[" + std::to_string(i) + "]"));
    return card;
}

void check_unique_names(const sim_description& desc) {
    std::set<std::string> pcis, ifnames, flashes;
    for (const auto& card : desc.cards) {
        // Paths are compared as resolved texts, so "a.bin" and "./a.bin" count as different files.
        // The sets span all cards, so a PCI name or ifname may not repeat even on different cards.
        if (!flashes.insert(card.flash_path).second)
            fail("cards", "two cards share the flash file " + card.flash_path);
        for (const auto& fn : card.functions) {
            if (!pcis.insert(fn.pci).second)
                fail("cards", "PCI function " + fn.pci + " appears twice");
            for (const auto& port : fn.ports)
                if (!ifnames.insert(port.ifname).second)
                    fail("cards", "interface " + port.ifname + " appears twice");
        }
    }
}

} // namespace

chip_layout layout_for_device(uint16_t device) {
    // Only 0x8208 maps to qx3; every other id, including the default device 0x8308, maps to qx7.
    return device == 0x8208 ? chip_layout::qx3 : chip_layout::qx7;
}

sim_description parse_description(const std::string& json_text, const std::string& base_dir) {
    json doc;
    try {
        // Only syntax errors are caught here; they come back as description_error like every other
        // fault.
        doc = json::parse(json_text);
    } catch (const json::parse_error& e) {
        throw description_error(std::string("description is not JSON: ") + e.what());
    }
    if (!doc.is_object())
        fail("description", "expected an object");
    check_keys(doc, "description", {"log", "cards"});
    sim_description desc;
    if (doc.contains("log") && !doc["log"].is_null())
        desc.log_path = resolve(text_of(doc["log"], "log"), base_dir);
    if (!doc.contains("cards") || !doc["cards"].is_array())
        fail("description", "missing cards array");
    for (size_t i = 0; i < doc["cards"].size(); ++i)
        desc.cards.push_back(
            parse_card(doc["cards"][i], base_dir, "cards[" + std::to_string(i) + "]"));
    check_unique_names(desc);
    return desc;
}

sim_description load_description(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw description_error("cannot read description " + path);
    std::stringstream text;
    text << in.rdbuf();
    std::string base_dir = ".";
    // "conf/sim.json" gives base "conf", "/sim.json" gives "/", and "sim.json" gives ".", which
    // resolve turns into "./flash.bin".
    if (auto slash = path.rfind('/'); slash != std::string::npos)
        base_dir = slash == 0 ? "/" : path.substr(0, slash);
    return parse_description(text.str(), base_dir);
}

} // namespace ostnet_sim
