// The records as the --json document gives them: every field taken from the prepared records'
// bytes, unset values null, and the walk that tells whether the parser will switch --json on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../support/json_text.h"
#include "../support/report_records.h"
#include "cli/arg_parse.h"
#include "base/exit.h"
#include "image/images.h"
#include "json/json_records.h"
#include "json/json_account.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace {

using nlohmann::json;
using namespace qxtest;

class JsonDecode : public testing::Test {
  protected:
    // Settings are process-wide state, so they are reset before each test and values set by an
    // earlier test do not carry into this one.
    void SetUp() override { reset_process_state(); }
};

TEST_F(JsonDecode, full_record_gives_every_stored_value) {
    // The second argument is the number of ports on the card, which the document echoes as
    // ports_on_card.
    const json d = parsed(decode_user_config(full_record(), 4));
    EXPECT_EQ(d["state"], "valid");
    EXPECT_EQ(d["defaults_used"], false);
    EXPECT_EQ(d["magic"], 0x87654321u);
    EXPECT_EQ(d["ports_on_card"], 4);
    // The MAC list has one entry per record slot, eight, whatever the port count: this card has 4
    // ports and still gets 8 entries.
    ASSERT_EQ(d["macaddr"].size(), 8u);
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        SCOPED_TRACE(p);
        const auto i = static_cast<size_t>(p);
        char mac[18], raw[17];
        // mac formats the first six stored bytes, and raw gives all eight as hex. Slot p of the
        // full record holds 00:1b:21:a0:b0 followed by 0x10+p and then two 0xee bytes.
        std::snprintf(mac, sizeof mac, "00:1b:21:a0:b0:%02x", 0x10 + p);
        std::snprintf(raw, sizeof raw, "001b21a0b0%02xeeee", 0x10 + p);
        EXPECT_EQ(d["macaddr"][i], (json{{"port", p}, {"mac", mac}, {"raw", raw}}));
        EXPECT_EQ(d["si"][i]["main"], 60 + p);
        EXPECT_EQ(d["si"][i]["pre"], 5 + p);
        EXPECT_EQ(d["si"][i]["post"], 12 + p);
        EXPECT_EQ(d["si"][i]["boost"], p);
        EXPECT_EQ(d["lldp"][i], (json{{"port", p}, {"admStatus", p}, {"txIntval", 30 + p}}));
        EXPECT_EQ(d["wol"][i], (json{{"port", p}, {"wol_en", p % 2}, {"wol_mode", 100 + p}}));
        EXPECT_EQ(d["force_status"][i], (json{{"port", p}, {"state", 10 + p}}));
        // si_valid_flags 0x8000ffff: all four bits of ports 0 to 3, the boost bit of port 7.
        const bool low = p < 4;
        EXPECT_EQ(d["si"][i]["valid"],
                  (json{{"main", low}, {"pre", low}, {"post", low}, {"boost", low || p == 7}}));
    }
    EXPECT_EQ(d["si_valid_flags"], 0x8000ffffu);
    EXPECT_EQ(d["sn"]["text"], "QX7-SN-000123");
    // The hex covers the whole 32-byte field: the 13 text bytes, then 19 zero bytes. The text
    // stops at the first zero.
    EXPECT_EQ(d["sn"]["hex"], "5158372d534e2d303030313233" + repeat("00", 19));
    EXPECT_EQ(d["pn"]["text"], "PN-4X10G-R2");
    EXPECT_EQ(d["pName"]["text"], "Ostrel QX7 4x10G");
    EXPECT_EQ(d["pcfg"], (json{{"word", 0x80000135u},
                               {"valid", 5},
                               {"valid_setting", true},
                               {"force_speed_by_user", 2},
                               {"force_speed", "10G"},
                               {"pci_preset", 9}}));
    EXPECT_EQ(d["led_bitmap"]["led_ctrl"], 0xfff);
    EXPECT_EQ(d["led_bitmap"]["active_timeout_thre"], 0x64);
    EXPECT_EQ(d["led_bitmap"]["blink_high_thre"], 0x1f4);
    EXPECT_EQ(d["led_bitmap"]["blink_low_thre"], 0xa);
    // led_ctrl 0xfff gives LED 1 the code (0xfff >> 8) & 0xff = 0x0f, which names no mode, so mode
    // is null.
    EXPECT_EQ(d["led_bitmap"]["modes"][1], (json{{"led", 1}, {"code", 0x0f}, {"mode", nullptr}}));
    EXPECT_EQ(d["pack_id"],
              (json{{{"id", 0}, {"group", 1}, {"pin", 2}}, {{"id", 1}, {"group", 3}, {"pin", 4}}}));
    EXPECT_EQ(d["resv"], repeat("a5", 128));
}

