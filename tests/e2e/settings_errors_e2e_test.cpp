// Bad setting texts through the real tool and the simulated driver: the exact message, status
// 255, and a flash left as it was, with no write request made, even when setters that run
// before the failing one have already changed the record in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;

// The usage texts, as the operator sees them after a bad text.
const std::string SI_USAGE =
    " for 1/10G:\n\t<main> <pre> <post> <boost>\n\tie: 29 0 12 15\n for 25/40G:\n\t "
    "<lane0_si>,<lane1_si>,<lane2_si>,<lane3_si>\n\t\tlaneX_si: <main> <pre> <post> <boost>\n\n"
    "\t\tie: 21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14 \n\t\t lane0:  21 0 11 11\n"
    "\t\t lane1:  22 0 12 12\n\t\t lane2:  23 0 13 13\n\t\t lane3:  24 0 14 14\n";
// Like every usage text here, this is compared byte for byte with the tool's output. Any change to
// the tool's wording must be repeated here.
const std::string LED_USAGE =
    " for led ctrl:\n\t<led_ctrl> <act_tmout> <blk_thre_h> <blk_thre_low>\n"
    "\tie: 0x4746c442 0x3b9aca0 0x9e4f58 0x17d7840\n for led_ctrl notes:\n"
    "\t <led3_mode:0x47>,<led2_mode:0x46>,<led1_mode:0xc4>,<led0_mode:0x42>\n"
    "\t\tmode_info: <0x47:1000M> <0x46:100M> <0xc4:ACT, -p blink> <0x42:LINK>\n\n";
// This is printed after an invalid lldp status input line, whether a value was missing or out of
// range.
const std::string LLDP_STATUS_USAGE =
    " for lldp status ctrl:\n\t<lldp_status_port0> <lldp_status_port1> <lldp_status_port2> "
    "<lldp_status_port3>\n\tie: 0x0 0x0 0x0 0x0\n for lldp_status_ctrl notes:\n"
    "\t <disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
// This follows the lldp txIntval input line, including when a fifth value or trailing word is
// named first.
const std::string LLDP_TX_USAGE =
    " for lldp txIntval ctrl:\n\t<lldp_txIntval_port0> <lldp_txIntval_port1> "
    "<lldp_txIntval_port2> <lldp_txIntval_port3>\n\tie: 30 30 30 30\n"
    " for lldp_txIntval_ctrl notes:\n\t lldp tx interval default 30 seconds\n\n";
// This follows an invalid wol mode input line.
const std::string WOL_MODE_USAGE =
    " for wol mode ctrl:\n\t<wol_mode_port0> <wol_mode_port1> <wol_mode_port2> <wol_mode_port3>\n"
    "\tie: 0x0 0x0 0x0 0x0\n for wol_mode_ctrl notes:\n\t <disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
// This follows an invalid en mode input line. The option is --wol_en, while the messages say "en
// mode".
const std::string WOL_EN_USAGE =
    " for wol enable ctrl:\n\t<wol_en_port0> <wol_en_port1> <wol_en_port2> <wol_en_port3>\n"
    "\tie: 0x0 0x0 0x0 0x0\n for wol_en_ctrl notes:\n\t <disable:0>,<enable:1>\n\n";
// This follows an invalid pack id input line, printed for both a missing value and one above 3.
const std::string PACK_ID_USAGE =
    " for pack_id set:\n\t<id0_group> <id0_pin> <id1_group> <id1_pin>\n\tie: 0x0 0x0 0x0 0x0\n"
    " for pack_id set notes:\n\t <group:0-3>,<pin:0-3>\n\n";
// This follows an invalid force state input line, even when other valid settings come before it.
const std::string FORCE_STATE_USAGE =
    " for force state ctrl:\n\t<force_state_port0> <force_state_port1> <force_state_port2> "
    "<force_state_port3>\n\tie: 0x0 0x0 0x0 0x0\n for force state ctrl notes:\n"
    "\t <disable:0>,<enable:1>\n\n";

