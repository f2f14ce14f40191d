// The account of a run under --json: the document grows as the run feeds it and is written
// once, when qxupdate_main has the exit status.
#include "json/json_account.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/flash_layout.h"
#include "json/json_records.h"
#include "json/json_stream.h"
#include "flash/image_file.h"
#include "flash/maintain.h"
#include "flash/maintain_lock.h"
#include "layout/partion_names.h"
#include "base/failure.h"
#include "base/settings.h"

namespace {

struct account {
    bool active = false;
    json_value doc;
    bool next_write_unchanged = false;
    // The failure a --jobs pass handed over, already written; it becomes the document's.
    std::optional<json_value> pass_failure;
    // What --if-changed found for the next noted write; null when it did not compare.
    json_value next_comparison;
    // The port of the pass under way, for a failure to name; null between passes.
    json_value pass_interface;
    json_value pass_port_id;
    std::vector<std::string> pass_warnings;
    // The line printed before a usage text: after a mistake, the mistake, not the usage's last
    // line, is the failure's message.
    bool usage_printed = false;
    std::string line_before_usage;
};

account& the_account() {
    static account a;
    return a;
}

json_value empty_document() {
    return json_value::object()
        .set("schema_version", JSON_SCHEMA_VERSION)
        .set("mode", nullptr)
        .set("eeprom_file", nullptr)
        .set("eeprom_out", nullptr)
        .set("usage_printed", false)
        .set("devices", nullptr)
        .set("backup_dir", nullptr)
        .set("ports", json_value::array())
        .set("generated_image", nullptr)
        .set("changed", false)
        .set("status", nullptr)
        .set("failure", nullptr);
}

// The entry of the port the sequence works on; null before the first pass.
json_value* current_port() {
    account& a = the_account();
    if (!a.active || a.doc["ports"].empty())
        return nullptr;
    return &a.doc["ports"].back();
}

void add_action(json_value action) {
    if (json_value* port = current_port()) {
        (*port)["actions"].push_back(std::move(action));
        forget_message_lines();
    }
}

// Each report of a pass reads the record again; a warning is given once per port.
void add_warning(const std::string& text) {
    json_value* port = current_port();
    if (port == nullptr)
        return;
    std::vector<std::string>& given = the_account().pass_warnings;
    if (std::find(given.begin(), given.end(), text) != given.end())
        return;
    given.push_back(text);
    (*port)["warnings"].push_back(text);
}

// Whether the write about to be noted was left out by --if-changed; the mark is used up.
bool take_unchanged_mark() {
    account& a = the_account();
    const bool unchanged = a.next_write_unchanged;
    a.next_write_unchanged = false;
    return unchanged;
}

// A dry run plans its writes without sending them, and --if-changed leaves out those the flash
// already holds; their actions say so, the latter with the reason. A write that was sent and
// refused (by the driver, or by the read-back of a saved record) is an action too: it may have
// changed the flash before it failed.
json_value partition_action(const char* action, FLASH_PART part, const char* part_name,
                            size_t bytes, int result) {
    const bool unchanged = take_unchanged_mark();
    const bool sent = settings.dry_run == 0 && !unchanged;
    json_value out = json_value::object()
                         .set("action", action)
                         .set("partition", part_name)
                         .set("id", static_cast<int32_t>(part))
                         .set("bytes", bytes)
                         .set("carried_out", sent)
                         .set("failed", sent && result != 0)
                         .set("compared", std::move(the_account().next_comparison));
    the_account().next_comparison = nullptr;
    if (unchanged)
        out["reason"] = "unchanged";
    else if (settings.if_changed && settings.dry_run)
        out["reason"] = "dry run";
    return out;
}

// The card's port count without touching the chip group that the count query sets.
int ports_on_card(const eth_dev* port) {
    const uint32_t keep = g_chip_group;
    const int n = net_card_max_port_cnt(const_cast<eth_dev*>(port));
    g_chip_group = keep;
    return n;
}

int lanes_of(const eth_dev* port) {
    return port == nullptr ? 1 : lanes_per_port(port->ddevice);
}

// The card a port belongs to, as every entry names it, so that a caller groups ports into
// cards without a rule of its own; null for an image file.
json_value card_value(const eth_dev* port) {
    const std::string id = card_id(port);
    return id.empty() ? json_value(nullptr) : json_value(id);
}

// The chip of the port's card and the sizes of its layout, from the tool's one layout table, so
// a caller needs no table of device ids of its own.
void add_chip_facts(json_value& entry, const eth_dev& port) {
    const flash_layout& layout = port_layout(&port);
    entry["card"] = card_value(&port);
    entry["chip"] = layout.chip;
    entry["chip_group"] = layout.chip_group;
    entry["ports_on_card"] = ports_on_card(&port);
    entry["lanes_per_port"] = lanes_of(&port);
    entry["default_firmware_size"] = layout.default_len;
    entry["full_image_size"] = layout.full_len;
    entry["pxe_area_size"] = layout.pxe_max;
}

json_value requested_reports() {
    const std::pair<bool, const char*> flags[] = {
        {settings.dump_ucfg_mac_sn != 0, "dump0"},
        {settings.dump_cfg_partion1 != 0, "dumpcfg"},
        {settings.show_si != 0, "si-show"},
        {settings.show_sn != 0, "sn-show"},
        {settings.show_pn != 0, "pn-show"},
        {settings.show_lldp != 0, "lldp-show"},
        {settings.show_wol != 0, "wol-show"},
        {settings.show_pName != 0, "pName-show"},
        {settings.show_mac != 0, "mac-show"},
        {settings.show_pack_id != 0, "pack_id-show"},
        {settings.show_force_state != 0, "force-state-show"},
        {settings.show_version != 0, "fw-version"},
    };
    json_value names = json_value::array();
    for (const auto& [set, name] : flags) {
        if (set)
            names.push_back(name);
    }
    return names;
}

const char* partition_name(int id) {
    return partion_enum_name(id);
}

bool file_has_size(const char* file, int bytes) {
    struct stat st;
    return ::stat(file, &st) == 0 && st.st_size == bytes;
}

} // namespace