// All ones in flash means never set: null, whatever the field's width.
TEST_F(JsonDecode, unset_values_are_null) {
    // Every byte of this record is all ones apart from whatever unwritten_identity_record leaves
    // set, so each field tested below reads as never written.
    ucfg_mac_sn r = unwritten_identity_record();
    const json d = parsed(decode_user_config(r, 2));
    for (size_t p = 0; p < 8; ++p) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(d["macaddr"][p]["mac"].is_null());
        // The raw hex is still given when mac is null, so the stored bytes stay visible.
        EXPECT_EQ(d["macaddr"][p]["raw"], "ffffffffffffffff");
        for (const char* v : {"main", "pre", "post", "boost"})
            EXPECT_TRUE(d["si"][p][v].is_null()) << v;
        EXPECT_TRUE(d["lldp"][p]["admStatus"].is_null());
        EXPECT_TRUE(d["lldp"][p]["txIntval"].is_null());
        EXPECT_TRUE(d["wol"][p]["wol_en"].is_null());
        EXPECT_TRUE(d["wol"][p]["wol_mode"].is_null());
        EXPECT_TRUE(d["force_status"][p]["state"].is_null());
        for (const char* f : {"an_en", "link_traing", "fec_en"})
            EXPECT_TRUE(d["lanes"][p][f].is_null()) << f;
    }
    for (const char* field : {"sn", "pn", "pName"}) {
        EXPECT_TRUE(d[field]["text"].is_null()) << field;
        // Unset text fields keep their hex form: 32 bytes of 0xff.
        EXPECT_EQ(d[field]["hex"], repeat("ff", 32)) << field;
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(d["pack_id"][i]["group"].is_null());
        EXPECT_TRUE(d["pack_id"][i]["pin"].is_null());
    }

    // Text fields the reset cleared are empty texts, not unset ones.
    const json erased = parsed(decode_user_config(erased_record(), 2));
    EXPECT_EQ(erased["sn"]["text"], "");
}

