// The field-by-field comparison a dry run prints for the user configuration record: every bit
// of the record is reported under the field the record's layout gives it, and values read as
// an operator expects them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "operator/record_diff.h"
#include "record_fields.h"
#include "report_records.h"

namespace {

using qxtest::record_field_of;

// Byte i holds (i*37 + 11) mod 256. For example byte 0 is 11, byte 1 is 48 and byte 7 is 270 - 256
// = 14, so neighbouring bytes differ.
ucfg_mac_sn patterned_record() {
    ucfg_mac_sn rec;
    auto* p = reinterpret_cast<uint8_t*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i)
        p[i] = static_cast<uint8_t>(i * 37 + 11);
    return rec;
}

TEST(RecordDiff, EveryBitIsReportedOnceUnderItsField) {
    const ucfg_mac_sn before = patterned_record();
    // Flipping one bit at a time over every byte of the record must always yield exactly one
    // change. That includes reserved bytes, which need a field name too. The rendered before and
    // after must differ, so no single-bit change is hidden by formatting.
    for (size_t off = 0; off < sizeof(ucfg_mac_sn); ++off) {
        for (int bit = 0; bit < 8; ++bit) {
            ucfg_mac_sn after = before;
            reinterpret_cast<uint8_t*>(&after)[off] ^= static_cast<uint8_t>(1u << bit);
            const auto changes = record_changes(before, after);
            ASSERT_EQ(changes.size(), 1u) << "offset " << off << " bit " << bit;
            EXPECT_EQ(changes[0].field, record_field_of(off, bit))
                << "offset " << off << " bit " << bit;
            EXPECT_NE(changes[0].before, changes[0].after) << changes[0].field;
        }
    }
    EXPECT_TRUE(record_changes(before, before).empty());
}

TEST(RecordDiff, ChangesComeInRecordOrder) {
    ucfg_mac_sn before = patterned_record(), after = before;
    // The edits are made against layout order, yet the changes must come out in record order, so
    // the diff does not depend on which field changed first.
    after.resv[3] ^= 1;
    after.sn[0] ^= 1;
    after.macaddr[5][0] ^= 1;
    const auto changes = record_changes(before, after);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].field, "macaddr[5]");
    EXPECT_EQ(changes[1].field, "sn");
    EXPECT_EQ(changes[2].field, "resv[3]");
}

// Values as the plan prints them: unset values as "-", texts quoted with anything unprintable
// escaped, an erased text as such, MAC rows with their carried bytes only when those change.
struct value_case {
    const char* name;
    void (*before)(ucfg_mac_sn&);
    void (*after)(ucfg_mac_sn&);
    const char* field;
    const char* old_text;
    const char* new_text;
};

// The text must fit the 32 bytes. It is copied without its terminator, and the rest stays zero.
void set_text(uint8_t (&field)[32], const char* text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::strlen(text));
}

const value_case VALUE_CASES[] = {
    {"serial", [](ucfg_mac_sn& r) { set_text(r.sn, "SN-0001"); },
     [](ucfg_mac_sn& r) { set_text(r.sn, "a\"b\\c\x01"); }, "sn", "\"SN-0001\"",
     "\"a\\\"b\\\\c\\x01\""},
    {"erased_text", [](ucfg_mac_sn& r) { std::memset(r.pn, 0xff, sizeof r.pn); },
     [](ucfg_mac_sn& r) { set_text(r.pn, ""); }, "pn", "(all ff)", "\"\""},
    {"mac", [](ucfg_mac_sn&) {},
     [](ucfg_mac_sn& r) { std::memcpy(r.macaddr[1], "\x00\xa0\xc9\x00\x01\x01", 6); }, "macaddr[1]",
     "ff:ff:ff:ff:ff:ff", "00:a0:c9:00:01:01"},
    {"mac_carried_bytes", [](ucfg_mac_sn&) {}, [](ucfg_mac_sn& r) { r.macaddr[2][7] = 0x12; },
     "macaddr[2]", "ff:ff:ff:ff:ff:ff [ff ff]", "ff:ff:ff:ff:ff:ff [ff 12]"},
    {"si_with_valid_bits", [](ucfg_mac_sn& r) { r.si_valid_flags = 0; },
     [](ucfg_mac_sn& r) {
         r.si[1] = {29, 0, 12, 0xff};
         // From the expected text: flags 0 gives "-" for every value and valid=none. With 0x70,
         // main, pre and post show their values, while boost stays "-" and is absent from the
         // valid list.
         r.si_valid_flags = 0x70;
     },
     "si[1]", "main=- pre=- post=- boost=- valid=none",
     "main=29 pre=0 post=12 boost=- valid=main,pre,post"},
    {"lane", [](ucfg_mac_sn& r) { r.fun_valid[2].bits = r.fun_flags[2].bits = 0; },
     [](ucfg_mac_sn& r) {
         r.fun_valid[2].bits = LANE_AN_EN | LANE_FEC_EN;
         // 0x05 marks AN and FEC valid and 0x01 sets only AN. So AN shows on, FEC shows off, and
         // link training, which is not marked valid, shows "-".
         r.fun_flags[2].bits = LANE_AN_EN;
     },
     "lane_misc[2]", "an=- link_traing=- fec=- [valid 0x00 flags 0x00]",
     "an=on link_traing=- fec=off [valid 0x05 flags 0x01]"},
    {"wol_unset", [](ucfg_mac_sn& r) { r.wol_info[3].wol_en = 1; },
     [](ucfg_mac_sn& r) { r.wol_info[3].wol_en = -1; }, "wol_info[3].wol_en", "1", "-"},
    {"force_state", [](ucfg_mac_sn&) {}, [](ucfg_mac_sn& r) { r.force_status[0] = 0; },
     "force_status[0]", "-", "0"},
    {"pack_id", [](ucfg_mac_sn&) {},
     [](ucfg_mac_sn& r) {
         r.pack_id[1] = {3, 0};
     },
     "pack_id[1]", "group=- pin=-", "group=3 pin=0"},
    {"lldp", [](ucfg_mac_sn&) {}, [](ucfg_mac_sn& r) { r.lldp_txIntval[4] = 30; },
     "lldp_txIntval[4]", "-", "30"},
    {"led_word", [](ucfg_mac_sn&) {},
     [](ucfg_mac_sn& r) { r.led_bitmap.blink_low_thre = 0x17d7840; }, "led_bitmap.blink_low_thre",
     "0xffffffff", "0x017d7840"},
};

