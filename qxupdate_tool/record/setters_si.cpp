// SerDes transmit equalisation and per-port lane features of the user configuration record.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit.h"
#include "base/failure.h"
#include "base/number_text.h"
#include "record/setters.h"
#include "record/setter_text.h"
#include "base/settings.h"
#include "record/ucfg.h"

const char si_input_usage[] =
    " for 1/10G:\n\t<main> <pre> <post> <boost>\n\tie: 29 0 12 15\n for 25/40G:\n\t "
    "<lane0_si>,<lane1_si>,<lane2_si>,<lane3_si>\n\t\tlaneX_si: <main> <pre> <post> "
    "<boost>\n\n\t\tie: 21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14 \n\t\t lane0:  21 0 11 "
    "11\n\t\t lane1:  22 0 12 12\n\t\t lane2:  23 0 13 13\n\t\t lane3:  24 0 14 14\n";

namespace {

constexpr int LANES_PER_PORT = MAX_LANES_PEER_SERDES;
constexpr int SI_VALUES = 4;

[[noreturn]] void si_usage_error(const char* in_str) {
    // The usage text follows on the same output; the failure is this line, not its last line.
    note_failure_message(std::string("invalid si input[") + in_str + "]");
    std::printf("invalid si input[%s]: Usage:\n%s", in_str, si_input_usage);
    end_process(255);
}

// Text beyond what an SI text takes (a fifth value in a lane, a fifth lane) is named in a line
// of its own, ahead of the usage: left unread, it would let a mistyped text pass as a good one.
[[noreturn]] void si_extra_error(const char* in_str, const char* what, std::string_view extra,
                                 const char* why) {
    std::printf("invalid si %s [%.*s]: %s\n", what, static_cast<int>(extra.size()), extra.data(),
                why);
    si_usage_error(in_str);
}

malloc_text stripped_copy(const char* text) {
    malloc_text copy(str_dunp_with_strip(text));
    if (!copy) {
        std::perror("malloc");
        end_process(255);
    }
    return copy;
}

// Each value is checked as soon as it is read, so the first bad value is the one reported.
void check_si_value(int k, long long value, std::string_view lane_text) {
    if (k < 3 && (value < 0 || value > 63)) {
        static const char* const names[3] = {"main", "pre", "post"};
        std::printf("invalid %s:%lld\n", names[k], value);
        end_process(255);
    }
    if (k == 3 && (value < 0 || value > 15)) {
        std::printf("invalid boost:%lld in:[%.*s]\n", value, static_cast<int>(lane_text.size()),
                    lane_text.data());
        end_process(255);
    }
}

// One lane "<main> <pre> <post> <boost>"; a value after the fourth ends the process. Returns
// false when a value is missing or is not a whole number. After the stripping copy an empty value
// can only come from an empty lane or a space at the end of one; it counts as missing rather than
// as a silent 0.
bool read_lane(const char* in_str, std::string_view lane_text, struct si* lane) {
    const malloc_text copy = stripped_copy(std::string(lane_text).c_str());
    piece_reader pieces(copy.get());
    long long values[SI_VALUES];
    for (int k = 0; k < SI_VALUES; ++k) {
        const auto piece = pieces.next(' ');
        const auto value =
            piece ? read_whole_signed(*piece, number_base::from_prefix) : std::nullopt;
        if (!value)
            return false;
        values[k] = *value;
        check_si_value(k, values[k], lane_text);
    }
    while (const auto extra = pieces.next(' '))
        if (!extra->empty())
            si_extra_error(in_str, "value", *extra, "a lane takes 4 values");
    lane->tx_eq_main = static_cast<uint8_t>(values[0]);
    lane->tx_eq_pre = static_cast<uint8_t>(values[1]);
    lane->tx_eq_post = static_cast<uint8_t>(values[2]);
    lane->boost = static_cast<uint8_t>(values[3]);
    return true;
}

std::string_view without_blanks_around(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whether the commas of an SI text separate single values ("29,0,12,15", "29, 0, 12, 15")
// rather than lanes of four blank-separated values: no comma-separated piece holds a blank
// between two values.
bool commas_separate_values(std::string_view text) {
    if (text.find(',') == std::string_view::npos)
        return false;
    piece_reader pieces(text);
    while (const auto piece = pieces.next(','))
        if (without_blanks_around(*piece).find(' ') != std::string_view::npos)
            return false;
    return true;
}

// The lanes of an SI text, each as "<main> <pre> <post> <boost>", at most four. Lanes are
// separated by commas, and a fifth lane is refused (a blank one after a final comma is allowed);
// a text of single values separated by commas holds one lane (4 values) or four (16 values), and
// any other count or an empty value is refused.
std::vector<std::string> lane_texts(const char* in_str, std::string_view text) {
    std::vector<std::string> lanes;
    if (!commas_separate_values(text)) {
        piece_reader pieces(text);
        while (lanes.size() < static_cast<size_t>(LANES_PER_PORT)) {
            const auto lane = pieces.next(',');
            if (!lane)
                break;
            lanes.emplace_back(*lane);
        }
        while (const auto extra = pieces.next(','))
            if (!without_blanks_around(*extra).empty())
                si_extra_error(in_str, "lane", *extra, "a port takes 1 or 4 lanes");
        return lanes;
    }
    std::vector<std::string_view> values;
    value_reader reader(text);
    while (const auto value = reader.next()) {
        if (value->empty())
            si_usage_error(in_str);
        values.push_back(*value);
    }
    const size_t lane_values = SI_VALUES;
    if (values.size() != lane_values && values.size() != lane_values * LANES_PER_PORT)
        si_usage_error(in_str);
    for (size_t v = 0; v < values.size(); v += lane_values)
        lanes.push_back(std::string(values[v]) + " " + std::string(values[v + 1]) + " " +
                        std::string(values[v + 2]) + " " + std::string(values[v + 3]));
    return lanes;
}

uint32_t si_bit(int entry, int field_bit) {
    return 1u << (4 * entry + field_bit);
}

void choose_lane_feature(ucfg_mac_sn* ucfg, int port_id, int value, uint8_t bit) {
    if (value < 0)
        return;
    ucfg->fun_valid[port_id].bits |= bit;
    if (value != 0)
        ucfg->fun_flags[port_id].bits |= bit;
    else
        ucfg->fun_flags[port_id].bits &= static_cast<uint8_t>(~bit);
    ucfg_mac_sn_dirty = 1;
}

} // namespace

int str_2_si_v2(const char* in_str, struct si* si_lanes) {
    if (!in_str)
        in_str = "";
    const malloc_text copy = stripped_copy(in_str);
    const std::vector<std::string> lanes = lane_texts(in_str, copy.get());
    for (int i = 0; i < LANES_PER_PORT; ++i) {
        if (static_cast<size_t>(i) >= lanes.size()) {
            if (i == 1)
                return 1;
            si_usage_error(in_str);
        }
        struct si lane;
        if (!read_lane(in_str, lanes[static_cast<size_t>(i)], &lane))
            si_usage_error(in_str);
        if (trace2())
            std::printf("[%d] main:%u pre:%u post:%u boost:%u\n", i, lane.tx_eq_main,
                        lane.tx_eq_pre, lane.tx_eq_post, lane.boost);
        si_lanes[i] = lane;
    }
    return LANES_PER_PORT;
}

int do_si_set(int port_id, ucfg_mac_sn* ucfg, int si_main, int pre, int post, int tx_boost) {
    refuse_port_outside_record(port_id);
    struct si& entry = ucfg->si[port_id];
    const int values[SI_VALUES] = {si_main, pre, post, tx_boost};
    uint8_t* const fields[SI_VALUES] = {&entry.tx_eq_main, &entry.tx_eq_pre, &entry.tx_eq_post,
                                        &entry.boost};
    const int bits[SI_VALUES] = {SI_MAIN_BIT, SI_PRE_BIT, SI_POST_BIT, SI_BOOST_BIT};
    for (int k = 0; k < SI_VALUES; ++k) {
        if (values[k] == SI_INVAL)
            continue;
        *fields[k] = static_cast<uint8_t>(values[k] & 0xff);
        ucfg->si_valid_flags |= si_bit(port_id, bits[k]);
        ucfg_mac_sn_dirty = 1;
    }
    return 0;
}

int do_si_set_25_40g(int port_id, ucfg_mac_sn* ucfg, struct si lane0, struct si lane1,
                     struct si lane2, struct si lane3) {
    // Port 0 owns the lanes of the first SerDes, every other port those of the second.
    const int offset = port_id == 0 ? 0 : LANES_PER_PORT;
    const struct si lanes[LANES_PER_PORT] = {lane0, lane1, lane2, lane3};
    for (int l = 0; l < LANES_PER_PORT; ++l) {
        ucfg->si_valid_flags |= 0xfu << (4 * (offset + l));
        ucfg->si[offset + l] = lanes[l];
        ucfg_mac_sn_dirty = 1;
    }
    return 0;
}

int cfg_si_batch_set(ucfg_mac_sn* ucfg) {
    bool any = false;
    for (int n = 0; n < MAX_PORTS; ++n)
        any = any || settings.si_port_text(n)[0] != '\0';
    if (!any)
        return 0;

    ucfg->magic = MAC_SN_MAGIC;
    for (int n = 0; n < MAX_PORTS; ++n) {
        const char* text = settings.si_port_text(n);
        if (text[0] == '\0')
            break;
        struct si lanes[LANES_PER_PORT] = {};
        const std::string option = "--si-p" + std::to_string(n);
        const option_in_hand in_hand(option.c_str(), text);
        if (str_2_si_v2(text, lanes) == 1)
            do_si_set(n, ucfg, lanes[0].tx_eq_main, lanes[0].tx_eq_pre, lanes[0].tx_eq_post,
                      lanes[0].boost);
        else
            do_si_set_25_40g(n, ucfg, lanes[0], lanes[1], lanes[2], lanes[3]);
    }
    return 0;
}

int lane_misc_set(ucfg_mac_sn* ucfg, int port_id, int in_an_en, int in_link_traing, int in_fec) {
    refuse_port_outside_record(port_id);
    ucfg->magic = MAC_SN_MAGIC;
    choose_lane_feature(ucfg, port_id, in_an_en, LANE_AN_EN);
    choose_lane_feature(ucfg, port_id, in_link_traing, LANE_LINK_TRAING);
    choose_lane_feature(ucfg, port_id, in_fec, LANE_FEC_EN);
    return 0;
}