// This line comes before the MAC line only when the address as typed is zero, broadcast or group.
// An address that reaches a group address only through the increment gets one line naming the port
// instead.
const std::string NOT_A_UNICAST = "mac-addr should not be zero/broadcase/group\n";
// This ends in 00, so up to four ports stay in the same first five bytes, 00 to 03.
const std::string MAC_P0 = "00:11:22:33:44:00";

// Describes one refused run: the arguments after -d, the exact text on stdout, and whether the
// pass line comes before it.
struct error_case {
    const char* name;
    const char* ifname;
    std::vector<std::string> args;
    // Where a single value is to blame, a line naming it comes first, followed by the line quoting
    // the whole input and the usage text.
    std::string message;          // what follows the pass line
    // This only decides whether the pass line is expected. Refused runs make no request either
    // way.
    bool reaches_the_port = true; // false: refused by the option parser, before any request
};

void PrintTo(const error_case& c, std::ostream* os) {
    *os << c.name;
}

// Every case runs from factory flash and must exit with status 255, make no request, and leave
// both cards unchanged. Some cases check the port increments: fe:ff:ff:ff:ff:ff with --ports 2
// gives port 1 ff:00:00:00:00:00, and 00:ff:ff:ff:ff:fe with --ports 3 gives port 2
// 01:00:00:00:00:00. In both, the low bit of the first byte is set, which marks a group address.
// 00:a0:c9:ff:ff:ff + 1 carries into the third byte and leaves port 0's block.
const error_case ERROR_CASES[] = {
    // ---- MAC of port 0 ----
    {"mac_p0_one_digit_short",
     "eth1",
     {"--mac-p0", "00:11:22:33:44:5", "--ports", "4"},
     "invalid macaddr:[00:11:22:33:44:5]\n"},
    {"mac_p0_dots",
     "eth1",
     {"--mac-p0", "00.11.22.33.44.55", "--ports", "1"},
     "invalid macaddr:[00.11.22.33.44.55]\n"},
    {"mac_p0_group_address",
     "eth1",
     {"--mac-p0", "01:00:5e:00:00:01", "--ports", "1"},
     NOT_A_UNICAST + "invalid macaddr:[01:00:5e:00:00:01]\n"},
    {"mac_p0_zero_address",
     "eth2",
     {"--mac-p0", "000000000000", "--ports", "1"},
     NOT_A_UNICAST + "invalid macaddr:[000000000000]\n"},
    {"mac_p0_increment_gives_a_group_address",
     "eth1",
     {"--mac-p0", "fe:ff:ff:ff:ff:ff", "--ports", "2"},
     "invalid macaddr:[fe:ff:ff:ff:ff:ff]: port1 would get ff:00:00:00:00:00, a "
     "zero/broadcast/group address\n"},
    {"mac_p0_increment_of_the_last_port_gives_a_group_address",
     "eth1",
     {"--mac-p0", "00:ff:ff:ff:ff:fe", "--ports", "3"},
     "invalid macaddr:[00:ff:ff:ff:ff:fe]: port2 would get 01:00:00:00:00:00, a "
     "zero/broadcast/group address\n"},
    {"mac_p0_carry_into_the_third_byte",
     "eth4",
     {"--mac-p0", "02-11-22-FF-FF-FE", "--ports", "3"},
     "invalid macaddr:[02-11-22-FF-FF-FE]: port2 would get 02:11:23:00:00:00, outside the block "
     "02:11:22 of port0\n"},
    {"mac_p0_increment_leaves_the_block_of_the_first_three_bytes",
     "eth1",
     {"--mac-p0", "00:a0:c9:ff:ff:ff", "--ports", "4"},
     "invalid macaddr:[00:a0:c9:ff:ff:ff]: port1 would get 00:a0:ca:00:00:00, outside the block "
     "00:a0:c9 of port0\n"},
    // ---- --ports outside 1 to the card's port count ----
    {"ports_zero", "eth1", {"--mac-p0", MAC_P0, "--ports", "0"}, "ports param is must 1 to 4 \n"},
    {"ports_not_given", "eth2", {"--mac-p0", MAC_P0}, "ports param is must 1 to 4 \n"},
    {"ports_beyond_the_integer_range",
     "eth1",
     {"--mac-p0", MAC_P0, "--ports", "0xffffffff"},
     "arg:--ports value [0xffffffff] is not a whole number from 0 to 2147483647\n",
     false},
    {"ports_trailing_text",
     "eth1",
     {"--mac-p0", MAC_P0, "--ports", "2x"},
     "arg:--ports value [2x] is not a whole number from 0 to 2147483647\n",
     false},
    {"ports_without_mac_p0", "eth1", {"--ports", "2"}, "--ports has no effect without --mac-p0\n",
     false},
    {"ports_above_the_four_of_the_card",
     "eth4",
     {"--mac-p0", MAC_P0, "--ports", "5"},
     "ports param is must 1 to 4 \n"},
    {"ports_above_the_eight_rows_bounded_by_the_card_first",
     "eth1",
     {"--mac-p0", MAC_P0, "--ports", "9"},
     "ports param is must 1 to 4 \n"},
    {"ports_two_on_the_one_port_card",
     "eth5",
     {"--mac-p0", MAC_P0, "--ports", "2"},
     "ports param is must 1 to 1 \n"},
    // ---- MAC of the selected port ----
    {"mac_bad_digit",
     "eth1",
     {"-m", "00:11:22:33:44:5g"},
     "invalid mac-addr:[00:11:22:33:44:5g]\n"},
    {"mac_thirteen_digits",
     "eth3",
     {"--mac", "0011223344556"},
     "invalid mac-addr:[0011223344556]\n"},
    {"mac_broadcast",
     "eth1",
     {"-m", "ff:ff:ff:ff:ff:ff"},
     NOT_A_UNICAST + "invalid mac-addr:[ff:ff:ff:ff:ff:ff]\n"},
    // Checked before the MAC stage runs, so its port lines never appear.
    {"mac_bad_beside_a_good_mac_p0",
     "eth1",
     {"--mac-p0", MAC_P0, "--ports", "1", "-m", "bad"},
     "invalid mac-addr:[bad]\n"},
    // ---- SerDes ----
    {"si_main_above_63", "eth1", {"-s", "64 0 0 0"}, "invalid main:64\n"},
    {"si_pre_negative", "eth1", {"-s", "0 -1 0 0"}, "invalid pre:-1\n"},
    {"si_post_above_63", "eth2", {"-s", "0 0 0x40 0"}, "invalid post:64\n"},
    {"si_boost_above_15", "eth1", {"-s", "0 0 0 16"}, "invalid boost:16 in:[0 0 0 16]\n"},
    {"si_boost_of_lane_1",
     "eth1",
     {"-s", "1 1 1 1,2 2 2 16,3 3 3 3,4 4 4 4"},
     "invalid boost:16 in:[2 2 2 16]\n"},
    {"si_three_values",
     "eth1",
     {"-s", "29 0 12"},
     "invalid si input[29 0 12]: Usage:\n" + SI_USAGE},
    {"si_two_lanes",
     "eth1",
     {"-s", "1 2 3 4,5 6 7 8"},
     "invalid si input[1 2 3 4,5 6 7 8]: Usage:\n" + SI_USAGE},
    {"si_trailing_comma",
     "eth2",
     {"-s", "29 0 12 15,"},
     "invalid si input[29 0 12 15,]: Usage:\n" + SI_USAGE},
    {"si_commas_around_an_empty_value",
     "eth1",
     {"-s", "29,,0,12"},
     "invalid si input[29,,0,12]: Usage:\n" + SI_USAGE},
    {"si_five_values_between_commas",
     "eth1",
     {"-s", "29,0,12,15,7"},
     "invalid si input[29,0,12,15,7]: Usage:\n" + SI_USAGE},
    {"si_not_numbers",
     "eth1",
     {"-s", "a b c d"},
     "invalid si input[a b c d]: Usage:\n" + SI_USAGE},
    {"si_trailing_text",
     "eth1",
     {"-s", "29x 0 12 15"},
     "invalid si input[29x 0 12 15]: Usage:\n" + SI_USAGE},
    {"si_of_port3_without_the_ports_before_it",
     "eth2",
     {"--si-p3", "1 2 3 4"},
     "--si-p3 has no effect without --si-p0: the ports are set from port 0 up to the first one "
     "without a text\n",
     false},
    {"si_of_port2_without_port1",
     "eth3",
     {"--si-p0", "5 6 7 8", "--si-p2", "9 10 11 12"},
     "--si-p2 has no effect without --si-p1: the ports are set from port 0 up to the first one "
     "without a text\n",
     false},
    {"si_of_port1_three_values",
     "eth1",
     {"--si-p0", "1 1 1 1", "--si-p1", "1 2 3"},
     "invalid si input[1 2 3]: Usage:\n" + SI_USAGE},
    // ---- LED, LLDP, Wake-on-LAN, pack id, force state: a missing value ----
    {"led_three_values",
     "eth1",
     {"--led", "1 2 3"},
     "invalid led input[1 2 3]: Usage:\n" + LED_USAGE},
    {"led_commas_around_an_empty_value",
     "eth1",
     {"--led", "0x4746c442,,0x3b9aca0,0x9e4f58,0x17d7840"},
     "invalid led input[0x4746c442,,0x3b9aca0,0x9e4f58,0x17d7840]: Usage:\n" + LED_USAGE},
    {"lldp_interval_comma_in_place_of_the_fourth_value",
     "eth1",
     {"--lldp_tx", "30,30,30,"},
     "invalid lldp txIntval input[30,30,30,]: Usage:\n" + LLDP_TX_USAGE},
    {"wol_enable_five_values_between_commas",
     "eth1",
     {"--wol_en", "1,1,1,1,1"},
     "invalid en mode value [1]: the option takes 4 values\ninvalid en mode input[1,1,1,1,1]: "
     "Usage:\n" + WOL_EN_USAGE},
    {"lldp_status_three_values",
     "eth1",
     {"--lldp_status", "0 1 2"},
     "invalid lldp status input[0 1 2]: Usage:\n" + LLDP_STATUS_USAGE},
    {"lldp_interval_two_values",
     "eth1",
     {"--lldp_status", "0 1 2 3", "--lldp_tx", "30 30"},
     "invalid lldp txIntval input[30 30]: Usage:\n" + LLDP_TX_USAGE},
    {"wol_mode_one_value",
     "eth1",
     {"--wol_mode", "1"},
     "invalid wol mode input[1]: Usage:\n" + WOL_MODE_USAGE},
    {"wol_enable_three_values",
     "eth1",
     {"--wol_en", "1 1 1"},
     "invalid en mode input[1 1 1]: Usage:\n" + WOL_EN_USAGE},
    {"pack_id_three_values",
     "eth5",
     {"--pack_id", "0 0 0"},
     "invalid pack id input[0 0 0]: Usage:\n" + PACK_ID_USAGE},
    {"force_state_beside_good_settings",
     "eth1",
     {"--mac-p0", MAC_P0, "--ports", "4", "--sn", "X", "--led", "1 2 3 4", "--force_state", "1 1"},
     "invalid force state input[1 1]: Usage:\n" + FORCE_STATE_USAGE},
    // ---- LED, LLDP, Wake-on-LAN, pack id, force state: a value not stored as typed ----
    {"led_beyond_32_bits",
     "eth1",
     {"--led", "0x1ffffffff 0 0 0"},
     "invalid led value [0x1ffffffff]: outside 0 to ffffffff\ninvalid led input[0x1ffffffff 0 0 "
     "0]: Usage:\n" + LED_USAGE},
    {"led_mode_bytes_separated_by_commas",
     "eth1",
     {"--led", "0x47,0x46,0xc4,0x42 0x3b9aca0 0x9e4f58 0x17d7840"},
     "invalid led value [0x3b9aca0]: the option takes 4 values\ninvalid led "
     "input[0x47,0x46,0xc4,0x42 0x3b9aca0 0x9e4f58 0x17d7840]: Usage:\n" + LED_USAGE},
    {"lldp_interval_beyond_a_byte",
     "eth1",
     {"--lldp_tx", "30 30 60 300"},
     "invalid lldp txIntval value [300]: outside 0 to 255\ninvalid lldp txIntval input[30 30 60 "
     "300]: Usage:\n" + LLDP_TX_USAGE},
    {"lldp_status_negative",
     "eth1",
     {"--lldp_status", "0 -1 0 0"},
     "invalid lldp status value [-1]: outside 0 to 3\ninvalid lldp status input[0 -1 0 0]: "
     "Usage:\n" + LLDP_STATUS_USAGE},
    {"pack_id_beyond_a_byte",
     "eth1",
     {"--pack_id", "1 2 3 300"},
     "invalid pack id value [300]: outside 0 to 3\ninvalid pack id input[1 2 3 300]: Usage:\n" +
         PACK_ID_USAGE},
    {"wol_mode_beyond_signed_32_bits",
     "eth1",
     {"--wol_mode", "0x80000000 0 0 0"},
     "invalid wol mode value [0x80000000]: outside 0 to 65535\ninvalid wol mode input[0x80000000 "
     "0 0 0]: Usage:\n" + WOL_MODE_USAGE},
    {"force_state_trailing_text",
     "eth1",
     {"--force_state", "1 1 1 1x"},
     "invalid force state input[1 1 1 1x]: Usage:\n" + FORCE_STATE_USAGE},
    {"force_state_beyond_signed_32_bits",
     "eth3",
     {"--force_state", "1 0 0x100000001 -1"},
     "invalid force state value [0x100000001]: outside 0 to 1\ninvalid force state input[1 0 "
     "0x100000001 -1]: Usage:\n" + FORCE_STATE_USAGE},
    {"lldp_status_empty_piece",
     "eth1",
     {"--lldp_status", "1  2 3 4"},
     "invalid lldp status input[1  2 3 4]: Usage:\n" + LLDP_STATUS_USAGE},
    {"lldp_status_not_a_number",
     "eth1",
     {"--lldp_status", "a 0 0 0"},
     "invalid lldp status input[a 0 0 0]: Usage:\n" + LLDP_STATUS_USAGE},
    {"pack_id_digit_outside_octal",
     "eth1",
     {"--pack_id", "08 0 0 0"},
     "invalid pack id input[08 0 0 0]: Usage:\n" + PACK_ID_USAGE},
    // ---- a value outside the range its usage text gives, or beyond the values a text takes:
    // named in a line of its own ahead of the classic message ----
    {"si_fifth_value_of_a_lane",
     "eth1",
     {"-s", "29 0 12 15 7"},
     "invalid si value [7]: a lane takes 4 values\ninvalid si input[29 0 12 15 7]: Usage:\n" +
         SI_USAGE},
    {"si_trailing_word",
     "eth2",
     {"--si-p0", "29 0 12 15 junk"},
     "invalid si value [junk]: a lane takes 4 values\ninvalid si input[29 0 12 15 junk]: "
     "Usage:\n" + SI_USAGE},
    {"si_fifth_lane",
     "eth4",
     {"-s", "21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14,63 63 63 15"},
     "invalid si lane [63 63 63 15]: a port takes 1 or 4 lanes\ninvalid si input[21 0 11 11,22 0 "
     "12 12,23 0 13 13,24 0 14 14,63 63 63 15]: Usage:\n" + SI_USAGE},
    {"lldp_status_above_3",
     "eth1",
     {"--lldp_status", "4 3 3 3"},
     "invalid lldp status value [4]: outside 0 to 3\ninvalid lldp status input[4 3 3 3]: Usage:\n" +
         LLDP_STATUS_USAGE},
    {"lldp_interval_fifth_value",
     "eth1",
     {"--lldp_status", "1 2 3 3", "--lldp_tx", "1 2 3 4 5"},
     "invalid lldp txIntval value [5]: the option takes 4 values\ninvalid lldp txIntval input[1 2 "
     "3 4 5]: Usage:\n" + LLDP_TX_USAGE},
    {"lldp_interval_trailing_word",
     "eth1",
     {"--lldp_tx", "1 2 3 4 junk"},
     "invalid lldp txIntval value [junk]: the option takes 4 values\ninvalid lldp txIntval "
     "input[1 2 3 4 junk]: Usage:\n" + LLDP_TX_USAGE},
    {"wol_enable_above_1",
     "eth1",
     {"--wol_en", "2 0 0 0"},
     "invalid en mode value [2]: outside 0 to 1\ninvalid en mode input[2 0 0 0]: Usage:\n" +
         WOL_EN_USAGE},
    {"wol_enable_negative",
     "eth3",
     {"--wol_en", "1 ,0, 1 -1"},
     "invalid en mode value [-1]: outside 0 to 1\ninvalid en mode input[1 ,0, 1 -1]: Usage:\n" +
         WOL_EN_USAGE},
    {"wol_mode_above_16_bits",
     "eth1",
     {"--wol_mode", "70000 0 0 0"},
     "invalid wol mode value [70000]: outside 0 to 65535\ninvalid wol mode input[70000 0 0 0]: "
     "Usage:\n" + WOL_MODE_USAGE},
    {"pack_id_pin_above_3",
     "eth5",
     {"--pack_id", "0 4 0 0"},
     "invalid pack id value [4]: outside 0 to 3\ninvalid pack id input[0 4 0 0]: Usage:\n" +
         PACK_ID_USAGE},
    {"force_state_above_1",
     "eth3",
     {"--force_state", "1 0 0x7fffffff 0"},
     "invalid force state value [0x7fffffff]: outside 0 to 1\ninvalid force state input[1 0 "
     "0x7fffffff 0]: Usage:\n" + FORCE_STATE_USAGE},
    {"force_state_fifth_value_between_commas",
     "eth1",
     {"--force_state", "1,0,1,0,1"},
     "invalid force state value [1]: the option takes 4 values\ninvalid force state "
     "input[1,0,1,0,1]: Usage:\n" + FORCE_STATE_USAGE},
    {"led_fifth_word",
     "eth1",
     {"--led", "1 2 3 4 5"},
     "invalid led value [5]: the option takes 4 values\ninvalid led input[1 2 3 4 5]: Usage:\n" +
         LED_USAGE},
    // ---- --slot takes one whole PCI address ----
    {"slot_with_trailing_text",
     "eth1",
     {"--slot", "0000:01:00.0junk"},
     "input format is invalid: 0000:01:00.0junk\nno ethernet devices for 0000:01:00.0junk\n",
     false},
    {"slot_function_of_two_digits",
     "eth1",
     {"--slot", "01:00.00"},
     "input format is invalid: 01:00.00\nno ethernet devices for 01:00.00\n",
     false},
    {"slot_bus_of_three_digits",
     "eth1",
     {"--slot", "0000:101:00.0"},
     "input format is invalid: 0000:101:00.0\nno ethernet devices for 0000:101:00.0\n",
     false},
    // ---- options the run would drop, or would read as another value ----
    {"index_not_a_number",
     "eth1",
     {"-i", "eth5"},
     "arg:-i value [eth5] is not a whole number from 0 to 2147483647\n",
     false},
    {"lane_setting_beyond_the_integer_range",
     "eth2",
     {"--fec", "0xfffffffe"},
     "arg:--fec value [0xfffffffe] is not a whole number from 0 to 2147483647\n",
     false},
    {"lane_setting_not_a_number",
     "eth1",
     {"--an", "on"},
     "arg:--an value [on] is not a whole number from 0 to 2147483647\n",
     false},
    {"firmware_name_of_one_character",
     "eth1",
     {"-f", "x"},
     "-f [x]: a file name has at least 2 characters\n",
     false},
    {"pxe_name_empty", "eth1", {"--pxe", ""}, "--pxe []: a file name has at least 2 characters\n",
     false},
    // ---- identity texts: printable ASCII only ----
    {"sn_with_a_line_break",
     "eth1",
     {"--sn", "SN\n0001"},
     "--sn accepts printable ASCII text only (characters 0x20 to 0x7e)\n",
     false},
    {"product_name_in_utf8",
     "eth1",
     {"--pName", "Netzwerkkarte \xc3\xa4"},
     "--pName accepts printable ASCII text only (characters 0x20 to 0x7e)\n",
     false},
    {"pn_with_a_delete_character",
     "eth1",
     {"--pn", "PN\x7f"},
     "--pn accepts printable ASCII text only (characters 0x20 to 0x7e)\n",
     false},
    // ---- texts longer than their record field ----
    {"sn_of_33_characters",
     "eth1",
     {"--sn", std::string(33, 'S')},
     "arg:--sn value is too long: at most 32 characters\n",
     false},
    {"product_name_of_33_characters",
     "eth1",
     {"--pName", std::string(33, 'N')},
     "arg:--pName value is too long: at most 32 characters\n",
     false},
};