class RecordDiffValues : public ::testing::TestWithParam<value_case> {};

TEST_P(RecordDiffValues, ReadAsTheOperatorExpects) {
    const value_case& c = GetParam();
    ucfg_mac_sn before;
    // Starting from all 0xff means any field a case does not touch is in its erased form. That is
    // why -1 and 0xff values print as "-", while the LED word prints as 0xffffffff.
    std::memset(&before, 0xff, sizeof before);
    c.before(before);
    ucfg_mac_sn after = before;
    c.after(after);
    const auto changes = record_changes(before, after);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].field, c.field);
    EXPECT_EQ(changes[0].before, c.old_text);
    EXPECT_EQ(changes[0].after, c.new_text);
}

// The case name becomes the test name, so it must consist of letters, digits and underscores, as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Fields, RecordDiffValues, ::testing::ValuesIn(VALUE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The configuration partition's PCI identity: each field alone is named with both values, and
// bytes outside those fields (the PHY records) name nothing.
TEST(NetConfigDiff, NamesEachPciFieldThatChanges) {
    // Each edit changes one field of a fully populated configuration. The field is reported with
    // its own naming and formatting. For example pci_gen_speed 2 renders as gen2x8, and misc
    // 0xfff0 clears the bits the preset is read from, taking it from 7 to 0.
    const net_config base = qxtest::full_net_config();
    struct change_case {
        void (*edit)(net_config&);
        record_change expected;
    };
    const change_case cases[] = {
        {[](net_config& c) { c.version = 7; }, {"version", "00000006", "00000007"}},
        {[](net_config& c) { c.pci.pci_gen_speed = 2; }, {"pci", "gen3x8", "gen2x8"}},
        {[](net_config& c) { c.pci.flags = 0x0201; },
         {"pci.flags",
          "0xffff (novf no-bar0 no-bar2 nobar4 novfbar0 novfbar2 novfbar4 pxe pxe-efi "
          "pci-disable split-pf none-pretchable rpu qx5 fastlink enable_8MB)",
          "0x0201 (novf pci-disable)"}},
        {[](net_config& c) { c.pci.pf0_device = 0x8208; }, {"pci.pf0_device", "8308", "8208"}},
        {[](net_config& c) { c.pci.pf1_device = 0xffff; }, {"pci.pf1_device", "8318", "ffff"}},
        {[](net_config& c) { c.pci.subsystem_id = 2; },
         {"pci.subsystem", "8848:0001", "8848:0002"}},
        {[](net_config& c) { c.pci.pci_uid = 0; }, {"pci.uid", "00ab", "0000"}},
        {[](net_config& c) { c.pci.misc = 0xfff0; }, {"pci.preset", "7", "0"}},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.expected.field);
        net_config after = base;
        c.edit(after);
        const std::vector<record_change> changes = net_config_changes(base, after);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].field, c.expected.field);
        EXPECT_EQ(changes[0].before, c.expected.before);
        EXPECT_EQ(changes[0].after, c.expected.after);
    }
    net_config other_phy = base;
    // A change in the PHY records alone must produce no changes at all.
    other_phy.phy[0].speed = 7;
    EXPECT_TRUE(net_config_changes(base, other_phy).empty());
}

} // namespace