// ---- the account ----------------------------------------------------------------------------

json_account::json_account(bool on) {
    account& a = the_account();
    a = account{};
    forget_lock_holder();
    if (!on || !divert_messages())
        return;
    a.active = true;
    a.doc = empty_document();
    a.usage_printed = false;
    a.line_before_usage.clear();
    on_ = true;
}

json_account::~json_account() {
    if (on_)
        restore_output(std::string());
    the_account().active = false;
}

namespace {

json_value optional_text(const std::optional<std::string>& text) {
    return text ? json_value(*text) : json_value(nullptr);
}

// The class the failure site noted; a run that printed its usage text after a mistake, or gave
// up waiting for a lock, is known without a note; anything else is internal.
failure_code code_of(int status) {
    if (const auto code = noted_failure().code)
        return *code;
    if (status > 128 && status < 128 + 32)
        return failure_code::interrupted;
    if (the_account().usage_printed)
        return failure_code::usage;
    if (lock_holder_given_up_on())
        return failure_code::lock_timeout;
    return failure_code::internal;
}

// What a failure object says beside its class, its status and the system's reason.
struct failure_parts {
    json_value message;
    json_value option;
    json_value value;
    std::optional<lock_holder> holder; // only when a card lock was given up on
    json_value interface;
    json_value port_id;
};

// The failure object, its members in the schema's order; its class and the system's reason are
// the ones the failure site noted.
json_value failure_object(int status, const failure_parts& parts) {
    json_value failure = json_value::object()
                             .set("code", failure_code_name(code_of(status)))
                             .set("message", parts.message)
                             .set("status", status)
                             .set("option", parts.option)
                             .set("value", parts.value)
                             .set("reason", optional_text(noted_failure().reason));
    if (parts.holder)
        failure["lock_holder"] =
            json_value::object()
                .set("pid",
                     parts.holder->pid > 0 ? json_value(parts.holder->pid) : json_value(nullptr))
                .set("command", parts.holder->command.empty() ? json_value(nullptr)
                                                              : json_value(parts.holder->command));
    failure["interface"] = parts.interface;
    failure["port_id"] = parts.port_id;
    return failure;
}

json_value failure_of(int status) {
    // A run that ends without a message of its own has none. After a mistake the line printed
    // before the usage text, not the usage's last line, is the message.
    account& a = the_account();
    const std::string message = noted_failure().message ? *noted_failure().message
                                : a.usage_printed        ? a.line_before_usage
                                                         : last_message_line();
    const failure_note& noted = noted_failure();
    return failure_object(status,
                          {.message = message.empty() ? json_value(nullptr) : json_value(message),
                           .option = optional_text(noted.option),
                           .value = optional_text(noted.value),
                           .holder = lock_holder_given_up_on(),
                           .interface = a.pass_interface,
                           .port_id = a.pass_port_id});
}

} // namespace

