/*
 * Unit tests for the parsers and batch setters of the LED, LLDP, wake-on-LAN, pack-id and
 * force-state fields of the user configuration record. Each parser reads four values from one text
 * and writes them into its own span of the record. The member table pairs each parser with its
 * refusal message and usage text, so that refusal_output can rebuild the exact output of a
 * refusal. Parsers never mark the record. The cfg_*_batch_set functions take the option texts from
 * the process-wide settings, store through the parsers, add the magic and set ucfg_mac_sn_dirty.
 * The texts must survive parsing unchanged, because repeated passes parse them again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/record_bytes.h"
#include "record/setters.h"
#include "base/settings.h"
#include "cli/process_state.h"
#include "record/ucfg.h"

using namespace qxtest;

namespace {

// The usage texts as the operator sees them.
const std::string led_usage =
    " for led ctrl:\n\t<led_ctrl> <act_tmout> <blk_thre_h> <blk_thre_low>\n\tie: 0x4746c442 "
    "0x3b9aca0 0x9e4f58 0x17d7840\n for led_ctrl notes:\n\t "
    "<led3_mode:0x47>,<led2_mode:0x46>,<led1_mode:0xc4>,<led0_mode:0x42>\n\t\tmode_info: "
    "<0x47:1000M> <0x46:100M> <0xc4:ACT, -p blink> <0x42:LINK>\n\n";
// Each usage text names four per-port values and ends with a blank line. A refusal prints its
// formatted message followed by the usage text verbatim.
const std::string lldp_status_usage_text =
    " for lldp status ctrl:\n\t<lldp_status_port0> <lldp_status_port1> <lldp_status_port2> "
    "<lldp_status_port3>\n\tie: 0x0 0x0 0x0 0x0\n for lldp_status_ctrl notes:\n\t "
    "<disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
const std::string lldp_tx_usage_text =
    " for lldp txIntval ctrl:\n\t<lldp_txIntval_port0> <lldp_txIntval_port1> <lldp_txIntval_port2> "
    "<lldp_txIntval_port3>\n\tie: 30 30 30 30\n for lldp_txIntval_ctrl notes:\n\t lldp tx interval "
    "default 30 seconds\n\n";
const std::string wol_mode_usage_text =
    " for wol mode ctrl:\n\t<wol_mode_port0> <wol_mode_port1> <wol_mode_port2> "
    "<wol_mode_port3>\n\tie: 0x0 0x0 0x0 0x0\n for wol_mode_ctrl notes:\n\t "
    "<disable:0>,<tx:1>,<rx:2>,<txrx:3>\n\n";
const std::string wol_en_usage_text =
    " for wol enable ctrl:\n\t<wol_en_port0> <wol_en_port1> <wol_en_port2> <wol_en_port3>\n\tie: "
    "0x0 0x0 0x0 0x0\n for wol_en_ctrl notes:\n\t <disable:0>,<enable:1>\n\n";
const std::string pack_id_usage_text =
    " for pack_id set:\n\t<id0_group> <id0_pin> <id1_group> <id1_pin>\n\tie: 0x0 0x0 0x0 0x0\n for "
    "pack_id set notes:\n\t <group:0-3>,<pin:0-3>\n\n";
const std::string force_state_usage_text =
    " for force state ctrl:\n\t<force_state_port0> <force_state_port1> <force_state_port2> "
    "<force_state_port3>\n\tie: 0x0 0x0 0x0 0x0\n for force state ctrl notes:\n\t "
    "<disable:0>,<enable:1>\n\n";

using parser_fn = std::function<int(const char*, ucfg_mac_sn*)>;

// A parser under test together with its refusal output. message holds a single %s that receives
// the rejected text.
struct member {
    const char* name;
    parser_fn parse;
    const char* message; // printf format of the missing-value message
    const std::string* usage;
};

// Adapts str_2_led_conf, which writes into the LED sub-structure rather than a whole record, to
// the common parser signature.
int parse_led(const char* text, ucfg_mac_sn* r) {
    return str_2_led_conf(text, &r->led_bitmap);
}

const member led{"led", parse_led, "invalid led input[%s]: Usage:\n", &led_usage};
const member lldp_status{"lldp status", str_2_lldp_status_conf,
                         "invalid lldp status input[%s]: Usage:\n", &lldp_status_usage_text};
const member lldp_tx{"lldp txIntval", str_2_lldp_txIntval_conf,
                     "invalid lldp txIntval input[%s]: Usage:\n", &lldp_tx_usage_text};
const member wol_mode{"wol mode", str_2_wol_mode_conf, "invalid wol mode input[%s]: Usage:\n",
                      &wol_mode_usage_text};
// The message reads "en mode", and it must match the parser's output exactly.
const member wol_en{"wol en", str_2_wol_en_conf, "invalid en mode input[%s]: Usage:\n",
                    &wol_en_usage_text};
const member pack_id{"pack id", str_2_pack_id_conf, "invalid pack id input[%s]: Usage:\n",
                     &pack_id_usage_text};
const member force_state{"force state", str_2_force_state_conf,
                         "invalid force state input[%s]: Usage:\n", &force_state_usage_text};

// Builds the expected refusal output: the message with the rejected text substituted, followed by
// the usage text.
std::string refusal_output(const member& m, const std::string& text) {
    char head[200];
    std::snprintf(head, sizeof(head), m.message, text.c_str());
    return head + *m.usage;
}

using patch = std::function<void(record_bytes&)>;

// Four per-port 32-bit values placed every `stride` bytes from `off`.
patch le32s(size_t off, size_t stride, std::vector<uint32_t> values) {
    // Writes each value as a little-endian 32-bit word. With stride 8, OFF_WOL holds the modes and
    // OFF_WOL + 4 holds the enables, so each port's mode and enable sit side by side.
    return [=](record_bytes& b) {
        for (size_t k = 0; k < values.size(); ++k)
            put_le32(b, off + k * stride, values[k]);
    };
}

patch bytes_at(size_t off, std::vector<uint8_t> values) {
    // Writes one byte per value, for fields stored as single bytes; at() throws if an offset runs
    // past the record.
    return [=](record_bytes& b) {
        for (size_t k = 0; k < values.size(); ++k)
            b.at(off + k) = values[k];
    };
}

class MiscSetters : public testing::Test {
  protected:
    void SetUp() override { reset_process_state(); }
    // The patterned bytes that each case copies into a fresh record and uses as the basis of its
    // expectation.
    record_bytes base = patterned_bytes();
};

// ---- parsers ----------------------------------------------------------------------------------

struct parse_case {
    const member* m;
    const char* text;
    // Applies the case's change to a copy of base, producing the bytes the parser should leave.
    patch change;
};

TEST_F(MiscSetters, ParsersStoreFourValuesExactly) {
    // Number bases differ by field. LED values are always hexadecimal, so "10" is 0x10 and "012"
    // is 0x12. The other fields follow C prefixes, so "0377" is 255 and "017" is 15. Signs are
    // allowed while the value stays in range ("-0", "+1").
    const parse_case cases[] = {
        {&led, "0x4746c442 0x3b9aca0 0x9e4f58 0x17d7840",
         le32s(OFF_LED, 4, {0x4746c442, 0x3b9aca0, 0x9e4f58, 0x17d7840})},
        // LED values are hexadecimal with or without the prefix.
        {&led, "10 20 30 40", le32s(OFF_LED, 4, {0x10, 0x20, 0x30, 0x40})},
        {&led, "0XFFFFFFFF ff FFFFFFFF 012", le32s(OFF_LED, 4, {0xffffffff, 0xff, 0xffffffff, 0x12})},
        {&lldp_status, "0 1 2 3", bytes_at(OFF_LLDP_STATUS, {0, 1, 2, 3})},
        {&lldp_status, "0x3 01 0X2 0", bytes_at(OFF_LLDP_STATUS, {3, 1, 2, 0})},
        {&lldp_tx, "255 0 0377 0xff", bytes_at(OFF_LLDP_TX, {255, 0, 255, 255})},
        {&wol_mode, "1 2 3 4", le32s(OFF_WOL, 8, {1, 2, 3, 4})},
        {&wol_mode, "0x10 0 017 65535", le32s(OFF_WOL, 8, {0x10, 0, 15, 65535})},
        {&wol_en, "0 1 -0 +1", le32s(OFF_WOL + 4, 8, {0, 1, 0, 1})},
        {&pack_id, "1 2 3 0", bytes_at(OFF_PACK_ID, {1, 2, 3, 0})},
        {&force_state, "1 0 0x1 00", le32s(OFF_FORCE, 4, {1, 0, 1, 0})},
        // blanks after the fourth value are no value
        {&lldp_tx, "1 2 3 4  ", bytes_at(OFF_LLDP_TX, {1, 2, 3, 4})},
        // Commas separate as blanks do, with or without blanks next to them.
        {&led, "0x4746c442,0x3b9aca0,0x9e4f58,0x17d7840",
         le32s(OFF_LED, 4, {0x4746c442, 0x3b9aca0, 0x9e4f58, 0x17d7840})},
        {&lldp_tx, "30,31,32,33", bytes_at(OFF_LLDP_TX, {30, 31, 32, 33})},
        {&lldp_status, "0, 1, 2, 3", bytes_at(OFF_LLDP_STATUS, {0, 1, 2, 3})},
        {&pack_id, "1 ,2 , 3,0", bytes_at(OFF_PACK_ID, {1, 2, 3, 0})},
        {&wol_en, "1,0 1,0", le32s(OFF_WOL + 4, 8, {1, 0, 1, 0})},
        {&force_state, "1,0,1,0,", le32s(OFF_FORCE, 4, {1, 0, 1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m->name << " [" << c.text << "]");
        ucfg_mac_sn r = record_of(base);
        const outcome o = run_captured([&] { return c.m->parse(c.text, &r); });
        // An unexpected exit stops the loop and shows what was printed.
        ASSERT_EQ(o.status, std::nullopt) << o.out;
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, "");
        record_bytes expected = base;
        c.change(expected);
        EXPECT_TRUE(same_record(expected, r));
        EXPECT_EQ(ucfg_mac_sn_dirty, 0) << "parsers leave the change flag to the markers";
    }
}

struct refused_case {
    const member* m;
    const char* text;
};

TEST_F(MiscSetters, ARefusedTextPrintsTheMessageAndUsageEndsWith255AndStoresNothing) {
    // Any malformed text ends the process with 255 after the message and usage. That covers fewer
    // than four values and an empty piece between separators; two adjacent spaces form one, but
    // spaces after the fourth value do not. It also covers a piece that is not wholly a number in
    // its base, such as "08" for wol mode, and a value beyond any integer.
    const refused_case cases[] = {
        // a value missing
        {&led, "1 2 3"},
        {&led, ""},
        {&lldp_status, "1 2 3"},
        {&lldp_tx, "30"},
        {&wol_mode, "1 2 3"},
        {&pack_id, "1 2"},
        {&force_state, "1 1 1"},
        // commas separate single values: three values are too few
        {&wol_en, "1,1,1"},
        // an empty piece: two adjacent separators, a separator first, or one at the end before
        // the fourth value
        {&led, "1  2 3 4"},
        {&lldp_tx, "1  2 3 4"},
        {&lldp_tx, "1 2 3 "},
        {&lldp_tx, "30,,31,32"},
        {&lldp_status, ",0,1,2,3"},
        {&pack_id, "1,2,3,"},
        {&force_state, "1, ,1,0"},
        // not a whole number
        {&lldp_tx, "abc 1 2 3"},
        {&lldp_tx, "1 12abc 2 3"},
        {&lldp_status, "0x 0 0 0"},
        {&wol_mode, "0 0 0 08"},
        {&led, "-1 0 0 0"},
        {&led, "0xg 0 0 0"},
        // beyond any number
        {&force_state, "99999999999999999999 -99999999999999999999 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m->name << " [" << c.text << "]");
        ucfg_mac_sn r = record_of(base);
        const outcome o = run_captured([&] { return c.m->parse(c.text, &r); });
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, refusal_output(*c.m, c.text));
        // Values before the bad piece are not stored either; "1 12abc 2 3" leaves the record
        // exactly as base.
        EXPECT_TRUE(same_record(base, r));
    }
}

struct named_value_case {
    const member* m;
    const char* text;
    const char* line; // the line naming the value, ahead of the classic message
};

TEST_F(MiscSetters, AValueOutsideItsRangeOrAfterTheFourthIsNamedAndRefused) {
    // A well-formed number outside its field's range, or any piece after the fourth, gets an extra
    // line naming that piece. The ranges are 0 to ffffffff for LED, 0 to 3 for lldp status and
    // pack id, 0 to 255 for intervals, 0 to 65535 for wol mode, and 0 to 1 for enable and force
    // state. The last case shows that a fifth piece is reported even when commas joined the first
    // four.
    const named_value_case cases[] = {
        {&led, "0x1ffffffff 0 0 0", "invalid led value [0x1ffffffff]: outside 0 to ffffffff"},
        {&lldp_status, "4 3 3 3", "invalid lldp status value [4]: outside 0 to 3"},
        {&lldp_status, "0 -1 0 0", "invalid lldp status value [-1]: outside 0 to 3"},
        {&lldp_status, "7 0 0 0", "invalid lldp status value [7]: outside 0 to 3"},
        {&lldp_tx, "300 30 30 30", "invalid lldp txIntval value [300]: outside 0 to 255"},
        {&lldp_tx, "0 0 -1 0", "invalid lldp txIntval value [-1]: outside 0 to 255"},
        {&wol_mode, "70000 0 0 0", "invalid wol mode value [70000]: outside 0 to 65535"},
        {&wol_mode, "0x10 -2 0 0", "invalid wol mode value [-2]: outside 0 to 65535"},
        {&wol_mode, "0 0 0x80000000 0", "invalid wol mode value [0x80000000]: outside 0 to 65535"},
        {&wol_en, "2 0 0 0", "invalid en mode value [2]: outside 0 to 1"},
        {&wol_en, "0 1 -1 0", "invalid en mode value [-1]: outside 0 to 1"},
        {&pack_id, "1 2 3 4", "invalid pack id value [4]: outside 0 to 3"},
        {&force_state, "1 0 2 0", "invalid force state value [2]: outside 0 to 1"},
        // a fifth value, with or without commas, and trailing words
        {&led, "1 2 3 4 5 6", "invalid led value [5]: the option takes 4 values"},
        {&lldp_tx, "1 2 3 4 junk", "invalid lldp txIntval value [junk]: the option takes 4 values"},
        {&lldp_tx, "30,30,30,30,30", "invalid lldp txIntval value [30]: the option takes 4 values"},
        {&force_state, "1 0 1 0  1", "invalid force state value [1]: the option takes 4 values"},
        {&led, "0x47,0x46,0xc4,0x42 0x3b9aca0 0x9e4f58 0x17d7840",
         "invalid led value [0x3b9aca0]: the option takes 4 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m->name << " [" << c.text << "]");
        ucfg_mac_sn r = record_of(base);
        const outcome o = run_captured([&] { return c.m->parse(c.text, &r); });
        EXPECT_EQ(o.status, 255);
        // The naming line comes first, then the same message and usage as for a malformed text.
        EXPECT_EQ(o.out, std::string(c.line) + "\n" + refusal_output(*c.m, c.text));
        EXPECT_TRUE(same_record(base, r));
    }
}

// ---- batch setters ----------------------------------------------------------------------------

using batch_fn = int (*)(ucfg_mac_sn*);
// The five batch setters, run in this order over one record by the tests below.
const batch_fn all_batches[] = {cfg_led_batch_set, cfg_lldp_batch_set, cfg_wol_batch_set,
                                cfg_pack_id_batch_set, cfg_force_state_batch_set};

// With none of their options given, every batch setter returns 0, prints nothing, and writes not
// even the magic.
TEST_F(MiscSetters, BatchSettersWithoutTheirOptionsTouchNothing) {
    ucfg_mac_sn r = record_of(base);
    for (batch_fn batch : all_batches) {
        const outcome o = run_captured([&] { return batch(&r); });
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(same_record(base, r));
    EXPECT_EQ(ucfg_mac_sn_dirty, 0);
}

struct batch_case {
    const char* name;
    std::vector<std::pair<char*, const char*>> options;
    batch_fn batch;
    patch change;
};

TEST_F(MiscSetters, BatchSettersStoreTheMagicTheirValuesAndMarkTheRecord) {
    // When only one option of a pair is set, only that option's span is stored; the LLDP and WOL
    // setters handle status/interval and mode/enable separately. Each successful batch adds the
    // magic and marks the record, unlike the bare parsers.
    const batch_case cases[] = {
        {"led",
         {{settings.led_str, "47 0 0 1"}},
         cfg_led_batch_set,
         le32s(OFF_LED, 4, {0x47, 0, 0, 1})},
        {"lldp status only",
         {{settings.lldp_status_str, "3 3 3 3"}},
         cfg_lldp_batch_set,
         bytes_at(OFF_LLDP_STATUS, {3, 3, 3, 3})},
        {"lldp interval only",
         {{settings.lldp_txIntval_str, "30 31 32 33"}},
         cfg_lldp_batch_set,
         bytes_at(OFF_LLDP_TX, {30, 31, 32, 33})},
        {"lldp both",
         {{settings.lldp_status_str, "1 2 3 0"}, {settings.lldp_txIntval_str, "5 5 5 5"}},
         cfg_lldp_batch_set,
         [](record_bytes& b) {
             bytes_at(OFF_LLDP_STATUS, {1, 2, 3, 0})(b);
             bytes_at(OFF_LLDP_TX, {5, 5, 5, 5})(b);
         }},
        {"wol mode only",
         {{settings.wol_mode_str, "1 2 3 4"}},
         cfg_wol_batch_set,
         le32s(OFF_WOL, 8, {1, 2, 3, 4})},
        {"wol enable only",
         {{settings.wol_en_str, "1 0 1 0"}},
         cfg_wol_batch_set,
         le32s(OFF_WOL + 4, 8, {1, 0, 1, 0})},
        {"wol both",
         {{settings.wol_mode_str, "3 3 3 3"}, {settings.wol_en_str, "1 1 1 1"}},
         cfg_wol_batch_set,
         [](record_bytes& b) {
             le32s(OFF_WOL, 8, {3, 3, 3, 3})(b);
             le32s(OFF_WOL + 4, 8, {1, 1, 1, 1})(b);
         }},
        {"pack id",
         {{settings.pack_id_str, "1 2 3 0"}},
         cfg_pack_id_batch_set,
         bytes_at(OFF_PACK_ID, {1, 2, 3, 0})},
        {"force state",
         {{settings.force_status_str, "1 0 0 1"}},
         cfg_force_state_batch_set,
         le32s(OFF_FORCE, 4, {1, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_process_state();
        // Option texts are copied into the settings buffers that the batch setters read.
        for (const auto& [target, text] : c.options)
            std::strcpy(target, text);
        ucfg_mac_sn r = record_of(base);
        const outcome o = run_captured([&] { return c.batch(&r); });
        ASSERT_EQ(o.status, std::nullopt) << o.out;
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, "");
        record_bytes expected = base;
        c.change(expected);
        put_magic(expected);
        EXPECT_TRUE(same_record(expected, r));
        EXPECT_EQ(ucfg_mac_sn_dirty, 1);
    }
}

// With both options of a pair bad, only the first is reported: status before interval, and mode
// before enable. The outputs therefore name lldp status and wol mode, and the flag stays 0.
TEST_F(MiscSetters, BatchParsesStatusBeforeIntervalAndModeBeforeEnable) {
    std::strcpy(settings.lldp_status_str, "1");
    std::strcpy(settings.lldp_txIntval_str, "2");
    ucfg_mac_sn r = record_of(base);
    outcome o = run_captured([&] { return cfg_lldp_batch_set(&r); });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, refusal_output(lldp_status, "1"));

    reset_process_state();
    std::strcpy(settings.wol_mode_str, "1");
    std::strcpy(settings.wol_en_str, "2");
    o = run_captured([&] { return cfg_wol_batch_set(&r); });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, refusal_output(wol_mode, "1"));
    EXPECT_EQ(ucfg_mac_sn_dirty, 0);
}

// Every port of an all-devices run parses the same option texts again.
TEST_F(MiscSetters, OptionTextsStayWholeSoEveryPassStoresTheSameValues) {
    // The LED text has no prefix, since LED values are read as hexadecimal.
    std::strcpy(settings.led_str, "4746c442 3b9aca0 9e4f58 17d7840");
    std::strcpy(settings.lldp_status_str, "1 0 2 3");
    std::strcpy(settings.lldp_txIntval_str, "30 30 30 30");
    std::strcpy(settings.wol_mode_str, "1 1 1 1");
    std::strcpy(settings.wol_en_str, "0 0 0 1");
    std::strcpy(settings.pack_id_str, "1 2 3 0");
    std::strcpy(settings.force_status_str, "0 0 1 1");
    // Each pair keeps the live buffer and a string snapshot taken before parsing, so a parser that
    // cut a text in place would show a mismatch below.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {settings.led_str, settings.led_str},
        {settings.lldp_status_str, settings.lldp_status_str},
        {settings.lldp_txIntval_str, settings.lldp_txIntval_str},
        {settings.wol_mode_str, settings.wol_mode_str},
        {settings.wol_en_str, settings.wol_en_str},
        {settings.pack_id_str, settings.pack_id_str},
        {settings.force_status_str, settings.force_status_str}};
    // Two passes over fresh records mimic two ports of one run; equal results show the second pass
    // parsed the whole texts again.
    ucfg_mac_sn passes[2] = {record_of(base), record_of(base)};
    for (ucfg_mac_sn& r : passes)
        for (batch_fn batch : all_batches)
            batch(&r);
    for (const auto& [now, then] : texts)
        EXPECT_EQ(now, then);
    EXPECT_TRUE(same_record(bytes_of(passes[0]), passes[1]));
    // Spot checks confirm the second pass holds the parsed values: port 1 status 0, port 3 status
    // 3, and the first LED word 0x4746c442.
    EXPECT_EQ(passes[1].lldp_admStatus[1], 0);
    EXPECT_EQ(passes[1].lldp_admStatus[3], 3);
    EXPECT_EQ(passes[1].led_bitmap.led_ctrl, 0x4746c442u);
}

} // namespace
