// The report texts on prepared records. Every expected text is written out from the report
// formats, byte for byte: trailing blanks, zero bytes and all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "layout/cfg.h"
#include "report/report_format.h"
#include "record/record_text.h"
#include "report/reports.h"

namespace {

using namespace qxtest;

// Captures what a print function writes to a FILE. open_memstream gathers the output into a buffer
// allocated by malloc. data and size are only final after fclose flushes the stream. The text is
// copied with its explicit size, so zero bytes inside it are kept, and then the buffer is freed.
template <typename Print>
std::string printed(Print&& print) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    print(out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// ---- the table -----------------------------------------------------------------------------

using print_fn = void (*)(std::FILE*, const ucfg_mac_sn&, int);

// The wrappers give every report printer the one print_fn signature, so a single table of cases
// can hold them all. The pack_id, sn/pn and pName wrappers ignore the port count.
void mac_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_mac_list(out, r, n);
}
void si_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_si_table(out, r, n);
}
void lldp_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_lldp_table(out, r, n);
}
void wol_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_wol_table(out, r, n);
}
void force_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_force_state_table(out, r, n);
}
void pack_id_report(std::FILE* out, const ucfg_mac_sn& r, int) {
    print_pack_id_table(out, r);
}
void sn_pn_report(std::FILE* out, const ucfg_mac_sn& r, int) {
    print_sn_pn(out, r, true, true);
}
void sn_report(std::FILE* out, const ucfg_mac_sn& r, int) {
    print_sn_pn(out, r, true, false);
}
void pn_report(std::FILE* out, const ucfg_mac_sn& r, int) {
    print_sn_pn(out, r, false, true);
}
void pName_report(std::FILE* out, const ucfg_mac_sn& r, int) {
    print_pName(out, r);
}
void dump_report(std::FILE* out, const ucfg_mac_sn& r, int n) {
    print_ucfg_dump(out, r, n);
}

// record is a factory, so each case builds a fresh record rather than sharing one across cases.
struct golden_case {
    const char* name;
    ucfg_mac_sn (*record)();
    int ports;
    print_fn print;
    std::string expected;
};

const std::string si_title = "lane  : main  pre  post boost\n";

