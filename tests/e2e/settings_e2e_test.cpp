// Every setting option through the real tool and the simulated driver: the bytes the card's
// flash holds afterwards, what the run prints, and the requests it makes. Each case runs on a
// card holding a factory record and on a card with erased flash; the expected record is the
// starting record with the case's changes, written here from the flash layout.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;

// Describes one setting run: the options given after -d, the lines it prints before the save, and
// how the record's bytes must differ from the starting record afterwards.
struct setting_case {
    // The case name is printed by PrintTo and forms the front of the generated test name, so it
    // may hold only letters, digits and underscores.
    const char* name;
    // This is the port passed with -d. port_named maps it to its card and port index, which decide
    // the pass line and which flash must change.
    const char* ifname;
    std::vector<std::string> args;
    // Empty for every case that prints nothing of its own. The MAC cases list one line per address
    // stored, in the order the tool prints them.
    std::string printed; // between the pass line and the save
    // Applied to a copy of the starting record; it must touch exactly the bytes the run is
    // expected to change.
    std::function<void(record_bytes&)> change;
};

// Lets GoogleTest print a parameter by its name instead of dumping the struct's bytes, which
// include a std::function.
void PrintTo(const setting_case& c, std::ostream* os) {
    *os << c.name;
}

// All three texts are exactly 32 characters long, the width of their record fields, so they fill
// each field with no room to spare.
const std::string TEXT32_A(32, 'A');
const std::string TEXT32_B = "PN-0123456789-abcdefghijklmnopqr";
const std::string TEXT32_C = "Ostrel QX7 Quad 10G Server Adptr";

// Lane l of this text is 21+l 0 11+l 11+l, the same values four_lanes_at writes.
const char* const FOUR_LANES = "21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14";

// Writes the four lanes of FOUR_LANES into entries first_entry to first_entry + 3; for example, l
// = 2 gives {23, 0, 13, 13}. It leaves the valid flags alone, so each caller ORs its own mask into
// OFF_SI_VALID.
void four_lanes_at(record_bytes& b, int first_entry) {
    for (int l = 0; l < 4; ++l) {
        const auto v = static_cast<uint8_t>(11 + l);
        put_si(b, first_entry + l, {static_cast<uint8_t>(21 + l), 0, v, v});
    }
}

// Each port has an 8-byte Wake-on-LAN pair: mode at +0 and enable at +4, both little-endian 32-bit
// words, so port 3's mode sits at OFF_WOL + 24. A nullopt leaves that word as the starting record
// had it.
void wol_at(record_bytes& b, int port, std::optional<uint32_t> mode, std::optional<uint32_t> en) {
    if (mode)
        put_le32(b, OFF_WOL + 8 * port, *mode);
    if (en)
        put_le32(b, OFF_WOL + 8 * port + 4, *en);
}