int json_account::finish(int status) {
    if (!on_)
        return 0;
    account& a = the_account();
    a.doc["status"] = status;
    // A check that found a card to change has not failed.
    const bool check_differs = status == 2 && settings.check;
    if (status != 0 && !check_differs)
        a.doc["failure"] = a.pass_failure ? *a.pass_failure : failure_of(status);
    if (settings.backup_dir[0] != '\0')
        a.doc["backup_dir"] = settings.backup_dir;
    // Texts from the command line and from flash need not be UTF-8; they are not refused.
    const int error = restore_output(a.doc.dump());
    a.active = false;
    on_ = false;
    return error;
}

bool json_active() {
    return the_account().active;
}

void json_reset() {
    the_account() = account{};
}

// ---- feeds ----------------------------------------------------------------------------------

void json_note_mode(const char* mode) {
    account& a = the_account();
    if (!a.active)
        return;
    a.doc["mode"] = mode;
    if (std::strcmp(mode, "image_file") == 0)
        a.doc["eeprom_file"] = settings.in_file_eeprom_name;
}

void json_note_usage_printed() {
    if (!json_active())
        return;
    account& a = the_account();
    a.doc["usage_printed"] = true;
    a.usage_printed = true;
    a.line_before_usage = last_message_line();
}

void json_note_device_table() {
    account& a = the_account();
    if (!a.active)
        return;
    json_value rows = json_value::array();
    int idx = 0;
    for (const eth_dev& port : all_ports()) {
        json_value row = decode_table_row(port, idx++);
        add_chip_facts(row, port);
        rows.push_back(std::move(row));
    }
    a.doc["devices"] = std::move(rows);
}

void json_note_port(const eth_dev* port) {
    account& a = the_account();
    if (!a.active)
        return;
    json_value entry = decode_port(*port);
    add_chip_facts(entry, *port);
    entry["image_file"] = port == fake_net_dev;
    entry["reports_requested"] = requested_reports();
    entry["actions"] = json_value::array();
    entry["record_state"] = nullptr;
    entry["record_saved"] = false;
    entry["user_config"] = nullptr;
    entry["net_config"] = nullptr;
    entry["fw_version"] = nullptr;
    entry["backup"] = nullptr;
    entry["warnings"] = json_value::array();
    a.doc["ports"].push_back(std::move(entry));
    a.pass_interface = port->name;
    a.pass_port_id = port->port_id < 0 ? json_value(nullptr) : json_value(port->port_id);
    a.pass_warnings.clear();
    forget_message_lines();
}

void json_note_pass_end() {
    account& a = the_account();
    a.pass_interface = nullptr;
    a.pass_port_id = nullptr;
}

namespace {

// A record the load replaced by defaults is worth a warning: the run's reports and settings do
// not work on what the card holds.
void warn_of_defaults(const ucfg_mac_sn& as_stored) {
    const std::string state = record_state(as_stored);
    if (state == "erased")
        add_warning("user configuration record erased (all bytes 0xff): the tool uses the "
                    "default record");
    else if (state == "invalid")
        add_warning("user configuration record without its magic: the tool uses the default "
                    "record");
}

// A record that was read is given as flash holds it.
void note_user_config(const report_read& read) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    if (read.cfg.magic != MAC_SN_MAGIC) {
        char text[80];
        std::snprintf(text, sizeof(text), "user configuration record not loaded (magic 0x%x)",
                      static_cast<unsigned>(read.cfg.magic));
        add_warning(text);
        return;
    }
    warn_of_defaults(read.stored);
    (*entry)["user_config"] = decode_user_config(read.stored, ports_on_card(read.port), lanes_of(read.port));
}

