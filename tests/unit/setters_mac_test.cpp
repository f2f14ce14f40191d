/*
 * Unit tests for the setters that store MAC addresses, the serial number, the part number and the
 * product name in the user configuration record. Each test starts from a record with patterned
 * bytes and runs a setter through run_captured, which collects the setter's result, what it
 * printed and any exit status. The record's bytes are then compared with the pattern, with only
 * the expected spans rewritten. The address classifiers, the stripping copy, the MAC text parser
 * and the six-byte increment are checked on their own first, then the batch and single-port MAC
 * setters and the three text setters. The process-wide flag ucfg_mac_sn_dirty is checked after
 * each call: a store sets it, while a refusal or an empty batch must leave it at 0.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/record_bytes.h"
#include "record/setters.h"
#include "base/settings.h"
#include "cli/process_state.h"
#include "record/ucfg.h"

using namespace qxtest;

namespace {

using mac6 = std::array<uint8_t, 6>;

// Each test gets a fresh process state and a record whose bytes follow patterned_bytes. base keeps
// those bytes so that an expectation can be built as base plus the intended changes, and rec is
// the copy the setters modify.
class MacSetters : public testing::Test {
  protected:
    // The settings and the dirty flag are process-wide, so they are reset before every test; the
    // refusal tests rely on the flag starting at 0.
    void SetUp() override { reset_process_state(); }
    record_bytes base = patterned_bytes();
    ucfg_mac_sn rec = record_of(base);
};

// ---- address tests ----------------------------------------------------------------------------

struct address_case {
    mac6 addr;
    // These are the expected results of the four classifiers, each 0 or 1. In every row valid is 1
    // exactly when the other three are all 0.
    int multicast, broadcast, zero, valid;
};

// Multicast follows the low bit of the first byte: 0x01 and 0xff set it, while 0x02 and 0xfe do
// not, so 02:00:00:00:00:00 and fe:ff:ff:ff:ff:ff are valid. Broadcast needs all six bytes at
// 0xff, so ff:ff:ff:ff:ff:fe is only multicast.
TEST_F(MacSetters, AddressTestsClassifyEachKindOfAddress) {
    const address_case cases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0, 0, 0, 1},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 1},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, 0, 0, 1},
        {{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, 0, 0, 0, 1},
        {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 1, 0, 0, 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1, 1, 0, 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, 1, 0, 0, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        // The address is printed with any failure, so the failing row can be identified.
        SCOPED_TRACE(testing::PrintToString(c.addr));
        EXPECT_EQ(is_multicast_ether_addr(c.addr.data()), c.multicast);
        EXPECT_EQ(is_broadcase_ether_addr(c.addr.data()), c.broadcast);
        EXPECT_EQ(is_zero_ether_addr(c.addr.data()), c.zero);
        EXPECT_EQ(is_valid_ether_addr(c.addr.data()), c.valid);
    }
}

// ---- stripping copy ---------------------------------------------------------------------------

TEST_F(MacSetters, StrippingCopyDropsALeadingSpaceAndCollapsesRuns) {
    // Leading spaces are dropped entirely, and every run of spaces inside or at the end becomes
    // one, so "29 0 12 15  " keeps a single trailing space. A tab followed by a space is kept,
    // because only repeated spaces collapse.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"29 0 12 15", "29 0 12 15"},
        {" 29 0 12 15", "29 0 12 15"},
        {"29  0 12 15", "29 0 12 15"},
        {"29 0    12 15", "29 0 12 15"},
        {"   29 0 12 15", "29 0 12 15"},
        {"29 0 12 15  ", "29 0 12 15 "},
        {" ", ""},
        {"a\t b,  c", "a\t b, c"},
        {"00:11:22:33:44:55", "00:11:22:33:44:55"},
    };
    for (const auto& [in, expected] : cases) {
        char* copy = str_dunp_with_strip(in);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, expected) << "input [" << in << "]";
        // The pointer comparison shows that a new buffer comes back even when the text is
        // unchanged; the caller owns it and must free it.
        EXPECT_NE(copy, in);
        std::free(copy);
    }
}

// ---- MAC text parser --------------------------------------------------------------------------

TEST_F(MacSetters, MacTextAcceptsSeparatedAndPlainForms) {
    const mac6 want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const mac6 upper = {0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xef};
    // Hex digits are accepted in either case. Separators may be colons or dashes, even mixed, and
    // the plain form is twelve digits with none. One leading space is accepted.
    const std::pair<const char*, mac6> cases[] = {
        {"00:11:22:33:44:55", want}, {"00-11-22-33-44-55", want},  {"00-11:22-33:44-55", want},
        {"001122334455", want},      {" 00:11:22:33:44:55", want}, {"00:AA:bb:CC:dd:Ef", upper},
        {"00AAbbCCddEf", upper},
    };
    for (const auto& [text, expected] : cases) {
        // Sentinels in bytes 6 and 7 show that the parser writes exactly six bytes.
        uint8_t mac[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        const outcome o = run_captured([&] { return str_2_mac(text, mac); });
        EXPECT_EQ(o.result, 0) << text;
        EXPECT_EQ(o.out, "") << text;
        EXPECT_EQ(0, std::memcmp(mac, expected.data(), 6)) << text;
        EXPECT_EQ(mac[6], 0xee) << "only six bytes are written";
        EXPECT_EQ(mac[7], 0xee) << "only six bytes are written";
    }
}

TEST_F(MacSetters, MacTextFormatErrorsFailSilentlyAndLeaveTheBufferAlone) {
    // Format errors return -1 with no message and no exit, and the buffer is left as it was. The
    // separated form must be exactly 17 characters with a separator after each pair of digits. The
    // plain form must be exactly 12 hex digits.
    const char* const cases[] = {
        "00:11:22:33:44:5",   // 16 characters
        "00:11:22:33:44:555", // 18 characters
        "0011223344556",      // 13 digits
        "00112233445",        // 11 digits
        "00:11:22:33:44:5g",  // not a digit
        "00.11.22.33.44.55",  // other separator, 17 characters
        "001122334455-",      // contains a dash, so must be 17 long
        "00:11:22:33:44:55 ", // a trailing space counts
        "0:011:22:33:44:55",  // digits where the separator must stand
        "00:11:22:33:4455:",  // separator where a digit must stand
        "00112233445g",       // plain form, not a digit
        "",
    };
    for (const char* text : cases) {
        uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        const outcome o = run_captured([&] { return str_2_mac(text, mac); });
        EXPECT_EQ(o.result, -1) << text;
        EXPECT_EQ(o.out, "") << text;
        EXPECT_EQ(o.status, std::nullopt) << text;
        for (uint8_t b : mac)
            EXPECT_EQ(b, 9) << text;
    }
}

// Well-formed text naming a group, zero or broadcast address also returns -1 and leaves the buffer
// alone, but unlike a format error it prints a line. 03-00-00-00-00-00 is refused because its
// first byte has the group bit set.
TEST_F(MacSetters, MacTextRefusesGroupZeroAndBroadcastAddressesWithAMessage) {
    for (const char* text : {"01:00:5e:00:00:01", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff",
                             "FFFFFFFFFFFF", "03-00-00-00-00-00"}) {
        uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        const outcome o = run_captured([&] { return str_2_mac(text, mac); });
        EXPECT_EQ(o.result, -1) << text;
        EXPECT_EQ(o.out, "mac-addr should not be zero/broadcase/group\n") << text;
        for (uint8_t b : mac)
            EXPECT_EQ(b, 9) << text;
    }
}

// ---- increment --------------------------------------------------------------------------------

TEST_F(MacSetters, IncrementCarriesThroughAllSixBytes) {
    // The six bytes act as one 48-bit big-endian counter. A carry moves leftwards from byte 5:
    // 00:11:22:ff:ff:ff becomes 00:11:23:00:00:00, and all-ones wraps to zero.
    const std::pair<mac6, mac6> cases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0xfe}, {0x00, 0x11, 0x22, 0x33, 0x44, 0xff}},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0xff}, {0x00, 0x11, 0x22, 0x33, 0x45, 0x00}},
        {{0x00, 0x11, 0x22, 0xff, 0xff, 0xff}, {0x00, 0x11, 0x23, 0x00, 0x00, 0x00}},
        {{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, {0xff, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& [in, expected] : cases) {
        // Bytes 6 and 7 hold sentinels, showing that the increment reads and writes only the first
        // six bytes.
        uint8_t buf[8] = {in[0], in[1], in[2], in[3], in[4], in[5], 0xaa, 0xbb};
        mac_be64enc1(buf);
        EXPECT_EQ(0, std::memcmp(buf, expected.data(), 6)) << testing::PrintToString(in);
        EXPECT_EQ(buf[6], 0xaa);
        EXPECT_EQ(buf[7], 0xbb);
    }
}

// ---- all ports from port 0 --------------------------------------------------------------------

TEST_F(MacSetters, BatchGivesEachPortTheNextAddressWithCarry) {
    // Port n gets the base plus n. The low byte fe therefore carries into byte 4 at port 2, and
    // one line is printed per port.
    const outcome o = run_captured([&] { return mac_batch_set(&rec, "00:11:22:33:44:fe", 4); });
    EXPECT_EQ(o.status, std::nullopt);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "port0: 00:11:22:33:44:fe\n"
                     "port1: 00:11:22:33:44:ff\n"
                     "port2: 00:11:22:33:45:00\n"
                     "port3: 00:11:22:33:45:01\n");
    // MAC rows are 8 bytes apart from OFF_MACADDR: six address bytes, then two that stay
    // untouched. The batch set also writes the record's magic.
    record_bytes expected = base;
    put_bytes(expected, OFF_MACADDR + 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0xfe});
    put_bytes(expected, OFF_MACADDR + 8, {0x00, 0x11, 0x22, 0x33, 0x44, 0xff});
    put_bytes(expected, OFF_MACADDR + 16, {0x00, 0x11, 0x22, 0x33, 0x45, 0x00});
    put_bytes(expected, OFF_MACADDR + 24, {0x00, 0x11, 0x22, 0x33, 0x45, 0x01});
    put_magic(expected);
    EXPECT_TRUE(same_record(expected, rec));
    EXPECT_EQ(ucfg_mac_sn_dirty, 1);
}

// Eight is the largest accepted port count, and all eight rows are written.
TEST_F(MacSetters, BatchFillsAllEightRowsAndNoMore) {
    const outcome o = run_captured([&] { return mac_batch_set(&rec, "02AABBCCDDFE", 8); });
    EXPECT_EQ(o.status, std::nullopt);
    record_bytes expected = base;
    for (uint8_t port = 0; port < 8; ++port) {
        // The expected address is split into a carry (low >> 8) added to byte 4 and the low byte
        // itself. For example, port 7 gives 0xfe + 7 = 0x105, so byte 4 becomes de and byte 5
        // becomes 05.
        const unsigned low = 0xfe + port;
        put_bytes(expected, OFF_MACADDR + 8u * port,
                  {0x02, 0xaa, 0xbb, 0xcc, static_cast<uint8_t>(0xdd + (low >> 8)),
                   static_cast<uint8_t>(low)});
    }
    put_magic(expected);
    EXPECT_TRUE(same_record(expected, rec));
    EXPECT_NE(o.out.find("port7: 02:aa:bb:cc:de:05\n"), std::string::npos) << o.out;
}

// A port count of zero or below still writes the magic, but no row and no output. The dirty flag
// stays 0, so the magic alone does not count as a change.
TEST_F(MacSetters, BatchWithNoPortsStoresOnlyTheMagic) {
    for (int ports : {0, -1}) {
        // rec is rebuilt on each round because the previous round already wrote the magic.
        rec = record_of(base);
        const outcome o =
            run_captured([&] { return mac_batch_set(&rec, "00:11:22:33:44:55", ports); });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.result, 0);
        record_bytes expected = base;
        put_magic(expected);
        EXPECT_TRUE(same_record(expected, rec));
        EXPECT_EQ(ucfg_mac_sn_dirty, 0);
    }
}

// A refused call: the base text, the port count, and the complete output expected before the exit.
struct refused_batch {
    const char* text;
    int ports;
    const char* out;
};

// Nothing may be stored or printed before the refusal, and the process ends with 255.
TEST_F(MacSetters, BatchRefusalsEndTheProcessBeforeStoringAnything) {
    // The outputs show the order of the checks. A count above 8 is refused before the text is
    // parsed: "bad" with 100 ports names only the ports. A parse refusal prints the parser's own
    // line before "invalid macaddr". Every later port's address is then checked in advance:
    // 00-ff-ff-ff-ff-fe with 3 ports is fine at port1 (ff) but reaches 01:00:00:00:00:00 at port2.
    const refused_batch cases[] = {
        {"00:11:22:33:44:5", 2, "invalid macaddr:[00:11:22:33:44:5]\n"},
        {"zz:11:22:33:44:55", 2, "invalid macaddr:[zz:11:22:33:44:55]\n"},
        {"", 1, "invalid macaddr:[]\n"},
        {"01:00:5e:00:00:01", 2,
         "mac-addr should not be zero/broadcase/group\ninvalid macaddr:[01:00:5e:00:00:01]\n"},
        {"00:00:00:00:00:00", 0,
         "mac-addr should not be zero/broadcase/group\ninvalid macaddr:[00:00:00:00:00:00]\n"},
        // More ports than the record has MAC rows.
        {"00:11:22:33:44:55", 9, "invalid ports:9, a card has at most 8 ports\n"},
        {"bad", 100, "invalid ports:100, a card has at most 8 ports\n"},
        // An increment that reaches a group address.
        {"fe:ff:ff:ff:ff:ff", 2,
         "invalid macaddr:[fe:ff:ff:ff:ff:ff]: port1 would get ff:00:00:00:00:00, a "
         "zero/broadcast/group address\n"},
        {"00:ff:ff:ff:ff:ff", 2,
         "invalid macaddr:[00:ff:ff:ff:ff:ff]: port1 would get 01:00:00:00:00:00, a "
         "zero/broadcast/group address\n"},
        {"00-ff-ff-ff-ff-fe", 3,
         "invalid macaddr:[00-ff-ff-ff-ff-fe]: port2 would get 01:00:00:00:00:00, a "
         "zero/broadcast/group address\n"},
        // An increment that carries into the first three bytes, another organisation's block.
        {"00:a0:c9:ff:ff:ff", 4,
         "invalid macaddr:[00:a0:c9:ff:ff:ff]: port1 would get 00:a0:ca:00:00:00, outside the "
         "block 00:a0:c9 of port0\n"},
        {"02a0c9fffffe", 3,
         "invalid macaddr:[02a0c9fffffe]: port2 would get 02:a0:ca:00:00:00, outside the block "
         "02:a0:c9 of port0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rec = record_of(base);
        const outcome o = run_captured([&] { return mac_batch_set(&rec, c.text, c.ports); });
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, c.out);
        // A record equal to base and a flag still at 0 after the exit show that nothing was stored
        // before the refusal.
        EXPECT_TRUE(same_record(base, rec));
        EXPECT_EQ(ucfg_mac_sn_dirty, 0);
    }
}

TEST_F(MacSetters, BatchAcceptsABaseWhoseIncrementsStayValid) {
    // These are boundary bases whose last address is still usable. fe:ff:ff:ff:ff:ff with one port
    // is never incremented. 00:ff:ff:ff:ff:fe with two ports ends at ff. 00:a0:c9:ff:ff:fc with
    // four ports ends at 00:a0:c9:ff:ff:ff, still inside port0's first three bytes.
    const std::pair<const char*, int> cases[] = {
        {"fe:ff:ff:ff:ff:ff", 1}, {"00:ff:ff:ff:ff:fe", 2}, {"00:a0:c9:ff:ff:fc", 4}};
    for (const auto& [text, ports] : cases) {
        rec = record_of(base);
        const outcome o = run_captured([&] { return mac_batch_set(&rec, text, ports); });
        EXPECT_EQ(o.status, std::nullopt) << text;
        EXPECT_EQ(ucfg_mac_sn_dirty, 1);
    }
}

// ---- one port ---------------------------------------------------------------------------------

TEST_F(MacSetters, SinglePortSetStoresItsRowAndTheMagic) {
    // Row 5 starts at OFF_MACADDR + 5 * 8 = 40. Only the first six bytes are stored, so 0x77 and
    // 0x88 never reach the record.
    const uint8_t mac[8] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x77, 0x88};
    const outcome o = run_captured([&] { return mac_set(&rec, 5, mac); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "port5: 00:0a:0b:0c:0d:0e\n");
    record_bytes expected = base;
    put_bytes(expected, OFF_MACADDR + 40, {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e});
    put_magic(expected);
    EXPECT_TRUE(same_record(expected, rec));
    EXPECT_EQ(ucfg_mac_sn_dirty, 1);
}

TEST_F(MacSetters, SinglePortSetRefusesAPortWithoutARow) {
    const uint8_t mac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    // A port id outside 0 to 7 ends the process with 255 before anything is written; -1 shows that
    // negative ids are refused too.
    for (int port : {8, -1}) {
        const outcome o = run_captured([&] { return mac_set(&rec, port, mac); });
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out,
                  "invalid port id:" + std::to_string(port) + ", the record holds ports 0 to 7\n");
        EXPECT_TRUE(same_record(base, rec));
        EXPECT_EQ(ucfg_mac_sn_dirty, 0);
    }
}

// ---- serial number, part number, product name -------------------------------------------------

enum class text_field { sn, pn, pName };

struct text_case {
    text_field field;
    std::string text;
    // This is the exact line printed before storing; it is empty when the text fits.
    std::string warning;
    std::string stored;
};

// The field is mapped to its setter: the last argument of sn_pn_set selects the serial number (1)
// or the part number (0). pName leaves the switch and reaches pName_set.
int set_text(ucfg_mac_sn* rec, text_field field, const char* text) {
    switch (field) {
    case text_field::sn:
        return sn_pn_set(rec, text, 1);
    case text_field::pn:
        return sn_pn_set(rec, text, 0);
    case text_field::pName:
        break;
    }
    return pName_set(rec, text);
}

// Returns the byte offset of each field's 32-byte area, used to build the expected bytes.
size_t offset_of(text_field field) {
    switch (field) {
    case text_field::sn:
        return OFF_SN;
    case text_field::pn:
        return OFF_PN;
    case text_field::pName:
        break;
    }
    return OFF_PNAME;
}

// Texts up to 32 bytes are stored as given and zero-filled. Longer texts are cut to 32 with a
// warning, yet still return 0 and mark the record. s32 is exactly 32 characters, so s32 + "6" is
// the shortest text that gets cut. Spaces are kept, and no magic is written.
TEST_F(MacSetters, IdentityTextsAreStoredZeroFilledAndCutAt32Bytes) {
    const std::string s32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    const text_case cases[] = {
        {text_field::sn, "SN123", "", "SN123"},
        {text_field::sn, s32, "", s32},
        {text_field::sn, s32 + "6", "Warin: sn > 32. cut to 32bytes\n", s32},
        {text_field::sn, "", "", ""},
        {text_field::sn, " spaced  text ", "", " spaced  text "},
        {text_field::pn, "PN-9", "", "PN-9"},
        {text_field::pn, s32 + "6789", "Warin: pn > 32. cut to 32bytes\n", s32},
        {text_field::pn, "", "", ""},
        {text_field::pName, "QX7 dual 25G", "", "QX7 dual 25G"},
        {text_field::pName, s32, "", s32},
        {text_field::pName, s32 + "!", "Warin: product name > 32. cut to 32bytes\n", s32},
        {text_field::pName, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The dirty flag is cleared on every round so that each case shows its own marking.
        reset_process_state();
        rec = record_of(base);
        const outcome o = run_captured([&] { return set_text(&rec, c.field, c.text.c_str()); });
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, c.warning);
        record_bytes expected = base;
        put_text32(expected, offset_of(c.field), c.stored);
        EXPECT_TRUE(same_record(expected, rec));
        EXPECT_EQ(ucfg_mac_sn_dirty, 1);
    }
}

// With a null record, each of the three setters prints the same line, returns -5 and leaves the
// flag at 0.
TEST_F(MacSetters, IdentityTextsWithoutARecordReportAndChangeNothing) {
    for (text_field field : {text_field::sn, text_field::pn, text_field::pName}) {
        const outcome o = run_captured([&] { return set_text(nullptr, field, "X"); });
        EXPECT_EQ(o.result, -5);
        EXPECT_EQ(o.out, "sn load faild!\n");
        EXPECT_EQ(ucfg_mac_sn_dirty, 0);
    }
}

} // namespace