// Every case runs twice, once from a factory record and once from erased flash, so each change
// must hold whatever the bytes held before.
const setting_case SETTING_CASES[] = {
    // ---- MAC addresses ----
    {"mac_p0_four_ports_carry_into_the_fifth_octet",
     "eth1",
     {"--mac-p0", "00:11:22:33:44:fe", "--ports", "4"},
     "port0: 00:11:22:33:44:fe\nport1: 00:11:22:33:44:ff\n"
     "port2: 00:11:22:33:45:00\nport3: 00:11:22:33:45:01\n",
     [](record_bytes& b) {
         // Each port gets the previous address plus one. 44:fe + 1 gives 44:ff, and one more
         // carries into the fifth octet to give 45:00.
         put_mac(b, 0, "00:11:22:33:44:fe");
         put_mac(b, 1, "00:11:22:33:44:ff");
         put_mac(b, 2, "00:11:22:33:45:00");
         put_mac(b, 3, "00:11:22:33:45:01");
         put_magic(b);
     }},
    // A carry into the first three bytes is refused (settings_errors_e2e_test.cpp); up to them
    // it runs through.
    {"mac_p0_carry_through_two_octets_dashes_and_capitals",
     "eth4",
     {"--mac-p0", "02-11-22-33-FF-FE", "--ports", "3"},
     "port0: 02:11:22:33:ff:fe\nport1: 02:11:22:33:ff:ff\nport2: 02:11:22:34:00:00\n",
     [](record_bytes& b) {
         // Dashes and capitals are accepted and printed in lower case with colons. ff:fe + 2
         // carries through two octets, 33:ff:ff + 1 = 34:00:00.
         put_mac(b, 0, "02:11:22:33:ff:fe");
         put_mac(b, 1, "02:11:22:33:ff:ff");
         put_mac(b, 2, "02:11:22:34:00:00");
         put_magic(b);
     }},
    {"mac_p0_one_port_plain_digits_from_a_later_port",
     "eth2",
     {"--mac-p0", "021122334455", "--ports", "1"},
     "port0: 02:11:22:33:44:55\n",
     [](record_bytes& b) {
         // eth2 is port 1, yet --mac-p0 still writes from row 0 up to the count given by --ports.
         put_mac(b, 0, "02:11:22:33:44:55");
         put_magic(b);
     }},
    {"mac_p0_on_the_one_port_card",
     "eth5",
     {"--mac-p0", "00:11:22:33:44:55", "--ports", "1"},
     "port0: 00:11:22:33:44:55\n",
     [](record_bytes& b) {
         put_mac(b, 0, "00:11:22:33:44:55");
         put_magic(b);
     }},
    {"mac_goes_to_the_row_of_the_selected_port",
     "eth3",
     {"-m", "02:00:00:00:00:33"},
     "port2: 02:00:00:00:00:33\n",
     [](record_bytes& b) {
         // eth3 is port 2, so -m writes row 2 alone.
         put_mac(b, 2, "02:00:00:00:00:33");
         put_magic(b);
     }},
    {"mac_wins_over_mac_p0_on_the_processed_port",
     "eth2",
     {"--mac-p0", "00:11:22:33:44:00", "--ports", "4", "-m", "02:00:00:00:00:99"},
     "port0: 00:11:22:33:44:00\nport1: 00:11:22:33:44:01\n"
     "port2: 00:11:22:33:44:02\nport3: 00:11:22:33:44:03\nport1: 02:00:00:00:00:99\n",
     [](record_bytes& b) {
         // The -m address replaces the one --mac-p0 gave the selected port 1. The printed lines
         // show both, with the -m line last.
         put_mac(b, 0, "00:11:22:33:44:00");
         put_mac(b, 1, "02:00:00:00:00:99");
         put_mac(b, 2, "00:11:22:33:44:02");
         put_mac(b, 3, "00:11:22:33:44:03");
         put_magic(b);
     }},
    // ---- serial number, part number, product name ----
    {"sn",
     "eth1",
     {"--sn", "SN-2024-0001"},
     "",
     [](record_bytes& b) { put_text32(b, OFF_SN, "SN-2024-0001"); }},
    {"sn_and_pn_together",
     "eth2",
     {"--sn", "S-77", "--pn", "P-88"},
     "",
     [](record_bytes& b) {
         put_text32(b, OFF_SN, "S-77");
         put_text32(b, OFF_PN, "P-88");
     }},
    {"texts_of_32_characters_fill_their_fields_without_warning",
     "eth1",
     {"--sn", TEXT32_A, "--pn", TEXT32_B, "--pName", TEXT32_C},
     "",
     [](record_bytes& b) {
         put_text32(b, OFF_SN, TEXT32_A);
         put_text32(b, OFF_PN, TEXT32_B);
         put_text32(b, OFF_PNAME, TEXT32_C);
     }},
    {"empty_sn_clears_the_field",
     "eth1",
     {"--sn", ""},
     "",
     [](record_bytes& b) { put_text32(b, OFF_SN, ""); }},
    {"product_name_on_the_one_port_card",
     "eth5",
     {"--pName", "Ostrel QX3 1G"},
     "",
     [](record_bytes& b) { put_text32(b, OFF_PNAME, "Ostrel QX3 1G"); }},
    // ---- SerDes ----
    {"si_one_quadruple_on_port0",
     "eth1",
     {"-s", "29 0 12 15"},
     "",
     [](record_bytes& b) {
         // A single quadruple on port 0 fills entry 0 and sets that entry's four valid bits, mask
         // 0xf.
         put_si(b, 0, {29, 0, 12, 15});
         or_le32(b, OFF_SI_VALID, 0x0000000f);
     }},
    {"si_one_quadruple_on_port1",
     "eth2",
     {"--si", "29 0 12 15"},
     "",
     [](record_bytes& b) {
         // On port 1 the single quadruple goes to entry 1, and its valid bits are 4 to 7.
         put_si(b, 1, {29, 0, 12, 15});
         or_le32(b, OFF_SI_VALID, 0x000000f0);
     }},
    {"si_prefixes_and_runs_of_spaces_on_port2",
     "eth3",
     {"-s", "0x1d  0 014   0xf"},
     "",
     [](record_bytes& b) {
         // 0x1d = 29, octal 014 = 12 and 0xf = 15, so this is the same quadruple as the port 0
         // case, read through runs of blanks.
         put_si(b, 2, {29, 0, 12, 15});
         or_le32(b, OFF_SI_VALID, 0x00000f00);
     }},
    {"si_four_lanes_on_port0",
     "eth1",
     {"-s", FOUR_LANES},
     "",
     [](record_bytes& b) {
         // Four lanes on port 0 fill entries 0 to 3, whose sixteen valid bits form 0x0000ffff.
         four_lanes_at(b, 0);
         or_le32(b, OFF_SI_VALID, 0x0000ffff);
     }},
    {"si_four_lanes_on_port1_spaces_after_commas",
     "eth2",
     {"-s", "21 0 11 11, 22 0 12 12, 23 0 13 13, 24 0 14 14"},
     "",
     [](record_bytes& b) {
         // Four lanes on port 1 fill entries 4 to 7, whose valid bits form 0xffff0000. Blanks
         // after the commas change nothing.
         four_lanes_at(b, 4);
         or_le32(b, OFF_SI_VALID, 0xffff0000);
     }},
    {"si_per_port_texts_win_over_s",
     "eth1",
     {"-s", "29 0 12 15", "--si-p0", "30 1 13 14", "--si-p1", "1 2 3 4"},
     "",
     [](record_bytes& b) {
         // The -s text on eth1 is not stored: --si-p0 replaces it on port 0, and --si-p1 sets port
         // 1.
         put_si(b, 0, {30, 1, 13, 14});
         put_si(b, 1, {1, 2, 3, 4});
         or_le32(b, OFF_SI_VALID, 0x000000ff);
     }},
    // A per-port text after a gap (--si-p0 and --si-p2) is refused: settings_errors_e2e_test.cpp.
    {"si_per_port_four_lanes_for_port2_take_the_second_serdes",
     "eth1",
     {"--si-p0", "1 1 1 1", "--si-p1", "2 2 2 2", "--si-p2", FOUR_LANES},
     "",
     [](record_bytes& b) {
         put_si(b, 0, {1, 1, 1, 1});
         put_si(b, 1, {2, 2, 2, 2});
         four_lanes_at(b, 4);
         // Entries 0 and 1 give 0xff, and port 2's four lanes in entries 4 to 7 give 0xffff0000,
         // for a total of 0xffff00ff.
         or_le32(b, OFF_SI_VALID, 0xffff00ff);
         put_magic(b);
     }},
    {"si_per_port_texts_for_all_eight_ports",
     "eth4",
     {"--si-p0", "0 0 0 0", "--si-p1", "1 1 1 1", "--si-p2", "2 2 2 2", "--si-p3", "3 3 3 3",
      "--si-p4", "4 4 4 4", "--si-p5", "5 5 5 5", "--si-p6", "6 6 6 6", "--si-p7", "07 010 0x9 15"},
     "",
     [](record_bytes& b) {
         // Entries 0 to 6 hold their own index. Entry 7 is read from 07 010 0x9 15, which is 7, 8
         // in octal, 9 and 15.
         for (uint8_t n = 0; n < 7; ++n)
             put_si(b, n, {n, n, n, n});
         put_si(b, 7, {7, 8, 9, 15});
         or_le32(b, OFF_SI_VALID, 0xffffffff);
         put_magic(b);
     }},
    // ---- lane features ----
    {"lane_features_of_the_selected_port",
     "eth3",
     {"--an", "1", "--link-traing", "0", "--fec", "5"},
     "",
     [](record_bytes& b) {
         // eth3 is port 2. The features are indexed 0 to 2 in the order --an, --link-traing,
         // --fec, and the 5 given to --fec is expected as on.
         choose_lane_feature(b, 2, 0, true);
         choose_lane_feature(b, 2, 1, false);
         choose_lane_feature(b, 2, 2, true);
         put_magic(b);
     }},
    {"autonegotiation_off_alone",
     "eth1",
     {"--an", "0"},
     "",
     [](record_bytes& b) {
         // Only feature 0 of port 0 changes; the other features keep their starting bytes.
         choose_lane_feature(b, 0, 0, false);
         put_magic(b);
     }},
    // ---- LED, LLDP, Wake-on-LAN, pack id, force state ----
    {"led_words",
     "eth1",
     {"--led", "0x4746c442 0x3b9aca0 0x9e4f58 0x17d7840"},
     "",
     [](record_bytes& b) {
         // The four LED words are stored little-endian, 4 bytes apart.
         put_le32(b, OFF_LED, 0x4746c442);
         put_le32(b, OFF_LED + 4, 0x3b9aca0);
         put_le32(b, OFF_LED + 8, 0x9e4f58);
         put_le32(b, OFF_LED + 12, 0x17d7840);
         put_magic(b);
     }},
    {"led_digits_are_hexadecimal_on_the_one_port_card",
     "eth5",
     {"--led", "10 20 30 40"},
     "",
     [](record_bytes& b) {
         // Digits without a prefix are read as hexadecimal here: 10 becomes 0x10, which is 16.
         put_le32(b, OFF_LED, 0x10);
         put_le32(b, OFF_LED + 4, 0x20);
         put_le32(b, OFF_LED + 8, 0x30);
         put_le32(b, OFF_LED + 12, 0x40);
         put_magic(b);
     }},
    {"lldp_status_and_interval_up_to_a_full_byte",
     "eth2",
     {"--lldp_status", "0 1 2 3", "--lldp_tx", "255 30 0x1e 010"},
     "",
     [](record_bytes& b) {
         put_bytes(b, OFF_LLDP_STATUS, {0, 1, 2, 3});
         // 255 is the largest value a byte holds; 0x1e and octal 010 are stored as 30 and 8.
         put_bytes(b, OFF_LLDP_TX, {255, 30, 30, 8});
         put_magic(b);
     }},
    {"wol_mode_and_enable",
     "eth1",
     {"--wol_mode", "1 2 3 0xffff", "--wol_en", "1 0 1 0"},
     "",
     [](record_bytes& b) {
         wol_at(b, 0, 1, 1);
         wol_at(b, 1, 2, 0);
         wol_at(b, 2, 3, 1);
         // 0xffff is stored as a full 32-bit word, with its upper half zero.
         wol_at(b, 3, 0xffff, 0);
         put_magic(b);
     }},
    {"wol_enable_alone_keeps_the_modes",
     "eth4",
     {"--wol_en", "0 1 0 1"},
     "",
     [](record_bytes& b) {
         for (int port = 0; port < 4; ++port)
             wol_at(b, port, std::nullopt, port % 2);
         put_magic(b);
     }},
    {"pack_id",
     "eth1",
     {"--pack_id", "1 2 3 0"},
     "",
     [](record_bytes& b) {
         put_bytes(b, OFF_PACK_ID, {1, 2, 3, 0});
         put_magic(b);
     }},
    {"force_state",
     "eth3",
     {"--force_state", "1 0 0x1 00"},
     "",
     [](record_bytes& b) {
         // The text "00" is octal zero; each of the four states is a 32-bit word, 4 bytes apart.
         put_le32(b, OFF_FORCE, 1);
         put_le32(b, OFF_FORCE + 4, 0);
         put_le32(b, OFF_FORCE + 8, 1);
         put_le32(b, OFF_FORCE + 12, 0);
         put_magic(b);
     }},
    // ---- commas separate values as blanks do, with or without blanks next to them ----
    {"si_commas_between_values",
     "eth1",
     {"-s", "29,0,12,15"},
     "",
     [](record_bytes& b) {
         // Commas alone separate the four values just as blanks do.
         put_si(b, 0, {29, 0, 12, 15});
         or_le32(b, OFF_SI_VALID, 0x0000000f);
     }},
    {"si_per_port_sixteen_values_between_commas_make_four_lanes",
     "eth1",
     {"--si-p0", "21, 0, 11, 11, 22, 0, 12, 12, 23, 0, 13, 13, 24, 0, 14, 14"},
     "",
     [](record_bytes& b) {
         // Sixteen values on --si-p0 make four lanes for port 0, filling entries 0 to 3.
         four_lanes_at(b, 0);
         or_le32(b, OFF_SI_VALID, 0x0000ffff);
         put_magic(b);
     }},
    {"led_words_between_commas",
     "eth1",
     {"--led", "0x4746c442,0x3b9aca0,0x9e4f58,0x17d7840"},
     "",
     [](record_bytes& b) {
         put_le32(b, OFF_LED, 0x4746c442);
         put_le32(b, OFF_LED + 4, 0x3b9aca0);
         put_le32(b, OFF_LED + 8, 0x9e4f58);
         put_le32(b, OFF_LED + 12, 0x17d7840);
         put_magic(b);
     }},
    {"lldp_between_commas",
     "eth2",
     {"--lldp_status", "0, 1, 2, 3", "--lldp_tx", "30,31,32,33"},
     "",
     [](record_bytes& b) {
         put_bytes(b, OFF_LLDP_STATUS, {0, 1, 2, 3});
         put_bytes(b, OFF_LLDP_TX, {30, 31, 32, 33});
         put_magic(b);
     }},
    {"wol_between_commas_and_blanks",
     "eth1",
     {"--wol_mode", "1,2,3,0x10", "--wol_en", "1 ,0, 1 0"},
     "",
     [](record_bytes& b) {
         // Blanks before a comma, after it, or in place of it all separate values alike.
         wol_at(b, 0, 1, 1);
         wol_at(b, 1, 2, 0);
         wol_at(b, 2, 3, 1);
         wol_at(b, 3, 0x10, 0);
         put_magic(b);
     }},
    {"pack_id_and_force_state_between_commas",
     "eth3",
     {"--pack_id", "1,2,3,0", "--force_state", "1,0,0x1,0,"},
     "",
     [](record_bytes& b) {
         put_bytes(b, OFF_PACK_ID, {1, 2, 3, 0});
         // A comma after the fourth force state is accepted here. A trailing comma after an SI
         // quadruple is refused in the error tests.
         put_le32(b, OFF_FORCE, 1);
         put_le32(b, OFF_FORCE + 4, 0);
         put_le32(b, OFF_FORCE + 8, 1);
         put_le32(b, OFF_FORCE + 12, 0);
         put_magic(b);
     }},
    // ---- all of them in one run ----
    {"every_setting_at_once",
     "eth2",
     {"--mac-p0",
      "00:11:22:33:44:10",
      "--ports",
      "2",
      "-m",
      "02:00:00:00:00:21",
      "-s",
      FOUR_LANES,
      "--si-p0",
      "7 7 7 7",
      "--an",
      "1",
      "--led",
      "1 2 3 4",
      "--lldp_status",
      "3 3 3 3",
      "--wol_mode",
      "2 2 2 2",
      "--pack_id",
      "0 1 2 3",
      "--force_state",
      "0 0 0 0",
      "--pn",
      "P",
      "--sn",
      "S",
      "--pName",
      "N"},
     "port0: 00:11:22:33:44:10\nport1: 00:11:22:33:44:11\nport1: 02:00:00:00:00:21\n",
     [](record_bytes& b) {
         // --ports 2 from eth2 (port 1): row 0 comes from --mac-p0, and row 1 takes the -m address
         // instead of 00:11:22:33:44:11. Rows 2 and 3 keep their starting bytes.
         put_mac(b, 0, "00:11:22:33:44:10");
         put_mac(b, 1, "02:00:00:00:00:21");
         // -s applies to the selected port 1, filling entries 4 to 7. --si-p0 sets entry 0, so the
         // mask is 0xffff0000 | 0xf = 0xffff000f.
         four_lanes_at(b, 4);
         put_si(b, 0, {7, 7, 7, 7});
         or_le32(b, OFF_SI_VALID, 0xffff000f);
         choose_lane_feature(b, 1, 0, true);
         put_le32(b, OFF_LED, 1);
         put_le32(b, OFF_LED + 4, 2);
         put_le32(b, OFF_LED + 8, 3);
         put_le32(b, OFF_LED + 12, 4);
         put_bytes(b, OFF_LLDP_STATUS, {3, 3, 3, 3});
         // Only the modes change; every enable word keeps its starting value.
         for (int port = 0; port < 4; ++port)
             wol_at(b, port, 2, std::nullopt);
         put_bytes(b, OFF_PACK_ID, {0, 1, 2, 3});
         for (int port = 0; port < 4; ++port)
             put_le32(b, OFF_FORCE + 4 * port, 0);
         put_text32(b, OFF_PN, "P");
         put_text32(b, OFF_SN, "S");
         put_text32(b, OFF_PNAME, "N");
         put_magic(b);
     }},
};

