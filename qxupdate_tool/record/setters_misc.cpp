// LED, LLDP, Wake-on-LAN, package identifier and forced-state settings of the user
// configuration record. Each option carries four numbers that are stored exactly as given; a
// number outside the range its usage text gives is refused.
#include <cstdint>
#include <cstdio>
#include <string>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit.h"
#include "base/failure.h"
#include "base/number_text.h"
#include "record/setters.h"
#include "record/setter_text.h"
#include "base/settings.h"
#include "record/ucfg.h"

const char led_input_usage[] =
    " for led ctrl:\n\t<led_ctrl> <act_tmout> <blk_thre_h> <blk_thre_low>\n"
    "\tie: 0x4746c442 0x3b9aca0 0x9e4f58 0x17d7840\n"
    " for led_ctrl notes:\n"
    "\t <led3_mode:0x47>,<led2_mode:0x46>,<led1_mode:0xc4>,<led0_mode:0x42>\n"
    "\t\tmode_info: <0x47:1000M> <0x46:100M> <0xc4:ACT, -p blink> <0x42:LINK>\n\n";
const char lldp_status_usage[] =
    " for lldp status ctrl:\n"
    "\t<lldp_status_port0> <lldp_status_port1> <lldp_status_port2> <lldp_status_port3>\n"
    "\tie: 0x0 0x0 0x0 0x0\n"
    " for lldp_status_ctrl notes:\n"
    "\t <disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
const char lldp_txIntval_usage[] =
    " for lldp txIntval ctrl:\n"
    "\t<lldp_txIntval_port0> <lldp_txIntval_port1> <lldp_txIntval_port2> <lldp_txIntval_port3>\n"
    "\tie: 30 30 30 30\n"
    " for lldp_txIntval_ctrl notes:\n"
    "\t lldp tx interval default 30 seconds\n\n";
const char wol_mode_usage[] =
    " for wol mode ctrl:\n"
    "\t<wol_mode_port0> <wol_mode_port1> <wol_mode_port2> <wol_mode_port3>\n"
    "\tie: 0x0 0x0 0x0 0x0\n"
    " for wol_mode_ctrl notes:\n"
    "\t <disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
const char wol_en_usage[] = " for wol enable ctrl:\n"
                            "\t<wol_en_port0> <wol_en_port1> <wol_en_port2> <wol_en_port3>\n"
                            "\tie: 0x0 0x0 0x0 0x0\n"
                            " for wol_en_ctrl notes:\n"
                            "\t <disable:0>,<enable:1>\n\n";
const char pack_id_usage[] = " for pack_id set:\n"
                             "\t<id0_group> <id0_pin> <id1_group> <id1_pin>\n"
                             "\tie: 0x0 0x0 0x0 0x0\n"
                             " for pack_id set notes:\n"
                             "\t <group:0-3>,<pin:0-3>\n\n";
const char force_state_usage[] =
    " for force state ctrl:\n"
    "\t<force_state_port0> <force_state_port1> <force_state_port2> <force_state_port3>\n"
    "\tie: 0x0 0x0 0x0 0x0\n"
    " for force state ctrl notes:\n"
    "\t <disable:0>,<enable:1>\n\n";