void note_net_config(const uint8_t* partition, int bytes_read) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    if (bytes_read < 0) {
        add_warning("configuration partition not readable");
        return;
    }
    net_config cfg;
    std::memcpy(&cfg, partition, sizeof(cfg));
    (*entry)["net_config"] = decode_net_config(cfg, bytes_read);
}

} // namespace

void json_note_report_reads(const std::vector<report_read>& reads) {
    for (const report_read& read : reads) {
        if (read.what == report_read::user_config)
            note_user_config(read);
        else
            note_net_config(read.partition.data(), read.bytes_read);
    }
}

void json_note_warning(const std::string& text) {
    add_warning(text);
}

void json_note_record_loaded(const ucfg_mac_sn& as_stored) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    (*entry)["record_state"] = record_state(as_stored);
    warn_of_defaults(as_stored);
}

void json_note_fw_version(const fw_version* ver) {
    if (json_value* entry = current_port())
        (*entry)["fw_version"] = decode_fw_version(ver);
}

void json_note_dump_image(const char* file, int bytes, const std::vector<std::string>& unread) {
    json_value ranges = json_value::array();
    for (const std::string& r : unread)
        ranges.push_back(json_value(r));
    add_action(json_value::object()
                   .set("action", "dump_image")
                   .set("bytes", bytes)
                   .set("file", file)
                   .set("unread", std::move(ranges)));
}

void json_note_integrity_check(const std::string& check, const std::string& result, bool passed,
                               const std::string& detail) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    json_value& checks = (*entry)["integrity"];
    if (!checks.is_array())
        checks = json_value::array();
    checks.push_back(json_value::object()
                         .set("check", check)
                         .set("result", result)
                         .set("passed", passed)
                         .set("detail", detail));
}

void json_note_erased_user_config(int result) {
    json_value action = partition_action("erase_user_config", PART_MAC_ADDR, "PART_MAC_ADDR",
                                         sizeof(ucfg_mac_sn), result);
    action["verify"] = nullptr;
    add_action(std::move(action));
}

namespace {

json_value identity_value(const record_identity& id) {
    json_value value = json_value::object();
    value["serial"] = id.serial;
    value["mac_port0"] = id.mac_port0;
    return value;
}

} // namespace

void json_note_restored_user_config(const char* file, int result,
                                    const std::optional<record_identity>& before,
                                    const record_identity& after) {
    json_value action = partition_action("restore_user_config", PART_MAC_ADDR, "PART_MAC_ADDR",
                                         sizeof(ucfg_mac_sn), result);
    action["file"] = file;
    json_value identity = json_value::object();
    identity["before"] = before ? identity_value(*before) : json_value(nullptr);
    identity["after"] = identity_value(after);
    identity["replaced"] = before.has_value() && *before != after;
    action["identity"] = std::move(identity);
    add_action(std::move(action));
}

void json_note_pxe_written(const char* file, size_t bytes, int result) {
    json_value action = partition_action("write_partition", IPXE, "IPXE", bytes, result);
    action["file"] = file;
    action["verify"] = nullptr;
    add_action(std::move(action));
}

void json_note_firmware_written(const char* file, size_t bytes,
                                std::optional<bool> user_config_kept, bool crc_restamped,
                                int result) {
    json_value action = partition_action("write_partition", PART_FW, "PART_FW", bytes, result);
    action["file"] = file;
    action["user_config_kept"] =
        user_config_kept ? json_value(*user_config_kept) : json_value(nullptr);
    action["crc_trailer"] = crc_restamped ? "restamped" : "none";
    action["verify"] = nullptr;
    action["verify_user_config"] = nullptr;
    add_action(std::move(action));
}