// Each value on its own: one unset value does not hide the others of its row, and only -1 is
// unset in the 32-bit fields (a set value prints unsigned, as in the reports).
TEST_F(JsonDecode, mixed_rows_keep_set_and_unset_values_apart) {
    const json d = parsed(decode_user_config(mixed_record(), 2));
    // Entry 0's main is unset and shows as null, while pre, post and boost keep 1, 2 and 3. Its
    // valid object comes from the separate flag word, so it is all false here.
    EXPECT_EQ(
        d["si"][0],
        (json{{"entry", 0},
              {"port", 0},
              {"lane", 0},
              {"main", nullptr},
              {"pre", 1},
              {"post", 2},
              {"boost", 3},
              {"valid", {{"main", false}, {"pre", false}, {"post", false}, {"boost", false}}}}));
    // si_valid_flags 0xe0: pre, post and boost of port 1.
    EXPECT_EQ(d["si"][1]["valid"],
              (json{{"main", false}, {"pre", true}, {"post", true}, {"boost", true}}));
    // Port 1's main is 7 even though its main valid bit is off: values and valid flags are decoded
    // independently of each other.
    EXPECT_EQ(d["si"][1]["main"], 7);
    EXPECT_TRUE(d["si"][1]["pre"].is_null());
    EXPECT_EQ(d["lldp"][0], (json{{"port", 0}, {"admStatus", nullptr}, {"txIntval", 7}}));
    EXPECT_EQ(d["wol"][0], (json{{"port", 0}, {"wol_en", 1}, {"wol_mode", nullptr}}));
    EXPECT_EQ(d["wol"][1], (json{{"port", 1}, {"wol_en", nullptr}, {"wol_mode", 3}}));
    EXPECT_TRUE(d["force_status"][0]["state"].is_null());
    // 0xfffffffe is one below all ones, so it is a set value and prints unsigned; only 0xffffffff
    // is null.
    EXPECT_EQ(d["force_status"][1]["state"], 4294967294u);
    EXPECT_EQ(d["pack_id"][0], (json{{"id", 0}, {"group", nullptr}, {"pin", 5}}));
    EXPECT_EQ(d["sn"]["text"], "ABC");
    // The whole field, escaped, not cut at the first byte outside ASCII.
    EXPECT_EQ(d["pn"]["text"], "PN12\\x80XYZ"); // the text ends at the first byte of 0x80 or above
    // A 32-character text that fills the whole 32-byte field with no terminating zero still comes
    // out whole.
    EXPECT_EQ(d["pName"]["text"], "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(d["macaddr"][1]["mac"], "02:00:00:00:00:02");
}

// Each SerDes entry names the port and lane it serves: on the 2-port card of four-lane ports,
// entries 4-7 are port 1's lanes; elsewhere entry n is port n's one lane.
TEST_F(JsonDecode, serdes_entries_name_their_port_and_lane) {
    // For each card shape, the expected port and lane of each of the eight SerDes entries.
    struct lanes_case {
        int ports;
        int lanes;
        int port_of_entry[MAX_PORT_CNT];
        int lane_of_entry[MAX_PORT_CNT];
    };
    const lanes_case cases[] = {
        {2, 4, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 3}},
        {4, 1, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const lanes_case& c : cases) {
        SCOPED_TRACE(c.lanes);
        // The third argument gives the lanes per port. With 2 ports of 4 lanes, entry n serves
        // port n/4, lane n%4; for example, entry 6 serves port 1, lane 2. With 1 lane, entry n
        // serves port n, even for entries 4 to 7 of a 4-port card.
        const json d = parsed(decode_user_config(full_record(), c.ports, c.lanes));
        EXPECT_EQ(d["lanes_per_port"], c.lanes);
        ASSERT_EQ(d["si"].size(), 8u);
        for (size_t n = 0; n < 8; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(d["si"][n]["entry"], n);
            EXPECT_EQ(d["si"][n]["port"], c.port_of_entry[n]);
            EXPECT_EQ(d["si"][n]["lane"], c.lane_of_entry[n]);
            // Only the port and lane labels change; each entry keeps its own stored value, 60+n.
            EXPECT_EQ(d["si"][n]["main"], 60 + n); // the entry's own values
        }
    }
}

TEST_F(JsonDecode, lane_features_are_null_until_chosen) {
    ucfg_mac_sn r = erased_record();
    // A feature is chosen when its fun_valid bit is set, and its value then comes from fun_flags.
    // On lane 0, AN is in both words, so it is true; link training is only in the flags, so it is
    // null; FEC is only in valid, so it is false.
    r.fun_valid[0].bits = LANE_AN_EN | LANE_FEC_EN;
    r.fun_flags[0].bits = LANE_AN_EN | LANE_LINK_TRAING; // link training on, but never chosen
    // Lane 3 is the reverse case: link training is in both words, so it is true, while AN is in
    // neither, so it is null.
    r.fun_valid[3].bits = LANE_LINK_TRAING;
    r.fun_flags[3].bits = LANE_LINK_TRAING;
    const json d = parsed(decode_user_config(r, 4));
    EXPECT_EQ(d["lanes"][0], (json{{"port", 0},
                                   {"fun_valid", 5},
                                   {"fun_flags", 3},
                                   {"an_en", true},
                                   {"link_traing", nullptr},
                                   {"fec_en", false}}));
    EXPECT_EQ(d["lanes"][3]["link_traing"], true);
    EXPECT_TRUE(d["lanes"][3]["an_en"].is_null());
}

TEST_F(JsonDecode, pcfg_bits_are_taken_apart) {
    ucfg_mac_sn r = erased_record();
    // The valid code 2 in the low bits makes valid_setting false, where the full record's 5 gives
    // true. Speed code 3 at bit 3 has no name, so force_speed is null.
    r.pcfg.v = (3u << 3) | 2u; // a speed code without a name, an invalid setting
    const json d = parsed(decode_user_config(r, 1));
    EXPECT_EQ(d["pcfg"]["valid"], 2);
    EXPECT_EQ(d["pcfg"]["valid_setting"], false);
    EXPECT_TRUE(d["pcfg"]["force_speed"].is_null());
}

// led_ctrl carries one mode code per LED, LED 3 in the top byte, as --led takes them.
TEST_F(JsonDecode, led_control_word_gives_the_mode_of_each_led) {
    const struct {
        uint32_t led_ctrl;
        json modes; // LED 0 to 3
    } cases[] = {
        {0x4746c442, {"LINK", "ACT", "100M", "1000M"}},
        {0x42424242, {"LINK", "LINK", "LINK", "LINK"}},
        {0x00c44700, {nullptr, "1000M", "ACT", nullptr}},
        // The low half holds no bit flags: 0x0fff names no mode at all.
        {0x00000fff, {nullptr, nullptr, nullptr, nullptr}},
    };
    // Only led_ctrl changes, so the thresholds stay those of the full record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.led_ctrl);
        ucfg_mac_sn r = full_record();
        r.led_bitmap.led_ctrl = c.led_ctrl;
        const json led = parsed(decode_user_config(r, 4))["led_bitmap"];
        EXPECT_EQ(led["led_ctrl"], c.led_ctrl);
        ASSERT_EQ(led["modes"].size(), 4u);
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(led["modes"][i]["led"], i);
            // LED i's code is byte i of led_ctrl. For example, 0x4746c442 gives LED 0 the code
            // 0x42 and LED 3 the code 0x47, which the table expects as LINK and 1000M.
            EXPECT_EQ(led["modes"][i]["code"], (c.led_ctrl >> (8 * i)) & 0xffu);
            EXPECT_EQ(led["modes"][i]["mode"], c.modes[i]) << "LED " << i;
        }
        EXPECT_FALSE(led.contains("flags"));
    }
}