std::vector<golden_case> golden_cases() {
    return {
        // A fully set record on four-, two- and one-port cards.
        {"mac full 4", full_record, 4, mac_report, rows(full_mac_rows, 4)},
        {"mac full 2", full_record, 2, mac_report, rows(full_mac_rows, 2)},
        {"mac full 1", full_record, 1, mac_report, rows(full_mac_rows, 1)},
        {"si full 4", full_record, 4, si_report,
         "si_valid:0x000000008000ffff\n" + si_title + rows(full_si_rows, 4)},
        {"si full 1", full_record, 1, si_report,
         "si_valid:0x000000008000ffff\n" + si_title + rows(full_si_rows, 1)},
        {"lldp full 4", full_record, 4, lldp_report,
         "lldp  : status  txVal\n" + rows(full_lldp_rows, 4)},
        {"lldp full 2", full_record, 2, lldp_report,
         "lldp  : status  txVal\n" + rows(full_lldp_rows, 2)},
        {"wol full 4", full_record, 4, wol_report,
         "wol  : enable  mode\n" + rows(full_wol_rows, 4)},
        {"wol full 1", full_record, 1, wol_report,
         "wol  : enable  mode\n" + rows(full_wol_rows, 1)},
        {"force full 4", full_record, 4, force_report,
         "force state: enable \n" + rows(full_force_rows, 4)},
        {"force full 2", full_record, 2, force_report,
         "force state: enable \n" + rows(full_force_rows, 2)},
        {"pack_id full, always two rows", full_record, 1, pack_id_report,
         "pack_id  : group  pin\n" + full_pack_rows},
        {"sn and pn full", full_record, 4, sn_pn_report, "sn: QX7-SN-000123\npn: PN-4X10G-R2\n"},
        {"sn alone", full_record, 4, sn_report, "sn: QX7-SN-000123\n"},
        {"pn alone", full_record, 4, pn_report, "pn: PN-4X10G-R2\n"},
        {"pName full", full_record, 4, pName_report, "pName: Ostrel QX7 4x10G\n"},
        {"dump full 4", full_record, 4, dump_report, full_dump(4)},
        {"dump full 2", full_record, 2, dump_report, full_dump(2)},
        {"dump full 1", full_record, 1, dump_report, full_dump(1)},

        // The record a load gives for erased flash.
        {"mac erased 4", erased_record, 4, mac_report, rows(erased_mac_rows, 4)},
        {"si erased 4", erased_record, 4, si_report,
         "si_valid:0x0000000000000000\n" + si_title + rows(erased_si_rows, 4)},
        {"lldp erased 4", erased_record, 4, lldp_report,
         "lldp  : status  txVal\n" + rows(erased_lldp_rows, 4)},
        {"wol erased 2", erased_record, 2, wol_report,
         "wol  : enable  mode\n" + rows(erased_wol_rows, 2)},
        {"force erased 4", erased_record, 4, force_report,
         "force state: enable \n" + rows(erased_force_rows, 4)},
        {"pack_id erased", erased_record, 4, pack_id_report,
         "pack_id  : group  pin\nport0:      -      -\nport1:      -      -\n"},
        {"sn and pn erased", erased_record, 4, sn_pn_report, "sn: \npn: \n"},
        {"dump erased 4", erased_record, 4, dump_report, erased_dump(4)},
        {"dump erased 2", erased_record, 2, dump_report, erased_dump(2)},

        // Identity fields never written (all 0xFF) on a one-port card.
        {"sn and pn unwritten", unwritten_identity_record, 1, sn_pn_report, "sn: \npn: \n"},
        {"pName unwritten", unwritten_identity_record, 1, pName_report, "pName: \n"},
        {"dump unwritten 1", unwritten_identity_record, 1, dump_report,
         rows(erased_mac_rows, 1) + "\nmagic: 0x87654321\n" + "sn:" + repeat("ff", 32) + "\n   \n" +
             "pn:" + repeat("ff", 32) + "\n   \n" + "si_valid:0x0000000000000000\n" + si_title +
             rows(erased_si_rows, 1) + "\nlldp  : status  txIntval\n" + rows(erased_lldp_rows, 1) +
             "\nwol  : enable  mode\n" + rows(erased_wol_rows, 1) + "\nforce state: enable\n" +
             rows(erased_force_rows, 1) + unchosen_lane_rows(1) +
             default_settings_tail(repeat("ff", 32), "")},

        // Set and unset values side by side, texts with zero bytes and high bytes.
        {"mac mixed 2", mixed_record, 2, mac_report, mixed_mac_rows},
        {"si mixed 2", mixed_record, 2, si_report,
         "si_valid:0x00000000000000e0\n" + si_title + mixed_si_rows},
        {"lldp mixed 2", mixed_record, 2, lldp_report, "lldp  : status  txVal\n" + mixed_lldp_rows},
        {"wol mixed 2", mixed_record, 2, wol_report, "wol  : enable  mode\n" + mixed_wol_rows},
        {"force mixed 2", mixed_record, 2, force_report,
         "force state: enable \n" + mixed_force_rows},
        {"pack_id mixed", mixed_record, 2, pack_id_report,
         "pack_id  : group  pin\nport0:      -      5 \nport1:      6      -\n"},
        // A byte outside printable ASCII is shown escaped, with the text after it.
        {"sn and pn mixed", mixed_record, 2, sn_pn_report, "sn: ABC\npn: PN12\\x80XYZ\n"},
        {"pName of 32 characters", mixed_record, 2, pName_report,
         "pName: 0123456789ABCDEFGHIJKLMNOPQRSTUV\n"},
        {"dump mixed 2", mixed_record, 2, dump_report,
         mixed_mac_rows + "\nmagic: 0x87654321\n" + "sn:414243" + repeat("00", 29) + "\n   " +
             "ABC" + "\n" + "pn:504e3132" + "80" + "58595a" + repeat("00", 24) +
             "\n   PN12\\x80XYZ\n" + "si_valid:0x00000000000000e0\n" + si_title + mixed_si_rows +
             "\nlldp  : status  txIntval\n" + mixed_lldp_rows + "\nwol  : enable  mode\n" +
             mixed_wol_rows + "\nforce state: enable\n" + mixed_force_rows + unchosen_lane_rows(2) +
             "\npcfg:0x00000000\n" +
             "pcfg-valid:0x0, force_1g:0 preset:0\n" +
             "\nled_ctrl:0x0, act_tmout:0x0, blk_thre_h:0x0, blk_thre_l:0x0\n" +
             "\npName:30313233343536373839" + "4142434445464748494a4b4c4d4e4f50" + "515253545556" +
             "\n" + "0123456789ABCDEFGHIJKLMNOPQRSTUV" + "\n" + "pack_id  : group  pin\n" +
             "id0:      -      5 \n" + "id1:      6      -\n" + "\n"},
    };
}