void json_note_verify(const verify_note& v, const char* key) {
    json_value* entry = current_port();
    if (entry == nullptr || (*entry)["actions"].empty())
        return;
    json_value difference = nullptr;
    if (v.first_difference >= 0)
        difference = json_value::object()
                         .set("offset", v.first_difference)
                         .set("written", v.written)
                         .set("read", v.read);
    (*entry)["actions"].back()[key] = json_value::object()
                                               .set("result", v.result)
                                               .set("bytes_compared", v.bytes_compared)
                                               .set("bytes_not_compared", v.bytes_not_compared)
                                               .set("first_difference", std::move(difference));
}

void json_note_dump(int partition, const char* file, int bytes) {
    const char* name = partition_name(partition);
    add_action(json_value::object()
                   .set("action", "dump_partition")
                   .set("partition", name)
                   .set("id", partition)
                   .set("bytes", bytes)
                   .set("file", file)
                   .set("file_written", bytes > 0 && file_has_size(file, bytes)));
}

void json_note_user_config_saved(int result, int attempts, int first_difference) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    const bool sent = settings.dry_run == 0 && !the_account().next_write_unchanged;
    json_value action = partition_action("save_user_config", PART_MAC_ADDR, "PART_MAC_ADDR",
                                         sizeof(ucfg_mac_sn), result);
    action["attempts"] = attempts;
    action["first_difference"] =
        first_difference >= 0 ? json_value(first_difference) : json_value(nullptr);
    (*entry)["record_saved"] = sent && result == 0;
    add_action(std::move(action));
}

void json_note_user_config_after(const eth_dev* port, const ucfg_mac_sn& cfg) {
    if (json_value* entry = current_port())
        (*entry)["user_config_after"] = decode_user_config(cfg, ports_on_card(port), lanes_of(port));
}

void json_note_write_sent() {
    account& a = the_account();
    if (a.active)
        a.doc["changed"] = true;
}

void json_note_write_unchanged() {
    account& a = the_account();
    if (a.active)
        a.next_write_unchanged = true;
}

void json_note_comparison(const char* part_name, const size_t* bytes_differing,
                          const std::string& not_compared) {
    account& a = the_account();
    if (!a.active)
        return;
    const bool compared_whole = not_compared.empty();
    a.next_comparison =
        json_value::object()
            .set("bytes_differing", compared_whole && bytes_differing != nullptr
                                        ? json_value(*bytes_differing)
                                        : json_value(nullptr))
            .set("not_compared", compared_whole ? json_value(nullptr) : json_value(not_compared));
    if (!compared_whole)
        add_warning(std::string(part_name) + ": flash bytes " + not_compared +
                    " cannot be read back to compare, written");
}

void json_note_backup(const std::string& dir) {
    if (json_value* entry = current_port())
        (*entry)["backup"] = dir;
}

void json_note_check(const std::vector<check_field_note>& fields,
                     const std::vector<check_partition_note>& partitions) {
    json_value* entry = current_port();
    if (entry == nullptr)
        return;
    json_value record = json_value::array();
    for (const check_field_note& f : fields)
        record.push_back(
            json_value::object().set("field", f.field).set("card", f.card).set("asked", f.asked));
    json_value parts = json_value::array();
    for (const check_partition_note& p : partitions)
        parts.push_back(json_value::object()
                            .set("id", static_cast<int32_t>(p.id))
                            .set("name", p.name)
                            .set("unreadable", p.unreadable));
    const bool holds = fields.empty() && partitions.empty();
    (*entry)["check"] = json_value::object()
                            .set("holds", holds)
                            .set("record", std::move(record))
                            .set("partitions", std::move(parts));
}

void json_note_image_out(const char* file, int bytes) {
    account& a = the_account();
    if (a.active)
        a.doc["eeprom_out"] = json_value::object().set("file", file).set("bytes", bytes);
}

void json_note_image_out_failed() {
    account& a = the_account();
    if (!a.active)
        return;
    // An image file's writes are made in memory: the file not written, none of them happened.
    a.doc["changed"] = false;
    if (json_value* entry = current_port())
        (*entry)["record_saved"] = false;
}