// A blank card, a card whose serial number was set empty and a record without its magic must
// not look alike: the state says which, and the blank card's values are null, not defaults.
TEST_F(JsonDecode, record_state_tells_a_blank_card_from_an_empty_serial) {
    ucfg_mac_sn blank;
    std::memset(&blank, 0xff, sizeof(blank));
    const json b = parsed(decode_user_config(blank, 1));
    EXPECT_EQ(b["state"], "erased");
    // An all-ones record reads as erased, and the load would use defaults; the values are still
    // given as null, not as defaults.
    EXPECT_EQ(b["defaults_used"], true);
    EXPECT_EQ(b["magic"], 0xffffffffu);
    EXPECT_TRUE(b["sn"]["text"].is_null());
    // The SI flag word is bits, given as they are: all ones is every flag set.
    EXPECT_EQ(b["si_valid_flags"], 0xffffffffu);
    EXPECT_EQ(b["si"][0]["valid"],
              (json{{"main", true}, {"pre", true}, {"post", true}, {"boost", true}}));
    // The pcfg word of all ones is null as a whole, unlike si_valid_flags above, which is reported
    // bit by bit.
    EXPECT_TRUE(b["pcfg"]["word"].is_null());
    EXPECT_TRUE(b["pcfg"]["force_speed_by_user"].is_null());
    // With led_ctrl unset, modes is a single null and not a list of four nulls.
    EXPECT_EQ(b["led_bitmap"], (json{{"led_ctrl", nullptr},
                                     {"active_timeout_thre", nullptr},
                                     {"blink_high_thre", nullptr},
                                     {"blink_low_thre", nullptr},
                                     {"modes", nullptr}}));
    EXPECT_EQ(b["lanes"][0], (json{{"port", 0},
                                   {"fun_valid", nullptr},
                                   {"fun_flags", nullptr},
                                   {"an_en", nullptr},
                                   {"link_traing", nullptr},
                                   {"fec_en", nullptr}}));

    ucfg_mac_sn empty_serial = full_record();
    // Zeroing only the serial field keeps the full record's magic, so the state stays valid and
    // the text is an empty string, not null.
    std::memset(empty_serial.sn, 0, sizeof(empty_serial.sn));
    const json e = parsed(decode_user_config(empty_serial, 4));
    EXPECT_EQ(e["state"], "valid");
    EXPECT_EQ(e["defaults_used"], false);
    EXPECT_EQ(e["sn"]["text"], "");

    // One flipped bit of the magic: the load would use defaults, the values stay as stored.
    ucfg_mac_sn no_magic = full_record();
    // The XOR flips bit 8 of the magic. The state becomes invalid, but the serial number is still
    // decoded from the stored bytes.
    no_magic.magic ^= 0x100;
    const json n = parsed(decode_user_config(no_magic, 4));
    EXPECT_EQ(n["state"], "invalid");
    EXPECT_EQ(n["defaults_used"], true);
    EXPECT_EQ(n["sn"]["text"], "QX7-SN-000123");
    // erased_record decodes as valid, so it is a different case from the all-ones blank record
    // above.
    EXPECT_EQ(record_state(erased_record()), std::string("valid"));
}

