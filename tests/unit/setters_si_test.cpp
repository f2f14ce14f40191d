/*
 * Checks how per-port si text is parsed into one or four lane quadruples of main, pre, post and
 * boost, how quadruples are stored into the record's si entries and valid-flag word, how the
 * per-port settings texts are applied in one batch, and how autonegotiation, link training and FEC
 * choices are recorded. Each test starts from reset process state and a patterned record. Records
 * are compared whole with same_record, so any stray write fails a test. Rejected input is expected
 * to end the process with status 255 after printing an exact message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../support/record_bytes.h"
#include "record/setters.h"
#include "base/settings.h"
#include "cli/process_state.h"
#include "record/ucfg.h"

using namespace qxtest;

namespace {

// The parser prints this text after every malformed input. It is matched character for character,
// so any change to the printed usage must be copied here.
const std::string usage_text =
    " for 1/10G:\n\t<main> <pre> <post> <boost>\n\tie: 29 0 12 15\n for 25/40G:\n\t "
    "<lane0_si>,<lane1_si>,<lane2_si>,<lane3_si>\n\t\tlaneX_si: <main> <pre> <post> "
    "<boost>\n\n\t\tie: 21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14 \n\t\t lane0:  21 0 11 "
    "11\n\t\t lane1:  22 0 12 12\n\t\t lane2:  23 0 13 13\n\t\t lane3:  24 0 14 14\n";

// The message for malformed text is the rejected text in brackets, then the usage. It is used both
// alone and as the tail of messages that first name an extra value or lane.
std::string usage_error(const std::string& text) {
    return "invalid si input[" + text + "]: Usage:\n" + usage_text;
}

using quad = std::array<uint8_t, 4>;

// SetUp resets process state so each test sees empty si texts, no tracing and a clear dirty flag.
// The tests that expect ucfg_mac_sn_dirty to stay 0 depend on this reset. base is kept beside rec
// so expectations are built from the same bytes rec started with.
class SiSetters : public testing::Test {
  protected:
    void SetUp() override { reset_process_state(); }
    record_bytes base = patterned_bytes();
    ucfg_mac_sn rec = record_of(base);
};

// ---- SI text parser ---------------------------------------------------------------------------

struct si_text_case {
    const char* text;
    // count is the expected return value: 1 for a single quadruple, 4 for four lanes.
    int count;
    // Only these lanes are compared. Lanes the text does not cover are checked separately through
    // the fill pattern.
    std::vector<quad> lanes;
};

TEST_F(SiSetters, SiTextGivesOneOrFourQuadruples) {
    const std::vector<quad> four = {
        {21, 0, 11, 11}, {22, 0, 12, 12}, {23, 0, 13, 13}, {24, 0, 14, 14}};
    // Values take C prefixes. For example, "0x1d 0 014 0xf" gives 29 0 12 15 because 014 is octal
    // 12, and "+5 7 010 9" gives a post of 8.
    const si_text_case cases[] = {
        {"29 0 12 15", 1, {{29, 0, 12, 15}}},
        {"0x1d 0 014 0xf", 1, {{29, 0, 12, 15}}},
        {"0X1D 00 0 017", 1, {{29, 0, 0, 15}}},
        {"63 63 63 15", 1, {{63, 63, 63, 15}}},
        {"0 0 0 0", 1, {{0, 0, 0, 0}}},
        {"+5 7 010 9", 1, {{5, 7, 8, 9}}},
        {" 29 0 12 15", 1, {{29, 0, 12, 15}}},
        // A run of spaces is one separator.
        {"29  0 12 15", 1, {{29, 0, 12, 15}}},
        {"29 0   12    15", 1, {{29, 0, 12, 15}}},
        {"29 0 12 15 ", 1, {{29, 0, 12, 15}}},
        {"21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14", 4, four},
        {"21 0 11 11, 22 0 12 12, 23 0 13 13, 24 0 14 14", 4, four},
        {"21 0 11 11 ,  22 0 12 12,23  0 13 13,24 0 14 14 ", 4, four},
        {"21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14,", 4, four},
        // Where every comma stands between single values, commas separate values: four make
        // one quadruple, sixteen make four lanes.
        {"29,0,12,15", 1, {{29, 0, 12, 15}}},
        {"29, 0, 12, 15", 1, {{29, 0, 12, 15}}},
        {"29 ,0x0 ,014 , 0xf", 1, {{29, 0, 12, 15}}},
        {"21,0,11,11,22,0,12,12,23,0,13,13,24,0,14,14", 4, four},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        struct si lanes[4];
        // The 0xee fill shows which lanes the parser left untouched. A one-quadruple text must
        // write lane 0 alone.
        std::memset(lanes, 0xee, sizeof(lanes));
        const outcome o = run_captured([&] { return str_2_si_v2(c.text, lanes); });
        ASSERT_EQ(o.status, std::nullopt) << o.out;
        EXPECT_EQ(o.result, c.count);
        EXPECT_EQ(o.out, "");
        for (size_t i = 0; i < c.lanes.size(); ++i) {
            const quad got = {lanes[i].tx_eq_main, lanes[i].tx_eq_pre, lanes[i].tx_eq_post,
                              lanes[i].boost};
            EXPECT_EQ(got, c.lanes[i]) << "lane " << i;
        }
        if (c.count == 1) {
            EXPECT_EQ(lanes[1].tx_eq_main, 0xee) << "only lane 0 is written";
        }
    }
}

struct si_error_case {
    std::string text;
    std::string out;
};

TEST_F(SiSetters, SiTextErrorsPrintTheirMessageAndEndWith255) {
    // Malformed text prints the usage. A value out of range names its field instead: main, pre and
    // post accept 0 to 63, and boost accepts 0 to 15. A surplus value or fifth lane is named
    // first, then the usage follows.
    const si_error_case cases[] = {
        {"29 0 12", usage_error("29 0 12")},
        {"29 0 12 ", usage_error("29 0 12 ")},
        {"29", usage_error("29")},
        {"", usage_error("")},
        {"   ", usage_error("   ")},
        {"29,0,12", usage_error("29,0,12")},
        {"29,0,12,15,7", usage_error("29,0,12,15,7")},
        {"29,,0,12,15", usage_error("29,,0,12,15")},
        {"29,0,12,15,", usage_error("29,0,12,15,")},
        {"1,2,3,4,5,6,7,8", usage_error("1,2,3,4,5,6,7,8")},
        {"29 0,12 15", usage_error("29 0,12 15")},
        {"64,0,0,0", "invalid main:64\n"},
        // Every value a whole number, with nothing after it.
        {"a b c d", usage_error("a b c d")},
        {"+5 7abc 08 9", usage_error("+5 7abc 08 9")},
        {"29 0 08 15", usage_error("29 0 08 15")},
        {"29 0 12 0x", usage_error("29 0 12 0x")},
        {"1 1 1 1,2 2 2 2,3 3 3 3x,4 4 4 4", usage_error("1 1 1 1,2 2 2 2,3 3 3 3x,4 4 4 4")},
        {"29 0 12 15,", usage_error("29 0 12 15,")},
        {"1 2 3 4,5 6 7 8", usage_error("1 2 3 4,5 6 7 8")},
        {"1 2 3 4,5 6 7 8,9 10 11 12", usage_error("1 2 3 4,5 6 7 8,9 10 11 12")},
        {"1 2 3 4,5 6 7 8,,9 10 11 12", usage_error("1 2 3 4,5 6 7 8,,9 10 11 12")},
        {"1 2 3 4,5 6 7,9 10 11 12,1 1 1 1", usage_error("1 2 3 4,5 6 7,9 10 11 12,1 1 1 1")},
        {"64 0 0 0", "invalid main:64\n"},
        // what a text holds beyond its lanes is named, never left unread
        {"29 0 12 15 7", "invalid si value [7]: a lane takes 4 values\n" + usage_error("29 0 12 15 7")},
        {"29 0 12 15 junk",
         "invalid si value [junk]: a lane takes 4 values\n" + usage_error("29 0 12 15 junk")},
        {"1 1 1 1,2 2 2 2 9,3 3 3 3,4 4 4 4",
         "invalid si value [9]: a lane takes 4 values\n" +
             usage_error("1 1 1 1,2 2 2 2 9,3 3 3 3,4 4 4 4")},
        {"21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14,99 99 99 99",
         "invalid si lane [99 99 99 99]: a port takes 1 or 4 lanes\n" +
             usage_error("21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14,99 99 99 99")},
        {"-1 0 0 0", "invalid main:-1\n"},
        {"0x40 0", "invalid main:64\n"},
        {"0 -1 0 0", "invalid pre:-1\n"},
        {"0 64 0 0", "invalid pre:64\n"},
        {"0 0 64 0", "invalid post:64\n"},
        {"0 0 0 16", "invalid boost:16 in:[0 0 0 16]\n"},
        {"0 0 0 -1", "invalid boost:-1 in:[0 0 0 -1]\n"},
        {"1 2 3 4,5 6 7 8,9 10 11 12,13 14 15 16", "invalid boost:16 in:[13 14 15 16]\n"},
        {"1 2 3 4, 5 6 7 99", "invalid boost:99 in:[ 5 6 7 99]\n"},
        // Values that do not fit in 32 bits are reported whole, never wrapped into range.
        {"4294967325 0 0 0", "invalid main:4294967325\n"},
        {"0 0 0 4294967311", "invalid boost:4294967311 in:[0 0 0 4294967311]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        struct si lanes[4];
        std::memset(lanes, 0xee, sizeof(lanes));
        const std::string before = c.text;
        const outcome o = run_captured([&] { return str_2_si_v2(c.text.c_str(), lanes); });
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, c.out);
        // The call must not write into its input; the text is compared with a copy taken before
        // the call.
        EXPECT_EQ(c.text, before);
    }
}

TEST_F(SiSetters, SiTextTracesEachLaneAtLevelTwo) {
    // With verbose2 set, each parsed lane is printed as one line with its index.
    settings.verbose2 = 1;
    struct si lanes[4];
    const outcome o = run_captured(
        [&] { return str_2_si_v2("21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14", lanes); });
    EXPECT_EQ(o.out, "[0] main:21 pre:0 post:11 boost:11\n"
                     "[1] main:22 pre:0 post:12 boost:12\n"
                     "[2] main:23 pre:0 post:13 boost:13\n"
                     "[3] main:24 pre:0 post:14 boost:14\n");
}

// ---- storing quadruples -----------------------------------------------------------------------

TEST_F(SiSetters, OneQuadrupleFillsThePortsEntryAndItsFourFlagBits) {
    // Port 2's entry starts at OFF_SI + 2 * 4. Each port owns four flag bits, so port 2 sets bits
    // 8 to 11 (0xf00), ORed into the flags already present.
    EXPECT_EQ(do_si_set(2, &rec, 29, 0, 12, 15), 0);
    record_bytes expected = base;
    put_bytes(expected, OFF_SI + 8, {29, 0, 12, 15});
    // Bytes 100 to 103 of base are read as the little-endian flag word, so bits for other ports
    // must survive the set.
    const uint32_t flags = uint32_t(base[100]) | uint32_t(base[101]) << 8 |
                           uint32_t(base[102]) << 16 | uint32_t(base[103]) << 24;
    put_le32(expected, OFF_SI_VALID, flags | 0x00000f00u);
    EXPECT_TRUE(same_record(expected, rec));
    EXPECT_EQ(ucfg_mac_sn_dirty, 1);
}

TEST_F(SiSetters, OneQuadrupleLeavesFieldsGivenAsInvalidAlone) {
    ucfg_mac_sn zeroed;
    std::memset(&zeroed, 0, sizeof(zeroed));
    record_bytes expected{};
    // Boost 0x107 is stored as its low byte 0x07. Port 7 owns bits 28 to 31, and only pre (bit 29)
    // and boost (bit 31) get set. The per-port bit order is therefore main, pre, post, boost.
    EXPECT_EQ(do_si_set(7, &zeroed, SI_INVAL, 5, SI_INVAL, 0x107), 0);
    put_bytes(expected, OFF_SI + 28, {0, 5, 0, 0x07});
    put_le32(expected, OFF_SI_VALID, (1u << 29) | (1u << 31));
    EXPECT_TRUE(same_record(expected, zeroed));
    EXPECT_EQ(ucfg_mac_sn_dirty, 1);

    reset_process_state();
    // With every field SI_INVAL, no byte changes and the dirty flag stays 0.
    EXPECT_EQ(do_si_set(0, &zeroed, SI_INVAL, SI_INVAL, SI_INVAL, SI_INVAL), 0);
    EXPECT_TRUE(same_record(expected, zeroed));
    EXPECT_EQ(ucfg_mac_sn_dirty, 0);
}

TEST_F(SiSetters, OneQuadrupleRefusesAPortWithoutAnEntry) {
    const outcome o = run_captured([&] { return do_si_set(8, &rec, 1, 2, 3, 4); });
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, "invalid port id:8, the record holds ports 0 to 7\n");
    EXPECT_TRUE(same_record(base, rec));
}

TEST_F(SiSetters, FourLanesFillTheFirstSerdesForPortZeroAndTheSecondOtherwise) {
    const struct si l0 = {21, 0, 11, 11}, l1 = {22, 0, 12, 12}, l2 = {23, 0, 13, 13},
                    l3 = {24, 0, 14, 14};
    // Each pair is a port and the first entry its four lanes must fill. Port 0 fills entries 0 to
    // 3 (flags 0xffff); every other port fills entries 4 to 7 (flags 0xffff0000).
    const std::pair<int, size_t> cases[] = {{0, 0}, {1, 4}, {3, 4}, {7, 4}};
    for (const auto& [port, first_entry] : cases) {
        SCOPED_TRACE(port);
        reset_process_state();
        ucfg_mac_sn zeroed;
        std::memset(&zeroed, 0, sizeof(zeroed));
        EXPECT_EQ(do_si_set_25_40g(port, &zeroed, l0, l1, l2, l3), 0);
        record_bytes expected{};
        put_bytes(expected, OFF_SI + 4 * first_entry,
                  {21, 0, 11, 11, 22, 0, 12, 12, 23, 0, 13, 13, 24, 0, 14, 14});
        put_le32(expected, OFF_SI_VALID, first_entry == 0 ? 0x0000ffffu : 0xffff0000u);
        EXPECT_TRUE(same_record(expected, zeroed));
        EXPECT_EQ(ucfg_mac_sn_dirty, 1);
    }
}

// ---- --si-p<n> --------------------------------------------------------------------------------

struct batch_case {
    const char* name;
    std::array<const char*, 8> texts;
    // Entry indexes count 4-byte si entries from OFF_SI.
    std::vector<std::pair<size_t, quad>> entries; // entry index, values
    uint32_t new_flags;
    // magic: whether the record is expected to carry the magic after the batch.
    bool magic;
    // The expected ucfg_mac_sn_dirty value after the batch.
    int dirty;
};

TEST_F(SiSetters, PerPortTextsFillEntriesUpToTheFirstMissingPort) {
    // Texts are applied from port 0 until the first empty one, so p2 is ignored after an empty p1.
    // A text for p3 alone writes no entry and leaves the dirty flag 0, yet the magic is still
    // stamped.
    const batch_case cases[] = {
        {"none", {}, {}, 0, false, 0},
        {"p0 and p2 without p1",
         {"29 0 12 15", "", "1 2 3 4"},
         {{0, {29, 0, 12, 15}}},
         0xf,
         true,
         1},
        {"p3 alone", {"", "", "", "9 9 9 9"}, {}, 0, true, 0},
        {"p0 p1 p2 one quadruple each",
         {"1 2 3 4", "5 6 7 8", "9 10 11 12"},
         {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}, {2, {9, 10, 11, 12}}},
         0xfff,
         true,
         1},
        // Port 0's four lanes fill entries 0-3; port 1's single quadruple then lands on lane 1.
        {"p0 four lanes, p1 one quadruple",
         {"1 1 1 1,2 2 2 2,3 3 3 3,4 4 4 4", "9 8 7 6"},
         {{0, {1, 1, 1, 1}}, {1, {9, 8, 7, 6}}, {2, {3, 3, 3, 3}}, {3, {4, 4, 4, 4}}},
         0xffff,
         true,
         1},
        {"p0 one quadruple, p1 four lanes",
         {"1 2 3 4", "5 5 5 5,6 6 6 6,7 7 7 7,8 8 8 8"},
         {{0, {1, 2, 3, 4}},
          {4, {5, 5, 5, 5}},
          {5, {6, 6, 6, 6}},
          {6, {7, 7, 7, 7}},
          {7, {8, 8, 8, 8}}},
         0xffff000f,
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_process_state();
        // These settings buffers are indexed by port number; a null text leaves its buffer as the
        // reset left it, which reads as absent.
        char* const targets[8] = {settings.si_0, settings.si_1, settings.si_2, settings.si_3,
                                  settings.si_4, settings.si_5, settings.si_6, settings.si_7};
        for (int n = 0; n < 8; ++n)
            if (c.texts[n])
                std::strcpy(targets[n], c.texts[n]);
        ucfg_mac_sn zeroed;
        std::memset(&zeroed, 0, sizeof(zeroed));
        const outcome o = run_captured([&] { return cfg_si_batch_set(&zeroed); });
        EXPECT_EQ(o.status, std::nullopt) << o.out;
        EXPECT_EQ(o.result, 0);
        record_bytes expected{};
        for (const auto& [entry, v] : c.entries)
            put_bytes(expected, OFF_SI + 4 * entry, {v[0], v[1], v[2], v[3]});
        put_le32(expected, OFF_SI_VALID, c.new_flags);
        if (c.magic)
            put_magic(expected);
        EXPECT_TRUE(same_record(expected, zeroed));
        EXPECT_EQ(ucfg_mac_sn_dirty, c.dirty);
    }
}

TEST_F(SiSetters, PerPortTextsAreParsedAgainOnEveryPassAndStayWhole) {
    std::strcpy(settings.si_0, "29  0 12 15");
    std::strcpy(settings.si_1, "21 0 11 11, 22 0 12 12, 23 0 13 13, 24 0 14 14");
    // This snapshot proves the batch parses the settings texts without altering them, so a second
    // pass sees the same input.
    const settings_t before = settings;
    ucfg_mac_sn first = record_of(base), second = record_of(base);
    cfg_si_batch_set(&first);
    cfg_si_batch_set(&second);
    EXPECT_STREQ(settings.si_0, before.si_0);
    EXPECT_STREQ(settings.si_1, before.si_1);
    // A second pass on a fresh copy of base must give the same bytes as the first.
    EXPECT_TRUE(same_record(bytes_of(first), second));
    // si_1's four lanes go to entries 4 to 7, so entry 0 still shows what si_0 set.
    EXPECT_EQ(first.si[0].tx_eq_pre, 0);
    EXPECT_EQ(first.si[0].tx_eq_post, 12);
    EXPECT_EQ(first.si[0].boost, 15);
}

TEST_F(SiSetters, ABadPerPortTextEndsTheProcess) {
    std::strcpy(settings.si_0, "29 0 12 15");
    std::strcpy(settings.si_1, "29 0 12");
    const outcome o = run_captured([&] { return cfg_si_batch_set(&rec); });
    EXPECT_EQ(o.status, 255);
    // Only the usage for p1's text is printed: p0's valid text produces no output.
    EXPECT_EQ(o.out, usage_error("29 0 12"));
}

// ---- autonegotiation, link training, FEC ------------------------------------------------------

struct lane_case {
    // Each choice is negative to leave it alone, 0 to turn it off, or any other value to turn it
    // on.
    int an, lt, fec;
    // The bytes at index 6 of the valid and flag arrays, before and after the call, for port 6.
    uint8_t valid_before, flags_before;
    uint8_t valid_after, flags_after;
    int dirty;
};

TEST_F(SiSetters, LaneFeaturesRecordTheChoiceAndItsValue) {
    // Autonegotiation uses bit 0, link training bit 1 and FEC bit 2. A chosen feature sets its
    // valid bit and sets or clears its flag bit. For example, an 0 with flags 0xff gives valid
    // 0x01 and flags 0xfe; lt 7 counts as on.
    const lane_case cases[] = {
        {-1, -1, -1, 0x00, 0x00, 0x00, 0x00, 0}, {0, -1, -1, 0x00, 0xff, 0x01, 0xfe, 1},
        {1, -1, -1, 0x00, 0x00, 0x01, 0x01, 1},  {-1, -1, 5, 0x00, 0x00, 0x04, 0x04, 1},
        {-1, 7, -1, 0xf0, 0x00, 0xf2, 0x02, 1},  {1, 0, 1, 0x00, 0x02, 0x07, 0x05, 1},
        {0, 0, 0, 0xff, 0xff, 0xff, 0xf8, 1},    {-5, -1, -100, 0x00, 0x00, 0x00, 0x00, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.an << " " << c.lt << " " << c.fec);
        reset_process_state();
        record_bytes before = base;
        before[OFF_FUN_VALID + 6] = c.valid_before;
        before[OFF_FUN_FLAGS + 6] = c.flags_before;
        ucfg_mac_sn r = record_of(before);
        EXPECT_EQ(lane_misc_set(&r, 6, c.an, c.lt, c.fec), 0);
        record_bytes expected = before;
        expected[OFF_FUN_VALID + 6] = c.valid_after;
        expected[OFF_FUN_FLAGS + 6] = c.flags_after;
        // The magic is expected in every case, even where no choice is made and the dirty flag
        // stays 0.
        put_magic(expected);
        EXPECT_TRUE(same_record(expected, r));
        EXPECT_EQ(ucfg_mac_sn_dirty, c.dirty);
    }
}

TEST_F(SiSetters, LaneFeaturesRefuseAPortWithoutAnEntry) {
    // Port 8 is refused before anything is written: the record and the dirty flag stay as they
    // were.
    const outcome o = run_captured([&] { return lane_misc_set(&rec, 8, 1, 1, 1); });
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(same_record(base, rec));
    EXPECT_EQ(ucfg_mac_sn_dirty, 0);
}

} // namespace