namespace {

constexpr int VALUES_PER_OPTION = 4;

// The values an option's usage text allows for each of its four numbers; any other value is
// refused, so the record only ever holds what the firmware is documented to understand.
struct value_range {
    long long min;
    long long max;
    const char* text; // as named in the refusal: "outside <text>"
};

struct option_text_kind {
    const char* what; // as named in the message: "invalid <what> input[...]"
    const char* usage;
    number_base base;
    value_range range;
};

// A value read from an option text: absent when the piece is not a whole number.
std::optional<long long> read_value(std::string_view piece, const option_text_kind& kind) {
    // The LED words are written in hexadecimal, with or without 0x, and have no sign; the other
    // values may carry a sign, which their range then judges.
    if (kind.base == number_base::hex) {
        const auto value = read_whole_unsigned(piece, number_base::hex);
        if (!value || *value > static_cast<unsigned long long>(INT64_MAX))
            return std::nullopt;
        return static_cast<long long>(*value);
    }
    return read_whole_signed(piece, kind.base);
}

[[noreturn]] void refuse_text(const char* in_str, const option_text_kind& kind) {
    // The usage text follows on the same output; the failure is this line, not its last line.
    note_failure_message(std::string("invalid ") + kind.what + " input[" + in_str + "]");
    std::printf("invalid %s input[%s]: Usage:\n%s", kind.what, in_str, kind.usage);
    end_process(255);
}

// A refusal that names the value at fault in a line of its own, ahead of the usage.
[[noreturn]] void refuse_value(const char* in_str, const option_text_kind& kind,
                               std::string_view piece, const char* why) {
    std::printf("invalid %s value [%.*s]: %s\n", kind.what, static_cast<int>(piece.size()),
                piece.data(), why);
    refuse_text(in_str, kind);
}

// Reads the four values of an option text, separated by blanks or commas (value_reader), and
// hands each to store(k, value). A missing value, an empty piece (two adjacent separators), a
// piece that is not a whole number, a value outside the option's range and any value after the
// fourth are all refused before anything is stored; blanks or a comma after the fourth value
// are allowed. The text itself is only read, so the same option text is parsed again for every
// port of a run.
template <typename Store>
int parse_four(const char* in_str, const option_text_kind& kind, Store store) {
    if (!in_str)
        in_str = "";
    value_reader pieces(in_str);
    long long values[VALUES_PER_OPTION];
    for (long long& value : values) {
        const auto piece = pieces.next();
        const auto number = piece ? read_value(*piece, kind) : std::nullopt;
        if (!number)
            refuse_text(in_str, kind);
        if (*number < kind.range.min || *number > kind.range.max) {
            const std::string why = std::string("outside ") + kind.range.text;
            refuse_value(in_str, kind, *piece, why.c_str());
        }
        value = *number;
    }
    while (const auto extra = pieces.next())
        if (!extra->empty())
            refuse_value(in_str, kind, *extra, "the option takes 4 values");
    for (int k = 0; k < VALUES_PER_OPTION; ++k)
        store(k, values[k]);
    return 0;
}

const option_text_kind led_kind{"led", led_input_usage, number_base::hex,
                                {0, UINT32_MAX, "0 to ffffffff"}};
const option_text_kind lldp_status_kind{"lldp status", lldp_status_usage, number_base::from_prefix,
                                        {0, 3, "0 to 3"}};
const option_text_kind lldp_txIntval_kind{"lldp txIntval", lldp_txIntval_usage,
                                          number_base::from_prefix, {0, UINT8_MAX, "0 to 255"}};
const option_text_kind wol_mode_kind{"wol mode", wol_mode_usage, number_base::from_prefix,
                                     {0, UINT16_MAX, "0 to 65535"}};
const option_text_kind wol_en_kind{"en mode", wol_en_usage, number_base::from_prefix,
                                   {0, 1, "0 to 1"}};
const option_text_kind pack_id_kind{"pack id", pack_id_usage, number_base::from_prefix,
                                    {0, 3, "0 to 3"}};
const option_text_kind force_state_kind{"force state", force_state_usage, number_base::from_prefix,
                                        {0, 1, "0 to 1"}};

bool given(const char* option_text) {
    return option_text[0] != '\0';
}

} // namespace

int str_2_led_conf(const char* in_str, led_bitmap_t* set_led_bitmap) {
    uint32_t* const words[VALUES_PER_OPTION] = {
        &set_led_bitmap->led_ctrl, &set_led_bitmap->active_timeout_thre,
        &set_led_bitmap->blink_high_thre, &set_led_bitmap->blink_low_thre};
    return parse_four(in_str, led_kind,
                      [&](int k, long long v) { *words[k] = static_cast<uint32_t>(v); });
}

int str_2_lldp_status_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    return parse_four(in_str, lldp_status_kind, [&](int k, long long v) {
        ucfg->lldp_admStatus[k] = static_cast<uint8_t>(v);
    });
}

int str_2_lldp_txIntval_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    return parse_four(in_str, lldp_txIntval_kind, [&](int k, long long v) {
        ucfg->lldp_txIntval[k] = static_cast<uint8_t>(v);
    });
}