// For each case, the record is built and printed to a memory stream, and the text must match the
// expected text exactly.
TEST(ReportFormat, GoldenTexts) {
    for (const golden_case& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        const ucfg_mac_sn record = c.record();
        EXPECT_TRUE(
            same_text(c.expected, printed([&](std::FILE* out) { c.print(out, record, c.ports); })));
    }
}

// The SerDes table follows the card's lanes. The record's entries hold distinct values, with
// entry 5 never set, so a row that shows the wrong entry, or a lane left out, shows up.
TEST(ReportFormat, SerDesRowsFollowTheCardsLanes) {
    // Starts from the full record, sets entry 5's main to 0xff, and loads a flag word with bits 20
    // to 23 clear. The expected rows show entry 5 as dashes, and the flag line shows the word
    // widened to 16 hex digits.
    ucfg_mac_sn r = full_record();
    r.si[5].tx_eq_main = 0xff;
    r.si_valid_flags = 0xff0fffff;
    const std::string flags = "si_valid:0x00000000ff0fffff\n";
    struct lanes_case {
        const char* name;
        int ports;
        int lanes;
        std::string expected;
    };
    const lanes_case cases[] = {
        // Two ports of four lanes: port 1's lanes are entries 4-7.
        {"2 ports, 4 lanes", 2, 4,
         flags + "lane        : main  pre  post boost\n" + "port0 lane0:   60    5   12    0\n" +
             "port0 lane1:   61    6   13    1\n" + "port0 lane2:   62    7   14    2\n" +
             "port0 lane3:   63    8   15    3\n" + "port1 lane0:   64    9   16    4\n" +
             "port1 lane1:    -    -    -    -\n" + "port1 lane2:   66   11   18    6\n" +
             "port1 lane3:   67   12   19    7\n"},
        // One lane per port: a row per port, entry n for port n.
        {"4 ports, 1 lane", 4, 1, flags + si_title + rows(full_si_rows, 4)},
        {"1 port, 1 lane", 1, 1, flags + si_title + rows(full_si_rows, 1)},
    };
    for (const lanes_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_text(c.expected, printed([&](std::FILE* out) {
                                  // The overload with an explicit lane count. Row port p lane l
                                  // reads entry p times lanes plus l; for example, port1 lane2
                                  // with 4 lanes reads entry 6.
                                  print_si_table(out, r, c.ports, c.lanes);
                              })));
        // The whole-record dump carries the same table.
        const std::string dump =
            printed([&](std::FILE* out) { print_ucfg_dump(out, r, c.ports, c.lanes); });
        // A substring match is used because the dump prints many other sections around the SerDes
        // table.
        EXPECT_NE(dump.find(c.expected), std::string::npos) << dump;
    }
}