// A run that stores MAC addresses reads the other card's record to compare them; one that gives
// --mac-p0 fewer ports than the card has warns of each port left without an address.
bool stores_macs(const setting_case& c) {
    // Any of the three MAC options makes the run read the other card's record, so this decides
    // whether that extra read is expected in the log.
    for (const std::string& a : c.args)
        if (a == "--mac-p0" || a == "-m" || a == "--mac")
            return true;
    return false;
}

// Returns the warnings the run must print to stderr, one per port of the card that --ports leaves
// out. They appear only from erased flash. For example, --ports 2 on the four-port card warns for
// port 2 and port 3.
std::string warnings_of_ports_left_without_mac(const setting_case& c, start from,
                                               const demo_port& port) {
    // Card 0 is the four-port card and card 1 the one-port card.
    const int card_ports = port.card == 0 ? 4 : 1;
    // Without --ports, given equals the card's port count and no warning is produced.
    int given = card_ports;
    // The bound i + 1 < size guarantees a value follows --ports. If --ports appears more than
    // once, the last value wins.
    for (size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == "--ports")
            given = std::stoi(c.args[i + 1]);
    std::string out;
    // A factory start already holds addresses in every row, so nothing is reported.
    if (from != start::erased)
        return out;
    for (int p = given; p < card_ports; ++p)
        out += "warning: port" + std::to_string(p) + " of the card has no MAC address after this "
               "run (--ports " + std::to_string(given) + " of " + std::to_string(card_ports) +
               ")\n";
    return out;
}

