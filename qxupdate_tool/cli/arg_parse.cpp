// The command line of qxupdate_tool: one table of option rows drives both the parser and the
// usage text.
#include "cli/arg_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/failure.h"
#include "base/exit.h"
#include "base/number_text.h"
#include "json/json_account.h"
#include "base/settings.h"

namespace {

constexpr int HAS_ARG = 1;
constexpr int NO_ARG = 0;
constexpr int SHOWN = 1;
constexpr int HIDDEN = 0;

// A row whose setting is written through data and data_size.
#define QX_ROW(short_name, long_name, has_arg, member, conv, dlen, descripts, view, genbin)        \
    arg_option {                                                                                   \
        short_name, long_name, has_arg, &settings.member, conv, dlen, descripts, view,             \
            sizeof(settings.member), genbin                                                        \
    }

// Rows are searched in order and the first match wins, so -s reaches si (not slot) and -d
// reaches dev (not dump); those two later rows are only reached by their long names.
// The last column says what offline generation makes of the option (genbin_use).
arg_option options[] = {
    QX_ROW("v", "verbose", NO_ARG, verbose, CONV_FLAG, nullptr, "versbose descript", SHOWN,
           GENBIN_TAKES),
    QX_ROW("l", "list", NO_ARG, do_list_devices, CONV_FLAG, nullptr, "list deivces", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "vv", NO_ARG, verbose2, CONV_FLAG, nullptr, "print level-2 traces", HIDDEN,
           GENBIN_TAKES),
    QX_ROW("", "vvv", NO_ARG, verbose3, CONV_FLAG, nullptr, "print level-2 and level-3 traces",
           HIDDEN, GENBIN_TAKES),
    QX_ROW("q", "quiet", NO_ARG, be_quiet, CONV_FLAG, nullptr, "quiet", SHOWN, GENBIN_TAKES),
    QX_ROW("", "genbin", NO_ARG, gen_bin, CONV_FLAG, nullptr, "gen bin", SHOWN, GENBIN_TAKES),
    QX_ROW("", "overwrite_all_usr_cfg", NO_ARG, overwrite_all_usr_cfg, CONV_FLAG, nullptr,
           "over write all usercfg data in flash with fw", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "reset-cfg", NO_ARG, do_reset_cfg, CONV_FLAG, nullptr, "reset mac and other cfg",
           SHOWN, GENBIN_REFUSES),
    QX_ROW("i", "idx", HAS_ARG, nr_device, CONV_INT, nullptr, "nr network device", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("d", "dev", HAS_ARG, dev_in, CONV_STRING, nullptr, "network device", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "an", HAS_ARG, in_an_en, CONV_INT, nullptr, "autonege", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "fec", HAS_ARG, in_fec, CONV_INT, nullptr, "fec", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "link-traing", HAS_ARG, in_link_traing, CONV_INT, nullptr, "link-traing", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("m", "mac", HAS_ARG, in_mac_addr, CONV_STRING, nullptr, "mac address", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "pci", HAS_ARG, in_pci_speed, CONV_STRING, nullptr, "pci", SHOWN, GENBIN_TAKES),
    QX_ROW("", "mac-p0", HAS_ARG, in_mac_addr_p0, CONV_STRING, nullptr, "mac address for port0",
           SHOWN, GENBIN_TAKES),
    QX_ROW("", "sn", HAS_ARG, vdp_sn, CONV_STRING, &settings.vdp_sn_valid, "set sn", SHOWN,
           GENBIN_TAKES),
    QX_ROW("", "pn", HAS_ARG, vdp_pn, CONV_STRING, &settings.vdp_pn_valid, "set pn", SHOWN,
           GENBIN_TAKES),
    QX_ROW("", "pName", HAS_ARG, vdp_pName, CONV_STRING, &settings.vdp_pName_valid,
           "set product name", SHOWN, GENBIN_TAKES),
    QX_ROW("", "sn-show", NO_ARG, show_sn, CONV_FLAG, nullptr, "show sn", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "pn-show", NO_ARG, show_pn, CONV_FLAG, nullptr, "show pn", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "pName-show", NO_ARG, show_pName, CONV_FLAG, nullptr, "show product name", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "mac-show", NO_ARG, show_mac, CONV_FLAG, nullptr, "show mac info", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "si-show", NO_ARG, show_si, CONV_FLAG, nullptr, "show the SerDes settings", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "led", HAS_ARG, led_str, CONV_STRING, nullptr,
           "led: <led_ctrl>,<led_act_tmout>,<led_blk_thr_h>,<led_blk_thr_l>", SHOWN, GENBIN_TAKES),
    // No effect: no help line.
    QX_ROW("", "led-show", NO_ARG, show_led, CONV_FLAG, nullptr, "", HIDDEN, GENBIN_TAKES),
    QX_ROW("", "pack_id", HAS_ARG, pack_id_str, CONV_STRING, nullptr,
           "pack_id: <id0_group:0-3>,<id0_pin:0-3>,<id1_group:0-3>,<id1_pin:0-3>", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "pack_id-show", NO_ARG, show_pack_id, CONV_FLAG, nullptr, "show the pack id", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "lldp_status", HAS_ARG, lldp_status_str, CONV_STRING, nullptr,
           "lldp_status: <port0_status:0-3>,<port1_status:0-3>,<port2_status:0-3>,"
           "<port3_status:0-3>",
           SHOWN, GENBIN_TAKES),
    QX_ROW("", "lldp_tx", HAS_ARG, lldp_txIntval_str, CONV_STRING, nullptr,
           "lldp_tx: <port0_tx:0-255>,<port1_tx:0-255>,<port2_tx:0-255>,<port3_tx:0-255>", SHOWN,
           GENBIN_TAKES),
    QX_ROW("", "lldp-show", NO_ARG, show_lldp, CONV_FLAG, nullptr, "show the LLDP settings", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "wol_en", HAS_ARG, wol_en_str, CONV_STRING, nullptr,
           "wol_en: <port0_en:0-1>,<port1_en:0-1>,<port2_en:0-1>,<port3_en:0-1>", SHOWN,
           GENBIN_TAKES),
    QX_ROW("", "wol_mode", HAS_ARG, wol_mode_str, CONV_STRING, nullptr,
           "wol_mode: <port0_mode:0-65535>,<port1_mode:0-65535>,<port2_mode:0-65535>,"
           "<port3_mode:0-65535>",
           SHOWN, GENBIN_TAKES),
    QX_ROW("", "wol-show", NO_ARG, show_wol, CONV_FLAG, nullptr, "show the Wake-on-LAN settings",
           HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "force_state", HAS_ARG, force_status_str, CONV_STRING, nullptr,
           "force_state: <port0_en:0-1>,<port1_en:0-1>,<port2_en:0-1>,<port3_en:0-1>", SHOWN,
           GENBIN_TAKES),
    QX_ROW("", "force-state-show", NO_ARG, show_force_state, CONV_FLAG, nullptr,
           "show the forced link states", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "ports", HAS_ARG, port_cnts_of_card, CONV_INT, nullptr, "ports nums:1~7 ", SHOWN,
           GENBIN_TAKES),
    QX_ROW("f", "fw", HAS_ARG, fw_bin, CONV_STRING, nullptr, "fw bin", SHOWN, GENBIN_TAKES),
    QX_ROW("", "pxe", HAS_ARG, pxe_bin, CONV_STRING, nullptr, "write the PXE option ROM file <arg>",
           HIDDEN, GENBIN_TAKES),
    QX_ROW("", "eeprom", HAS_ARG, in_file_eeprom_name, CONV_STRING, nullptr,
           "work on the image file <arg> in place of an adapter", HIDDEN, GENBIN_REFUSES),
    QX_ROW("s", "si", HAS_ARG, si_str, CONV_STRING, nullptr,
           "si: <main:0~63>,<pre:0~63>,<post:0~63>,<tx_boost:0~15>", SHOWN, GENBIN_REFUSES),
    QX_ROW("", "si-p0", HAS_ARG, si_0, CONV_STRING, nullptr, "si for port 0", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p1", HAS_ARG, si_1, CONV_STRING, nullptr, "si for port 1", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p2", HAS_ARG, si_2, CONV_STRING, nullptr, "si for port 2", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p3", HAS_ARG, si_3, CONV_STRING, nullptr, "si for port 3", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p4", HAS_ARG, si_4, CONV_STRING, nullptr, "si for port 4", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p5", HAS_ARG, si_5, CONV_STRING, nullptr, "si for port 5", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p6", HAS_ARG, si_6, CONV_STRING, nullptr, "si for port 6", SHOWN, GENBIN_TAKES),
    QX_ROW("", "si-p7", HAS_ARG, si_7, CONV_STRING, nullptr, "si for port 7", SHOWN, GENBIN_TAKES),
    QX_ROW("", "dp", HAS_ARG, dump_para, CONV_INT, nullptr,
           "read partition number <arg> out to the -o file", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "fw-version", NO_ARG, show_version, CONV_FLAG, nullptr, "show firmware version",
           SHOWN, GENBIN_REFUSES),
    QX_ROW("o", "out", HAS_ARG, out_bin_f, CONV_STRING, nullptr, "out bin", SHOWN, GENBIN_TAKES),
    QX_ROW("a", "all", NO_ARG, in_all_device, CONV_FLAG, nullptr, "all network device", SHOWN,
           GENBIN_REFUSES),
    // No effect: no help line.
    QX_ROW("", "none_prefetchable", NO_ARG, none_prefetable, CONV_FLAG, nullptr, "", HIDDEN,
           GENBIN_TAKES),
    QX_ROW("", "dump0", NO_ARG, dump_ucfg_mac_sn, CONV_FLAG, nullptr, "dump mac+si", SHOWN,
           GENBIN_REFUSES),
    QX_ROW("", "dumpcfg", NO_ARG, dump_cfg_partion1, CONV_FLAG, nullptr,
           "show the configuration partition", HIDDEN, GENBIN_REFUSES),
    QX_ROW("s", "slot", HAS_ARG, in_pci_slot, CONV_STRING, nullptr,
           "find device by pci slot. ie: a0:00.1", SHOWN, GENBIN_REFUSES),
    QX_ROW("d", "dump", HAS_ARG, datalen, CONV_INT, nullptr, "data len", SHOWN, GENBIN_TAKES),
    // Operator options added after the classic rows. Like the hidden classic rows above, each
    // is listed after the classic usage text with its description, so the classic text stays
    // as it always was; a hidden row needs a description to be listed.
    QX_ROW("", "json", NO_ARG, json_output, CONV_FLAG, nullptr, "write one JSON document on stdout",
           HIDDEN, GENBIN_TAKES),
    QX_ROW("", "dry-run", NO_ARG, dry_run, CONV_FLAG, nullptr, "check and read, write nothing",
           HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "verify", NO_ARG, verify_writes, CONV_FLAG, nullptr,
           "say what the read-back of firmware and PXE writes compared", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "no-verify", NO_ARG, no_verify, CONV_FLAG, nullptr,
           "do not read firmware, PXE and the copied record back after writing", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "backup", HAS_ARG, backup_dir, CONV_STRING, nullptr,
           "save the partitions a run changes into the directory <arg> first", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "restore-cfg", HAS_ARG, restore_cfg, CONV_STRING, nullptr,
           "write the saved user configuration record file <arg> back", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "restore-backup", HAS_ARG, restore_backup, CONV_STRING, nullptr,
           "write back every partition the backup directory <arg> saved", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "repair-record", NO_ARG, repair_record, CONV_FLAG, nullptr,
           "keep a damaged user configuration record's bytes and stamp its magic", HIDDEN,
           GENBIN_REFUSES),
    // Generation restores no record, so this has nothing to act on there; it is taken all the
    // same.
    QX_ROW("", "replace-identity", NO_ARG, replace_identity, CONV_FLAG, nullptr,
           "with --restore-cfg, the card takes the file's serial number and MACs", HIDDEN,
           GENBIN_TAKES),
    QX_ROW("", "allow-duplicate-mac", NO_ARG, allow_duplicate_mac, CONV_FLAG, nullptr,
           "store a MAC address that another port already holds", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "if-changed", NO_ARG, if_changed, CONV_FLAG, nullptr,
           "leave out writes whose bytes the flash already holds", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "jobs", HAS_ARG, jobs, CONV_INT, nullptr,
           "with -a, update up to <arg> cards at once", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "lock-timeout", HAS_ARG, lock_timeout, CONV_INT, nullptr,
           "wait at most <arg> seconds for a card another run holds", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "progress", NO_ARG, progress, CONV_FLAG, nullptr,
           "show the stage of each pass live on a terminal", HIDDEN, GENBIN_TAKES),
    QX_ROW("", "prometheus", NO_ARG, prometheus, CONV_FLAG, nullptr,
           "print every port as Prometheus metrics", HIDDEN, GENBIN_OWN_CHECK),
    QX_ROW("", "eeprom-out", HAS_ARG, eeprom_out, CONV_STRING, nullptr,
           "with --eeprom, write the changed image to the file <arg>", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "no-image-check", NO_ARG, no_image_check, CONV_FLAG, nullptr,
           "write firmware without a CRC trailer and PXE without its signature", HIDDEN,
           GENBIN_TAKES),
    QX_ROW("", "write-card-areas", NO_ARG, write_card_areas, CONV_FLAG, nullptr,
           "let a firmware file overwrite the card's PCS/PHY or trim information area", HIDDEN,
           GENBIN_REFUSES),
    QX_ROW("", "plan", HAS_ARG, plan_file, CONV_STRING, nullptr,
           "take files per chip and values per card from the JSON file <arg>", HIDDEN,
           GENBIN_OWN_CHECK),
    QX_ROW("", "check", NO_ARG, check, CONV_FLAG, nullptr,
           "write nothing; status 0 when the cards hold what is asked, 2 when not", HIDDEN,
           GENBIN_OWN_CHECK),
    QX_ROW("", "dump-image", HAS_ARG, dump_image, CONV_STRING, nullptr,
           "write the card's whole flash as one image file <arg>", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "integrity", NO_ARG, integrity, CONV_FLAG, nullptr,
           "check the CRC trailer, checksums and records of the flash", HIDDEN, GENBIN_REFUSES),
    QX_ROW("", "eeprom-device", HAS_ARG, eeprom_device, CONV_STRING, nullptr,
           "with --eeprom, the image is from a card of device id <arg>", HIDDEN, GENBIN_OWN_CHECK),
    arg_option{nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0, GENBIN_REFUSES},
};

#undef QX_ROW

bool is_end_row(const arg_option* opt) {
    return opt->short_name == nullptr && opt->long_name == nullptr;
}

bool name_matches(const char* row_name, const char* name) {
    return row_name != nullptr && row_name[0] != '\0' && std::strcmp(row_name, name) == 0;
}

const arg_option* find_option(const arg_option* opts, const char* name) {
    for (const arg_option* opt = opts; !is_end_row(opt); ++opt) {
        if (name_matches(opt->short_name, name) || name_matches(opt->long_name, name))
            return opt;
    }
    return nullptr;
}

// Flags are switched on at the setting's own width: some are single bytes.
void store_flag(const arg_option* opt) {
    if (opt->data == nullptr)
        return;
    if (opt->data_size == sizeof(uint8_t)) {
        const uint8_t one = 1;
        std::memcpy(opt->data, &one, sizeof(one));
    } else {
        const uint32_t one = 1;
        std::memcpy(opt->data, &one, std::min(opt->data_size, sizeof(one)));
    }
}

// The base follows the prefix; walk_args has already refused a value that is not a whole number
// or does not fit the setting.
void store_integer(const arg_option* opt, const char* value) {
    const auto number =
        static_cast<uint32_t>(*read_whole_unsigned(value, number_base::from_prefix));
    if (opt->data != nullptr)
        std::memcpy(opt->data, &number, std::min(opt->data_size, sizeof(number)));
    if (opt->dlen != nullptr)
        *opt->dlen = static_cast<int>(sizeof(number));
}

// A text that does not fit its setting is refused rather than cut (see walk_args).
void store_string(const arg_option* opt, const char* value) {
    const size_t len = std::strlen(value);
    if (opt->data != nullptr)
        std::memcpy(opt->data, value, len + 1);
    if (opt->dlen != nullptr)
        *opt->dlen = static_cast<int>(len);
}

// A shortened serial number, MAC or file name would silently do something other than what the
// operator asked for.
bool value_too_long(const arg_option* opt, const char* value) {
    return opt->conv_method == CONV_STRING && opt->data != nullptr &&
           std::strlen(value) + 1 > opt->data_size;
}

// Integer settings are signed 32-bit, and -1 in them means "not given", so a value above the
// largest positive one would be stored as something else than what was typed.
constexpr unsigned long long INTEGER_MAX = INT32_MAX;

// "2x", "abc" or an empty text would otherwise be read as some other number, or as 0, and select
// another card or switch a feature off.
bool value_not_a_number(const arg_option* opt, const char* value) {
    if (opt->conv_method != CONV_INT)
        return false;
    const auto number = read_whole_unsigned(value, number_base::from_prefix);
    return !number || *number > INTEGER_MAX;
}

void store_value(const arg_option* opt, const char* value) {
    switch (opt->conv_method) {
    case CONV_INT:
        store_integer(opt, value);
        break;
    case CONV_STRING:
        store_string(opt, value);
        break;
    default:
        break;
    }
}

bool asks_for_help(const char* name) {
    return std::strcmp(name, "help") == 0 || std::strcmp(name, "h") == 0;
}

// A value may not look like an option, except a lone dash.
bool value_missing(int i, int argc, char** argv) {
    if (i + 1 >= argc)
        return true;
    const char* next = argv[i + 1];
    return next[0] == '-' && next[1] != '\0';
}

const char* option_name(const char* arg) {
    const char* name = arg + 1;
    if (*name == '-')
        ++name;
    return name;
}

} // namespace

arg_option* qxupdate_options() {
    return options;
}

const arg_option* find_option_row(const char* name) {
    return find_option(options, name);
}

std::string option_call_name(const arg_option* opts, const arg_option* row) {
    if (row->short_name != nullptr && row->short_name[0] != '\0' &&
        find_option(opts, row->short_name) == row)
        return std::string("-") + row->short_name;
    return std::string("--") + row->long_name;
}

void store_option_value(const arg_option* opt, const char* value) {
    store_value(opt, value);
}

namespace {

// Where a walk over the argument vector stopped: at its end or at the first argument that is
// not an option (index then tells where), or at an argument the parser refuses.
enum class walk_stop { done, help, unknown, missing_value, too_long, not_a_number };

struct walk_end {
    walk_stop stop = walk_stop::done;
    int index = 1;
};

// The one walk over the argument vector, shared by the parser and by json_requested: each
// option row found, with its value or null, goes to take, which returns false to stop early.
template <typename Take>
walk_end walk_args(const arg_option* opts, int argc, char** argv, Take take) {
    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0')
            return {walk_stop::done, i};
        const char* name = option_name(arg);
        if (name[0] != '\0' && asks_for_help(name))
            return {walk_stop::help, i};
        const arg_option* opt = name[0] != '\0' ? find_option(opts, name) : nullptr;
        if (opt == nullptr)
            return {walk_stop::unknown, i};
        const char* value = nullptr;
        if (opt->has_arg) {
            if (value_missing(i, argc, argv))
                return {walk_stop::missing_value, i};
            value = argv[i + 1];
            if (value_too_long(opt, value))
                return {walk_stop::too_long, i};
            if (value_not_a_number(opt, value))
                return {walk_stop::not_a_number, i};
        }
        if (!take(opt, value))
            return {walk_stop::done, i};
        i += opt->has_arg ? 2 : 1;
    }
    return {walk_stop::done, i};
}

} // namespace

int parse_args(arg_option* opts, int argc, char** argv) {
    const walk_end end = walk_args(opts, argc, argv, [](const arg_option* opt, const char* value) {
        if (value != nullptr)
            store_value(opt, value);
        else
            store_flag(opt);
        return true;
    });
    const char* arg = end.index < argc ? argv[end.index] : "";
    switch (end.stop) {
    case walk_stop::done:
        if (end.index == argc)
            return end.index;
        // A word where an option should stand: everything after it would be left undone.
        note_failure_option(arg, std::nullopt);
        std::printf("invalid arg:%s index:%d\n", arg, end.index);
        print_opts_usages(opts, 255);
    case walk_stop::help:
        print_opts_usages(opts);
    case walk_stop::unknown:
        note_failure_option(arg, std::nullopt);
        std::printf("invalid arg:%s index:%d\n", arg, end.index);
        print_opts_usages(opts, 255);
    case walk_stop::missing_value:
        note_failure(failure_code::usage);
        note_failure_option(arg, std::nullopt);
        std::printf("arg:%s need value\n", arg);
        return -22;
    case walk_stop::too_long:
    case walk_stop::not_a_number:
        break;
    }
    const arg_option* opt = find_option(opts, option_name(arg));
    note_failure_option(arg, std::string(argv[end.index + 1]));
    if (end.stop == walk_stop::too_long)
        std::printf("arg:%s value is too long: at most %zu characters\n", arg,
                    opt->data_size - 1);
    else
        std::printf("arg:%s value [%s] is not a whole number from 0 to %llu\n", arg,
                    argv[end.index + 1], INTEGER_MAX);
    end_process(255, failure_code::usage);
}

// --json counts wherever it stands, also after an argument where the parser stops, so that a
// script that puts it last gets its document for a mistake earlier on the line too. It is never
// taken for an option's value: a value never begins with a dash, so "--sn --json" is a missing
// value, reported in the document.
bool json_requested(const arg_option* opts, int argc, char** argv) {
    const arg_option* json_row = nullptr;
    for (const arg_option* opt = opts; !is_end_row(opt); ++opt)
        if (opt->data == &settings.json_output)
            json_row = opt;
    if (json_row == nullptr)
        return false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && std::strcmp(option_name(arg), json_row->long_name) == 0)
            return true;
    }
    return false;
}

bool option_given(const arg_option* opts, int argc, char** argv, const void* setting) {
    bool given = false;
    walk_args(opts, argc, argv, [&](const arg_option* opt, const char*) {
        given = given || opt->data == setting;
        return true;
    });
    return given;
}

namespace {

void print_usage_row(const arg_option* opt) {
    std::printf("  %2s | %-10s %s %-8s %s\n", opt->short_name ? opt->short_name : "",
                opt->long_name ? opt->long_name : "", opt->has_arg ? "<arg>" : "\t", "\t",
                opt->descripts ? opt->descripts : "");
}

bool has_help_line(const arg_option* opt) {
    return opt->descripts != nullptr && opt->descripts[0] != '\0';
}

} // namespace

void print_opts_usages(const arg_option* opts, int status) {
    json_note_usage_printed();
    std::printf("Usage:\n");
    for (const arg_option* opt = opts; !is_end_row(opt); ++opt)
        if (opt->view)
            print_usage_row(opt);
    // The rows the classic text leaves out follow it, so that text stays as it always was.
    std::printf("Operator options:\n");
    for (const arg_option* opt = opts; !is_end_row(opt); ++opt)
        if (!opt->view && has_help_line(opt))
            print_usage_row(opt);
    end_process(status);
}