// The text rule of the identity fields: a show prints up to the first zero byte or high byte,
// the dump writes out every leading byte below 0x80, zero bytes included.
TEST(ReportFormat, TextFieldsInShowAndDump) {
    struct text_case {
        const char* name;
        std::string field; // zero-filled to 32 bytes
        std::string shown;
        std::string hex;
        std::string dumped;
    };
    const text_case cases[] = {
        // Both lines end at the first zero byte; a byte outside printable ASCII, and the
        // backslash, are escaped, and the text after them is kept.
        {"zero padded", "ABC", "ABC", "414243" + repeat("00", 29), "ABC"},
        {"zero inside", std::string("AB\0CD", 5), "AB", "4142004344" + repeat("00", 27), "AB"},
        {"high byte 5th", "SN12\xc3XYZ", "SN12\\xc3XYZ", "534e3132c358595a" + repeat("00", 24),
         "SN12\\xc3XYZ"},
        {"high byte 1st",
         "\x80"
         "ABC",
         "\\x80ABC", "80414243" + repeat("00", 28), "\\x80ABC"},
        {"terminal control sequence", "A\x1b[2JB\\", "A\\x1b[2JB\\x5c",
         "411b5b324a425c" + repeat("00", 25), "A\\x1b[2JB\\x5c"},
        {"32 characters", "abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345",
         "6162636465666768696a6b6c6d6e6f707172737475767778797a303132333435",
         "abcdefghijklmnopqrstuvwxyz012345"},
        {"all ff", std::string(32, '\xff'), "", repeat("ff", 32), ""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        ucfg_mac_sn r = erased_record();
        // The same bytes go into sn and pName, so one expected value checks both fields in both
        // the show and the dump.
        set_field(r.sn, c.field);
        set_field(r.pName, c.field);
        EXPECT_TRUE(same_text("sn: " + c.shown + "\n",
                              printed([&](std::FILE* out) { print_sn_pn(out, r, true, false); })));
        EXPECT_TRUE(same_text("pName: " + c.shown + "\n",
                              printed([&](std::FILE* out) { print_pName(out, r); })));
        const std::string dump = printed([&](std::FILE* out) { print_ucfg_dump(out, r, 1); });
        // In the dump, sn is the hex of all 32 bytes, then the text on a line indented by three
        // blanks.
        const std::string sn_lines = "sn:" + c.hex + "\n   " + c.dumped + "\n";
        // pName comes after a blank line, and its text line is not indented, unlike sn.
        const std::string pName_lines = "\npName:" + c.hex + "\n" + c.dumped + "\n";
        EXPECT_NE(dump.find(sn_lines), std::string::npos) << qxtest::visible(dump);
        EXPECT_NE(dump.find(pName_lines), std::string::npos) << qxtest::visible(dump);
    }
}

TEST(ReportFormat, TextLengthCountsBytesBelow0x80UpToTheLimit) {
    const uint8_t text[] = {'A', 0, 'B', 0x7f, 0x80, 'C'};
    // Traced through: with a limit of 6, 'A', 0, 'B' and 0x7f count, and 0x80 stops the count at
    // 4. A zero byte does not stop it, so a limit of 3 gives 3. Starting at 0x80 gives 0.
    EXPECT_EQ(pn_sn_dlen(text, 6), 4);
    EXPECT_EQ(pn_sn_dlen(text, 3), 3);
    EXPECT_EQ(pn_sn_dlen(text, 0), 0);
    EXPECT_EQ(pn_sn_dlen(text + 4, 2), 0);
}

// ---- configuration partition ---------------------------------------------------------------

const char zero_phys[] = "phy0\n    speed:0 lane_mask:0 main:00000000 pre:00000000 post:00000000 "
                         "boost:0000-0000-0000-0000\n"
                         "phy1\n    speed:0 lane_mask:0 main:00000000 pre:00000000 post:00000000 "
                         "boost:0000-0000-0000-0000\n";

TEST(ReportFormat, ConfigurationPartitionGoldenTexts) {
    net_config pxe_only;
    std::memset(&pxe_only, 0, sizeof(pxe_only));
    // PCI_PXE_ENABLE is a bit position, shifted into a mask. Every other byte of the record stays
    // zero.
    pxe_only.pci.flags = 1u << PCI_PXE_ENABLE;

    net_config all_zero;
    std::memset(&all_zero, 0, sizeof(all_zero));

    const struct {
        const char* name;
        net_config record;
        std::string expected;
    } cases[] = {
        {"every flag set", full_net_config(), full_net_config_text},
        {"pxe only", pxe_only,
         std::string("magic:0x00000000 csum:0x00000000 len:0 version:00000000\n\n"
                     "pci: gen0x0  pf0:0000 pf1:0000 subsys:0000:0000 pci-disable-\n"
                     "     uid:0000 preset:0\n"
                     "     no-bar0- no-bar2- nobar4- novf- novfbar0- novfbar2- novfbar4-\n"
                     "     rpu- pxe+ pxe-efi- none-pretchable-  qx5- fastlink- enable_8MB-\n") +
             zero_phys},
        {"all zero", all_zero,
         std::string("magic:0x00000000 csum:0x00000000 len:0 version:00000000\n\n"
                     "pci: gen0x0  pf0:0000 pf1:0000 subsys:0000:0000 pci-disable-\n"
                     "     uid:0000 preset:0\n"
                     "     no-bar0- no-bar2- nobar4- novf- novfbar0- novfbar2- novfbar4-\n"
                     "     rpu- pxe- pxe-efi- none-pretchable-  qx5- fastlink- enable_8MB-\n") +
             zero_phys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_text(c.expected,
                              printed([&](std::FILE* out) { print_net_config(out, c.record); })));
    }
}

// Each flag bit lights exactly the label it belongs to; split_pf is not shown at all.
TEST(ReportFormat, ConfigurationFlagsEachUnderItsLabel) {
    // Each label carries its leading blank, so the text just before the '+' must be the whole
    // label. This stops, for example, " novf" from matching the end of a longer label.
    const struct {
        pci_flag_bit bit;
        const char* label; // null: the flag has no label
    } cases[] = {
        {PCI_FLAGS_NO_VF, " novf"},
        {PCI_FLAGS_NO_BAR0, " no-bar0"},
        {PCI_FLAGS_NO_BAR2, " no-bar2"},
        {PCI_FLAGS_NO_BAR4, " nobar4"},
        {PCI_FLAGS_NO_VF_BAR0, " novfbar0"},
        {PCI_FLAGS_NO_VF_BAR2, " novfbar2"},
        {PCI_FLAGS_NO_VF_BAR4, " novfbar4"},
        {PCI_PXE_ENABLE, " pxe"},
        {PCI_PXE_UEFI, " pxe-efi"},
        {PCI_DISABLE, " pci-disable"},
        {PCI_SPLIT_PF, nullptr},
        {PCI_NONE_PREFETCHABLE, " none-pretchable"},
        {PCI_RPU, " rpu"},
        {PCI_IS_QX5, " qx5"},
        {PCI_FAST_LINK, " fastlink"},
        {PCI_ENABLE_BAR0_8MB, " enable_8MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        net_config cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        // flags is 16 bits wide, so the mask is narrowed to uint16_t.
        cfg.pci.flags = static_cast<uint16_t>(1u << c.bit);
        const std::string text = printed([&](std::FILE* out) { print_net_config(out, cfg); });
        // Every clear flag prints '-', so with one bit set there should be a single '+', and it
        // must follow that bit's label.
        const size_t plus = text.find('+');
        if (!c.label) {
            EXPECT_EQ(plus, std::string::npos) << qxtest::visible(text);
            continue;
        }
        ASSERT_NE(plus, std::string::npos) << qxtest::visible(text);
        EXPECT_EQ(text.find('+', plus + 1), std::string::npos) << qxtest::visible(text);
        const std::string label = c.label;
        // Guards the subtraction below so that substr cannot start before the beginning of the
        // text.
        ASSERT_GE(plus, label.size());
        EXPECT_EQ(text.substr(plus - label.size(), label.size()), label) << qxtest::visible(text);
    }
}

// ---- hex dump ------------------------------------------------------------------------------

std::string dumped(const char* msg, const uint8_t* buf, int len) {
    // buf_dump writes to standard output rather than to a FILE argument, so its output is captured
    // that way.
    testing::internal::CaptureStdout();
    buf_dump(msg, buf, len);
    return testing::internal::GetCapturedStdout();
}

TEST(BufDump, GoldenTexts) {
    // Each byte holds its own index modulo 256, which makes every cell show its own position in
    // the row.
    uint8_t counting[480];
    for (size_t i = 0; i < sizeof(counting); ++i)
        counting[i] = static_cast<uint8_t>(i);
    const struct {
        const char* name;
        int len;
        std::string expected;
    } cases[] = {
        {"user configuration, capped at 128 bytes", 480,
         "xx: #480==\n"
         "\n"
         "  0: 00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  \n"
         " 16: 10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  \n"
         " 32: 20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  \n"
         " 48: 30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  \n"
         " 64: 40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  \n"
         " 80: 50 51 52 53 54 55 56 57  58 59 5a 5b 5c 5d 5e 5f  \n"
         " 96: 60 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  \n"
         "112: 70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  \n"},
        {"nothing", 0, "xx: #0==\n\n  0: \n"},
        {"part of a row", 10, "xx: #10==\n\n  0: 00 01 02 03 04 05 06 07  08 09 \n"},
        {"one byte into the second row", 17,
         "xx: #17==\n\n  0: 00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  \n 16: 10 \n"},
        {"negative length", -5, "xx: #-5==\n\n  0: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_text(c.expected, dumped("xx", counting, c.len)));
    }
}

TEST(BufDump, LongLabelIsPrintedWhole) {
    // A 5000-character label must come out in full, with nothing cut off, before the count.
    const std::string label(5000, 'L');
    const uint8_t bytes[3] = {0xde, 0xad, 0xff};
    EXPECT_TRUE(same_text(label + ": #3==\n\n  0: de ad ff \n", dumped(label.c_str(), bytes, 3)));
}

} // namespace