// The fixture combines the demo cards with a parameter made of a case and a starting state.
class SettingOption : public demo_cards,
                       public ::testing::WithParamInterface<std::tuple<setting_case, start>> {};

TEST_P(SettingOption, changes_exactly_its_bytes_and_saves_them_verified) {
    const auto& [c, from] = GetParam();
    // This seeds both cards from the chosen start. flash_unchanged and start_record both compare
    // against that start.
    start_cards(from);
    const demo_port port = port_named(c.ifname);
    std::vector<std::string> args = {"-d", c.ifname};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(args);

    EXPECT_EQ(r.status, 0) << r.err;
    // The output must match exactly: the pass line, the case's own lines, and the save line, with
    // nothing between them.
    EXPECT_EQ(r.out, pass_line(port) + c.printed + SAVED);
    // stderr must hold the port warnings from an erased start, and nothing at all otherwise.
    EXPECT_EQ(r.err, warnings_of_ports_left_without_mac(c, from, port));
    record_bytes expected = start_record(from, port.card);
    c.change(expected);
    // The selected card's flash must equal the start plus the case's change, byte for byte.
    EXPECT_TRUE(flash_holds(port.card, expected));
    // The other card's index is 1 - port.card. Its flash must stay as it started, even though MAC
    // runs read it.
    EXPECT_TRUE(flash_unchanged(1 - port.card));
    // Load, the other card's record when MACs are stored, one write of the record, and its
    // read-back.
    std::vector<std::string> reads = {record_read(c.ifname)};
    // The other card's record is read through its own port: eth5 for card 0, eth1 for card 1.
    if (stores_macs(c))
        reads.push_back(record_read(port.card == 0 ? "eth5" : "eth1"));
    const std::vector<std::string> log = sim_->log_lines();
    reads.push_back(record_write(c.ifname));
    reads.push_back(record_read(c.ifname));
    EXPECT_EQ(log, reads) << joined(log);
}

// Every case is crossed with both starts. Each test is named as the case name, "_from_", and the
// start's name.
INSTANTIATE_TEST_SUITE_P(Cases, SettingOption,
                         ::testing::Combine(::testing::ValuesIn(SETTING_CASES),
                                            ::testing::Values(start::factory, start::erased)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_from_" +
                                    start_name(std::get<1>(info.param));
                         });

} // namespace