// ---- the configuration partition -------------------------------------------------------------

net_config lane_config() {
    // Only lane 2 of phy 1 and the NCSI and slot fields change, so the other lanes keep the values
    // of full_net_config.
    net_config c = full_net_config();
    lane_cfg& lane = c.phy[1].lane[2];
    // Eight stored bytes: the formatted macaddr shows the first six, and macaddr_raw shows all
    // eight.
    const uint8_t mac[8] = {0x00, 0xa0, 0xc9, 1, 2, 3, 0x44, 0x55};
    std::memcpy(lane.macaddr, mac, sizeof mac);
    lane.port_id = 3;
    lane.flags = 0x8a; // an, link_traning, dandao_rxonly
    lane.pma_type = 11;
    lane.iface = 0x4b; // IF_BACKPLANE, is_fiber, lldp_admStatus 2
    lane.lldp_txIntval = 30;
    lane.wol_mode = 0x21;
    for (int i = 0; i < 16; ++i)
        lane.pak[i] = static_cast<uint16_t>(0x0100 * i + 0xff);
    lane.ext_phy.mdio_sda = {2, 7};
    lane.ext_phy.reset = {0xff, 0xff};
    lane.ext_phy.led_bitmap.led_ctrl = 0x10;
    lane.ext_phy.addr = 0x1f;
    lane.ext_phy.flags = 1;
    c.ncsi = 0x1d; // port 5, ncsi_en, mctp_en
    c.slot_id0 = {1, 2};
    c.slot_id1 = {0xff, 0xff};
    return c;
}