// The same demo-card fixture as the setting tests, with one error case as its parameter.
class BadSettingText : public demo_cards, public ::testing::WithParamInterface<error_case> {};

TEST_P(BadSettingText, ends_with_its_message_and_writes_nothing) {
    const error_case& c = GetParam();
    // Only the factory start is used, so flash_unchanged compares against a full record.
    start_cards(start::factory);
    std::vector<std::string> args = {"-d", c.ifname};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(args);

    // 255 is the status of every refusal, whether from the option parser or the setting stage.
    EXPECT_EQ(r.status, 255) << r.err;
    // The pass line is expected only when the run got as far as the port.
    const std::string before = c.reaches_the_port ? pass_line(port_named(c.ifname)) : "";
    EXPECT_EQ(r.out, before + c.message);
    // Every message, usage texts included, goes to stdout, so stderr must be empty.
    EXPECT_EQ(r.err, "");
    // Neither card may change. This holds even for force_state_beside_good_settings, whose earlier
    // MAC, serial and LED setters succeed first.
    EXPECT_TRUE(flash_unchanged(0));
    EXPECT_TRUE(flash_unchanged(1));
    // Every text is checked before the pass sends its first request, the record's load included.
    const std::vector<std::string> log = sim_->log_lines();
    // An empty log means not even the record's load was sent. That is stricter than unchanged
    // flash, since a read alone would leave the flash as it was.
    EXPECT_EQ(log, std::vector<std::string>{}) << joined(log);
}