void json_note_generated_image(const char* file, int bytes) {
    account& a = the_account();
    if (a.active)
        a.doc["generated_image"] = json_value::object().set("file", file).set("bytes", bytes);
}

// ---- passes run in processes of their own ---------------------------------------------------

// The handover: a header line "<changed> <entry bytes> <failure bytes>", then the two texts.
std::string json_pass_handover(int status) {
    account& a = the_account();
    if (!a.active)
        return std::string();
    const json_value* entry = current_port();
    const std::string entry_text = entry != nullptr ? entry->dump() : std::string();
    const std::string failure_text = status != 0 ? failure_of(status).dump() : std::string();
    const bool changed = a.doc["changed"].dump() == "true";
    return std::to_string(changed ? 1 : 0) + " " + std::to_string(entry_text.size()) + " " +
           std::to_string(failure_text.size()) + "\n" + entry_text + failure_text;
}

bool json_take_pass_handover(const std::string& handover, bool use_failure) {
    account& a = the_account();
    if (!a.active)
        return true;
    int changed = 0;
    size_t entry_len = 0;
    size_t failure_len = 0;
    int header_len = 0;
    if (std::sscanf(handover.c_str(), "%d %zu %zu\n%n", &changed, &entry_len, &failure_len,
                    &header_len) != 3 ||
        static_cast<size_t>(header_len) + entry_len + failure_len != handover.size())
        return false;
    if (changed != 0)
        a.doc["changed"] = true;
    const size_t entry_at = static_cast<size_t>(header_len);
    if (entry_len > 0)
        a.doc["ports"].push_back(json_value::written(handover.substr(entry_at, entry_len)));
    if (use_failure && failure_len > 0)
        a.pass_failure = json_value::written(handover.substr(entry_at + entry_len, failure_len));
    return true;
}

void json_note_pass_lost(const eth_dev* port, const std::string& outcome) {
    account& a = the_account();
    if (!a.active)
        return;
    json_value entry = decode_port(*port);
    add_chip_facts(entry, *port);
    entry["account_lost"] = true;
    entry["outcome"] = outcome;
    a.doc["ports"].push_back(std::move(entry));
    a.doc["changed"] = true;
}

void json_note_pass_failure(const eth_dev* port, const std::string& message, int status) {
    account& a = the_account();
    if (!a.active)
        return;
    // The parent saw the pass fail from outside: no option, value or lock holder of the pass's
    // is known to it.
    a.pass_failure = failure_object(
        status, {.message = message,
                 .option = nullptr,
                 .value = nullptr,
                 .holder = std::nullopt,
                 .interface = port->name,
                 .port_id = port->port_id < 0 ? json_value(nullptr) : json_value(port->port_id)});
}

void json_note_card_states(const std::vector<card_state>& cards) {
    account& a = the_account();
    if (!a.active)
        return;
    json_value states = json_value::array();
    for (const card_state& c : cards) {
        json_value written = json_value::array();
        for (const std::string& name : c.written)
            written.push_back(name);
        json_value failed = json_value::array();
        for (const std::string& name : c.failed)
            failed.push_back(name);
        states.push_back(json_value::object()
                             .set("card", c.card)
                             .set("port", c.port)
                             .set("state", c.summary())
                             .set("written", std::move(written))
                             .set("failed", std::move(failed)));
    }
    a.doc["card_states"] = std::move(states);
}

void json_note_card_outcome(const eth_dev* dev, const std::string& port, const char* outcome,
                            int status) {
    account& a = the_account();
    if (!a.active)
        return;
    if (!a.doc["card_outcomes"].is_array())
        a.doc["card_outcomes"] = json_value::array();
    a.doc["card_outcomes"].push_back(
        json_value::object()
            .set("card", card_value(dev))
            .set("pci_slot", dev->pci_slot != nullptr ? json_value(dev->pci_slot)
                                                      : json_value(nullptr))
            .set("port", port)
            .set("outcome", outcome)
            .set("status", status >= 0 ? json_value(status) : json_value(nullptr)));
}