TEST_F(JsonDecode, net_config_gives_every_field_of_its_layout) {
    // The second argument is the number of bytes read, which is echoed as bytes_read.
    const json d = parsed(decode_net_config(lane_config(), 4096));
    EXPECT_EQ(d["bytes_read"], 4096);
    EXPECT_EQ(d["magic"], NET_CFG_MAGIC);
    EXPECT_EQ(d["magic_valid"], true);
    EXPECT_EQ(d["csum"], 0x1234abcdu);
    // The checksum stored by full_net_config does not match the computed one; the next test stores
    // a matching one.
    EXPECT_EQ(d["csum_valid"], false);
    EXPECT_EQ(d["len"], 1428);
    EXPECT_EQ(d["version"], 6);

    const json& pci = d["pci"];
    EXPECT_EQ(pci["pci_lanes"], 8);
    EXPECT_EQ(pci["pci_gen_speed"], 3);
    EXPECT_EQ(pci["flags_word"], 0xffff);
    ASSERT_EQ(pci["flags"].size(), 16u);
    for (const auto& [name, on] : pci["flags"].items())
        EXPECT_EQ(on, true) << name;
    EXPECT_EQ(pci["pf0_device"], 0x8308);
    EXPECT_EQ(pci["pf1_device"], 0x8318);
    EXPECT_EQ(pci["subsystem_id"], 1);
    EXPECT_EQ(pci["subsystem_vendor"], 0x8848);
    EXPECT_EQ(pci["pci_uid"], 0xab);
    // misc 0xfff7: preset 7 and every other bit set.
    EXPECT_EQ(pci["preset"], 7);
    EXPECT_EQ(pci["axi_clk_div"], (json{{"code", 7}, {"name", "AXI_CLK_71_4MHZ"}}));
    EXPECT_EQ(pci["rev2"], 7);
    for (const char* flag : {"preset_runtime_repaire", "sfp_tx_rx_detech", "dev_ext_power",
                             "no_pf1", "bar4_2MB", "qxc_velmor"})
        EXPECT_EQ(pci[flag], true) << flag;

    ASSERT_EQ(d["phy"].size(), 4u);
    EXPECT_EQ(d["phy"][0]["speed"], 10000);
    EXPECT_EQ(d["phy"][0]["used_lane_bitmap"], 0x0f);
    EXPECT_EQ(d["phy"][0]["tx_eq_mains"], 0x3c3c3c3cu);
    EXPECT_EQ(d["phy"][0]["tx_boost"], (json{1, 2, 3, 0xabcd}));
    EXPECT_EQ(d["phy"][1]["tx_eq_posts"], 0xffffffffu);
    // The JSON document gives phy 2 and phy 3 as well.
    EXPECT_EQ(d["phy"][2]["speed"], 25000); // the text report never shows phy2 and phy3
    EXPECT_EQ(d["phy"][3]["used_lane_bitmap"], 0xf);

    const json& lane = d["phy"][1]["lane"][2];
    EXPECT_EQ(lane["macaddr"], "00:a0:c9:01:02:03");
    EXPECT_EQ(lane["macaddr_raw"], "00a0c90102034455");
    EXPECT_EQ(lane["port_id"], 3);
    EXPECT_EQ(lane["flags_byte"], 0x8a);
    EXPECT_EQ(lane["an"], true);
    EXPECT_EQ(lane["link_traning"], true);
    EXPECT_EQ(lane["dandao_rxonly"], true);
    EXPECT_EQ(lane["sgmii"], false);
    EXPECT_EQ(lane["fec"], false);
    EXPECT_EQ(lane["pma_type"], (json{{"code", 11}, {"name", "PMA_10GBASE_KR"}}));
    EXPECT_EQ(lane["ctrl_iface"], (json{{"code", 3}, {"name", "IF_BACKPLANE"}}));
    EXPECT_EQ(lane["is_fiber"], true);
    EXPECT_EQ(lane["wol_en"], false);
    EXPECT_EQ(lane["lldp_admStatus"], 2);
    EXPECT_EQ(lane["lldp_txIntval"], 30);
    EXPECT_EQ(lane["wol_mode"], 0x21);
    EXPECT_EQ(lane["pins"]["pak"][1], 0x01ff);
    EXPECT_EQ(lane["pins"]["raw"].get<std::string>().substr(0, 8), "ff00ff01");
    EXPECT_EQ(lane["ext_phy"]["mdio_sda"], (json{{"group", 2}, {"pin", 7}}));
    EXPECT_EQ(lane["ext_phy"]["reset"], (json{{"group", nullptr}, {"pin", nullptr}}));
    EXPECT_EQ(lane["ext_phy"]["led_bitmap"]["flags"]["led1_1000M"], true);
    EXPECT_EQ(lane["ext_phy"]["addr"], 0x1f);
    EXPECT_EQ(lane["ext_phy"]["is_sgmii_no_phy"], true);
    // Code 0 has a name, in contrast with the unnamed code 40 in the next test.
    EXPECT_EQ(d["phy"][0]["lane"][0]["pma_type"], (json{{"code", 0}, {"name", "PMA_10GBASE_CX4"}}));

    EXPECT_EQ(d["net_uid"], 0x77);
    EXPECT_EQ(d["rev"], 0x001d0077u);
    EXPECT_EQ(d["ncsi_port"], 5);
    EXPECT_EQ(d["ncsi_en"], true);
    EXPECT_EQ(d["mctp_en"], true);
    EXPECT_EQ(d["fec_linktraing_repaire_off"], false);
    EXPECT_EQ(d["dandao_unused"], false);
    EXPECT_EQ(d["slot_id0"], (json{{"group", 1}, {"pin", 2}}));
    EXPECT_EQ(d["slot_id1"], (json{{"group", nullptr}, {"pin", nullptr}}));
}

TEST_F(JsonDecode, net_config_checksum_is_checked_and_unknown_codes_have_no_name) {
    net_config c = lane_config();
    c.phy[0].lane[1].pma_type = 40;
    c.phy[0].lane[1].iface = 6;
    // The checksum field is zeroed before the bytes are copied and summed over the first len bytes
    // (1428), and the result is then stored. The decoder's own computation therefore matches, and
    // csum_valid is true.
    c.csum = 0;
    uint8_t bytes[sizeof c];
    std::memcpy(bytes, &c, sizeof bytes);
    c.csum = crxsum(bytes, c.len);
    const json d = parsed(decode_net_config(c, 1428));
    EXPECT_EQ(d["csum_valid"], true);
    EXPECT_EQ(d["phy"][0]["lane"][1]["pma_type"], (json{{"code", 40}, {"name", nullptr}}));
    EXPECT_EQ(d["phy"][0]["lane"][1]["ctrl_iface"], (json{{"code", 6}, {"name", nullptr}}));
}