int str_2_wol_mode_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    return parse_four(in_str, wol_mode_kind, [&](int k, long long v) {
        ucfg->wol_info[k].wol_mode = static_cast<int32_t>(v);
    });
}

int str_2_wol_en_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    return parse_four(in_str, wol_en_kind, [&](int k, long long v) {
        ucfg->wol_info[k].wol_en = static_cast<int32_t>(v);
    });
}

int str_2_pack_id_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    // Values 1-4: group and pin of identifier 0, then group and pin of identifier 1.
    uint8_t* const bytes[VALUES_PER_OPTION] = {&ucfg->pack_id[0].group, &ucfg->pack_id[0].pin,
                                               &ucfg->pack_id[1].group, &ucfg->pack_id[1].pin};
    return parse_four(in_str, pack_id_kind,
                      [&](int k, long long v) { *bytes[k] = static_cast<uint8_t>(v); });
}

int str_2_force_state_conf(const char* in_str, ucfg_mac_sn* ucfg) {
    return parse_four(in_str, force_state_kind,
                      [&](int k, long long v) { ucfg->force_status[k] = static_cast<int32_t>(v); });
}

int do_led_set(ucfg_mac_sn*) {
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int do_lldp_set(ucfg_mac_sn*) {
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int do_wol_set(ucfg_mac_sn*) {
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int do_pack_id_set(ucfg_mac_sn*) {
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int do_force_state_set(ucfg_mac_sn*) {
    ucfg_mac_sn_dirty = 1;
    return 0;
}

int cfg_led_batch_set(ucfg_mac_sn* ucfg) {
    if (!given(settings.led_str))
        return 0;
    ucfg->magic = MAC_SN_MAGIC;
    const option_in_hand option("--led", settings.led_str);
    str_2_led_conf(settings.led_str, &ucfg->led_bitmap);
    do_led_set(ucfg);
    return 0;
}

int cfg_lldp_batch_set(ucfg_mac_sn* ucfg) {
    const bool status = given(settings.lldp_status_str);
    const bool interval = given(settings.lldp_txIntval_str);
    if (!status && !interval)
        return 0;
    ucfg->magic = MAC_SN_MAGIC;
    if (status) {
        const option_in_hand option("--lldp_status", settings.lldp_status_str);
        str_2_lldp_status_conf(settings.lldp_status_str, ucfg);
    }
    if (interval) {
        const option_in_hand option("--lldp_tx", settings.lldp_txIntval_str);
        str_2_lldp_txIntval_conf(settings.lldp_txIntval_str, ucfg);
    }
    do_lldp_set(ucfg);
    return 0;
}

int cfg_wol_batch_set(ucfg_mac_sn* ucfg) {
    const bool mode = given(settings.wol_mode_str);
    const bool enable = given(settings.wol_en_str);
    if (!mode && !enable)
        return 0;
    ucfg->magic = MAC_SN_MAGIC;
    if (mode) {
        const option_in_hand option("--wol_mode", settings.wol_mode_str);
        str_2_wol_mode_conf(settings.wol_mode_str, ucfg);
    }
    if (enable) {
        const option_in_hand option("--wol_en", settings.wol_en_str);
        str_2_wol_en_conf(settings.wol_en_str, ucfg);
    }
    do_wol_set(ucfg);
    return 0;
}

int cfg_pack_id_batch_set(ucfg_mac_sn* ucfg) {
    if (!given(settings.pack_id_str))
        return 0;
    ucfg->magic = MAC_SN_MAGIC;
    const option_in_hand option("--pack_id", settings.pack_id_str);
    str_2_pack_id_conf(settings.pack_id_str, ucfg);
    do_pack_id_set(ucfg);
    return 0;
}

int cfg_force_state_batch_set(ucfg_mac_sn* ucfg) {
    if (!given(settings.force_status_str))
        return 0;
    ucfg->magic = MAC_SN_MAGIC;
    const option_in_hand option("--force_state", settings.force_status_str);
    str_2_force_state_conf(settings.force_status_str, ucfg);
    do_force_state_set(ucfg);
    return 0;
}