// Each test is named after its case, so every name must be unique among ERROR_CASES.
INSTANTIATE_TEST_SUITE_P(Cases, BadSettingText, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Offline generation has no card whose port count bounds --ports; the firmware's chip does, and
// a larger count is refused before any output is made.
TEST_F(BadSettingText, more_ports_than_the_chip_has_in_offline_generation) {
    // No card is involved in offline generation. The cards are started anyway, so the empty log at
    // the end shows that none was contacted.
    start_cards(start::factory);
    const std::string fw = sim_->dir() + "/fw.bin";
    const std::string out = sim_->dir() + "/image.bin";
    // A firmware image made with the default description. The refusal message names it as a QX7
    // image.
    const std::vector<uint8_t> firmware = make_firmware({});
    // The temporary stream writes the image and closes at the end of the statement, so the file is
    // complete before the run.
    std::ofstream(fw, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()),
               static_cast<std::streamsize>(firmware.size()));

    // With no card, --ports has no card count to be checked against, so nine ports is judged
    // against the image's chip alone.
    const run_result r =
        run({"--genbin", "-f", fw, "-o", out, "--mac-p0", MAC_P0, "--ports", "9"});

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "--ports 9: a QX7 image is for a card of 1 to 4 ports; give --ports 1 to 4\n");
    // The refusal comes before any output is made, so the target file must not exist.
    EXPECT_FALSE(std::filesystem::exists(out));
    // Generation works on files only and must send no request to the driver.
    EXPECT_TRUE(sim_->log_lines().empty());
}

} // namespace