TEST_F(JsonDecode, firmware_version_or_nulls) {
    const fw_version v = {0x01040200, 0x00000102, FW_VERSION_MAGIC, 0x01050000, 0x00000102};
    EXPECT_EQ(parsed(decode_fw_version(&v)), (json{{"supported", true},
                                                   {"fw", "1.4.2.0"},
                                                   {"pxe", "2.1.0"},
                                                   {"cur_fw_version", 0x01040200},
                                                   {"cur_pxe_version", 0x102},
                                                   {"magic", 0xa7a8},
                                                   {"availble_fw_version", 0x01050000},
                                                   {"availble_pxe_version", 0x102},
                                                   {"flashed_fw", "1.5.0.0"},
                                                   {"flashed_pxe", "2.1.0"},
                                                   {"reboot_required", true}}));
    // With no version block, supported is false and every other key is still present, but null.
    const json none = parsed(decode_fw_version(nullptr));
    EXPECT_EQ(none["supported"], false);
    for (const auto& [name, value] : none.items()) {
        if (name != "supported") {
            EXPECT_TRUE(value.is_null()) << name;
        }
    }
}

// A flashed word of 0 is a part the driver knows nothing about: neither a version 0.0.0.0 nor
// a reason to restart.
TEST_F(JsonDecode, reboot_required_from_the_flashed_versions) {
    // A restart is required when a nonzero flashed word differs from its current word. A zero word
    // is left out of the comparison, and with both words zero there is nothing to compare, so the
    // result is null.
    struct restart_case {
        uint32_t flashed_fw, flashed_pxe;
        json fw, pxe, reboot;
    } const cases[] = {
        {0x01040200, 0x102, "1.4.2.0", "2.1.0", false},
        {0x01050000, 0x102, "1.5.0.0", "2.1.0", true},
        {0x01040200, 0x103, "1.4.2.0", "3.1.0", true},
        {0x01040200, 0, "1.4.2.0", nullptr, false},
        {0, 0x102, nullptr, "2.1.0", false},
        {0, 0, nullptr, nullptr, nullptr},
    };
    for (const restart_case& c : cases) {
        // The current versions stay fixed at 0x01040200 and 0x102; only the flashed words vary.
        const fw_version v = {0x01040200, 0x102, FW_VERSION_MAGIC, c.flashed_fw, c.flashed_pxe};
        const json d = parsed(decode_fw_version(&v));
        SCOPED_TRACE(d.dump());
        EXPECT_EQ(d["flashed_fw"], c.fw);
        EXPECT_EQ(d["flashed_pxe"], c.pxe);
        EXPECT_EQ(d["reboot_required"], c.reboot);
    }
}

TEST_F(JsonDecode, table_row_of_a_port_without_index_or_address) {
    // The port starts zero-initialised, so fields not set below, such as the MAC address, are
    // empty.
    eth_dev port = {};
    std::snprintf(port.name, sizeof port.name, "%s", "eth7");
    port.vendor = 0x8848;
    port.ddevice = 0x8318;
    char slot[] = "0001:a0:1f.3";
    port.pci_slot = slot;
    port.domain = 1;
    port.bus = 0xa0;
    port.device = 0x1f;
    port.fun = 3;
    // A port_id of -1 gives a null port; together with the empty MAC this is the row of a port
    // with neither an index nor an address. A linkup of 1 is given as "up".
    port.port_id = -1;
    port.linkup = 1;
    EXPECT_EQ(parsed(decode_table_row(port, 4)), (json{{"idx", 4},
                                                       {"port", nullptr},
                                                       {"name", "eth7"},
                                                       {"vendor", 0x8848},
                                                       {"device", 0x8318},
                                                       {"vendor_device", "8848:8318"},
                                                       {"pci_slot",
                                                        {{"text", "0001:a0:1f.3"},
                                                         {"domain", 1},
                                                         {"bus", 0xa0},
                                                         {"device", 0x1f},
                                                         {"function", 3}}},
                                                       {"mac", nullptr},
                                                       {"link", "up"}}));
}

// ---- when --json counts ----------------------------------------------------------------------

struct request_case {
    // This name is the test name and the text that PrintTo shows, so it must be unique and use
    // only letters, digits and underscores.
    const char* name;
    // The words that follow the program name.
    std::vector<std::string> args;
    // Whether --json should count.
    bool json;
};

// --json counts wherever it stands, also after the argument where the parser stops; it is
// never an option's value, and a text that only contains it does not count.
const request_case REQUEST_CASES[] = {
    {"alone", {"--json"}, true},
    {"single_dash", {"-json"}, true},
    {"after_options_and_values", {"-q", "-d", "eth1", "--sn", "X", "--json"}, true},
    {"after_a_lone_dash_value", {"-m", "-", "--json"}, true},
    {"absent", {"-d", "eth1"}, false},
    {"after_a_plain_argument", {"-d", "eth1", "extra", "--json"}, true},
    {"after_help", {"--help", "--json"}, true},
    {"before_help", {"--json", "-h"}, true},
    {"after_an_unknown_option", {"--bogus", "--json"}, true},
    {"as_a_missing_value", {"--sn", "--json"}, true},
    {"after_a_too_long_value", {"-d", std::string(100, 'e'), "--json"}, true},
    {"after_a_lone_dash", {"-", "--json"}, true},
    {"three_dashes", {"-d", "eth1", "---json"}, false},
    {"inside_a_value", {"--pName", "x --json"}, false},
    {"another_case", {"-d", "eth1", "--JSON"}, false},
};
// Failure messages show the case name instead of the struct's raw bytes.
void PrintTo(const request_case& c, std::ostream* os) {
    *os << c.name;
}

class JsonRequest : public testing::TestWithParam<request_case> {};

TEST_P(JsonRequest, counts_wherever_it_stands) {
    reset_process_state();
    // argv[0] is the program name, as main receives it.
    std::vector<std::string> words = {"qxupdate_tool"};
    words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    // The pointers point into words, which must outlive argv; std::string::data() on a non-const
    // string gives the char* that argv needs.
    for (std::string& w : words)
        argv.push_back(w.data());
    // argv[argc] is a null pointer, as it is for main.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    // json_requested only scans the words; it does not parse them.
    EXPECT_EQ(json_requested(qxupdate_options(), argc, argv.data()), GetParam().json);

    // The parser itself agrees wherever it comes back.
    testing::internal::CaptureStdout();
    // Help, unknown options and missing values end parsing with process_exit, which is caught
    // here. The settings are compared only when parse_args returns.
    try {
        if (parse_args(qxupdate_options(), argc, argv.data()) >= 0) {
            EXPECT_EQ(settings.json_output != 0, GetParam().json);
        }
    } catch (const process_exit&) {
    }
    // The captured text is thrown away; capturing keeps help and error output out of the test log.
    testing::internal::GetCapturedStdout();
    // The reset also runs after parsing, so a json_output set here does not reach later tests.
    reset_process_state();
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonRequest, testing::ValuesIn(REQUEST_CASES),
                         [](const testing::TestParamInfo<request_case>& info) {
                             // The case name becomes the test's name, so the REQUEST_CASES names
                             // must be unique identifiers.
                             return std::string(info.param.name);
                         });

} // namespace

// The published schema names the version of the document it describes: a change of
// JSON_SCHEMA_VERSION without the schema's (or the other way round) fails here.
TEST(JsonSchemaFile, describes_the_schema_version_the_tool_writes) {
    std::ifstream file(QX_JSON_SCHEMA_FILE);
    // The test stops at once, naming the path, if the schema file cannot be opened.
    ASSERT_TRUE(file) << QX_JSON_SCHEMA_FILE;
    const nlohmann::json schema = nlohmann::json::parse(file);
    // at() throws on a missing key, so a schema without this path fails instead of being compared
    // as null.
    EXPECT_EQ(schema.at("properties").at("schema_version").at("const"), JSON_SCHEMA_VERSION);
    const std::string id = schema.at("$id").get<std::string>();
    // For a version N, the $id must contain "/N/". The slashes on both sides keep version 1 from
    // matching inside "/12/".
    std::string version_in_path = "/";
    version_in_path.append(std::to_string(JSON_SCHEMA_VERSION)).append("/");
    EXPECT_NE(id.find(version_in_path), std::string::npos)
        << "the schema's $id names another version: " << id;
}
