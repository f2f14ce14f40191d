// The reports of qxupdate_tool against the simulated driver: what the cards' flash holds, read
// through the maintain file, on a four-port and a one-port card.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "sim_testbed.h"

namespace {

using qxtest::full_dump;
using qxtest::full_mac_rows;
using qxtest::full_net_config;
using qxtest::full_net_config_text;
using qxtest::full_record;
using qxtest::full_si_rows;
using qxtest::full_wol_rows;
using qxtest::rows;
using qxtest::same_text;

// Fixture for report runs on the two simulated demo cards. It seeds both flash images itself, so
// each expected text below comes from the same full_record and full_net_config helpers that filled
// the flash.
class ReportsOnSim : public testing::Test {
  protected:
    void SetUp() override {
        // When the simulator cannot run, the reason is reported and the test is skipped.
        // GTEST_SKIP in SetUp stops the test body from running, so the bodies may use sim_ without
        // checking it.
        if (auto why = qxtest::simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
        // Both cards hold the fully set record and a configuration record, each at the offsets
        // of its own layout.
        std::vector<uint8_t> qx7 = qxtest::erased_image(qxtest::QX7_FLASH_SIZE);
        // Every byte outside the records written below keeps the erased pattern that erased_image
        // produced.
        qxtest::put_record(qx7, qxtest::QX7_UCFG_OFFSET, full_record());
        // The configuration record is stored apart from the user record, at its own offset in each
        // image. Its printed form is full_net_config_text.
        qxtest::put_record(qx7, 0x40000, full_net_config());
        std::vector<uint8_t> qx3 = qxtest::erased_image(qxtest::QX3_FLASH_SIZE);
        qxtest::put_record(qx3, qxtest::QX3_UCFG_OFFSET, full_record());
        qxtest::put_record(qx3, 0x1d000, full_net_config());
        // Both images are handed over with their cards before start() is called.
        qxtest::add_demo_cards(*sim_, qx7, qx3);
        sim_->start();
    }

    // This is optional so that the simulator is built only after SetUp's availability check has
    // passed.
    std::optional<qxtest::simulator> sim_;
};

// Every report reads the flash for itself, after the sequence's own load; nothing is written.
TEST_F(ReportsOnSim, four_port_card_prints_the_stored_record_and_partition) {
    // One run on eth1, a port of the four-port card, asks for three reports. Nothing in the run
    // writes to flash.
    const qxtest::run_result r =
        sim_->run_tool({"-q", "-d", "eth1", "--dump0", "--dumpcfg", "--si-show"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The SerDes table has one row per port of the four-port card, taken from the first four of
    // full_si_rows. si_valid is printed as sixteen hex digits.
    EXPECT_TRUE(same_text("eth1 port0\n" + full_dump(4) + full_net_config_text +
                              "si_valid:0x000000008000ffff\n" + "lane  : main  pre  post boost\n" +
                              rows(full_si_rows, 4),
                          r.out));
    // A reply is 20 bytes longer than the data it carries. Here that is 500 - 480, and 4116 - 4096
    // for the partition read below.
    const std::string record_read =
        "eth1 cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok data_bytes=480";
    // The log holds four reads and no write. First comes the sequence's load, then --dump0 reads
    // the record, --dumpcfg reads part 2, and --si-show reads the record once more.
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{
                  record_read, record_read,
                  "eth1 cmd=read part=2 req_data_bytes=0 reply_bytes=4116 outcome=ok "
                  "data_bytes=4096",
                  record_read}));
}

// eth5 belongs to the one-port card, so each per-port table prints exactly one row.
TEST_F(ReportsOnSim, one_port_card_prints_one_row_per_port_table) {
    const qxtest::run_result r =
        sim_->run_tool({"-q", "-d", "eth5", "--wol-show", "--mac-show", "--pName-show"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The product name line sits between the Wake-on-LAN and MAC tables, although --mac-show comes
    // before --pName-show on the command line. The tool's own order sets the output, not the order
    // of the arguments.
    EXPECT_TRUE(same_text("eth5 port0\n" + std::string("wol  : enable  mode\n") +
                              rows(full_wol_rows, 1) + "pName: Ostrel QX7 4x10G\n" +
                              rows(full_mac_rows, 1),
                          r.out));
}

// The report of a run shows what flash held before that run's save; the next run shows the
// saved value.
TEST_F(ReportsOnSim, serial_number_report_shows_flash_before_the_save) {
    // The shown serial is the one full_record put in flash. In this same run the save of the new
    // serial follows that report.
    const qxtest::run_result set =
        sim_->run_tool({"-q", "-d", "eth1", "--sn", "NEW-SERIAL", "--sn-show"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(same_text("eth1 port0\n"
                          "sn: QX7-SN-000123\n"
                          "writing flash.... Done\n",
                          set.out));

    // A second run reads the flash afresh, so the new serial here shows that the first run's save
    // reached the card.
    const qxtest::run_result show = sim_->run_tool({"-q", "-d", "eth1", "--sn-show"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(same_text("eth1 port0\nsn: NEW-SERIAL\n", show.out));
}

// At trace level 3 the firmware write dumps the user configuration it copies into the image:
// the card's record, its first 128 bytes, followed by the write itself.
TEST_F(ReportsOnSim, firmware_write_dumps_the_copied_configuration_at_trace_level_3) {
    // The image ends right after the user configuration record: the QX7 record offset plus
    // sizeof(ucfg_mac_sn). This puts the record's whole place inside the file.
    qxtest::firmware_desc desc;
    desc.size = qxtest::QX7_UCFG_OFFSET + sizeof(ucfg_mac_sn);
    const std::vector<uint8_t> firmware = qxtest::make_firmware(desc);
    const std::string fw_path = sim_->dir() + "/fw.bin";
    {
        // The ASSERT ends the test when the file cannot be created, before fwrite would get a null
        // stream.
        std::FILE* f = std::fopen(fw_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(firmware.data(), 1, firmware.size(), f);
        std::fclose(f);
    }
    // --vvv selects trace level 3, the level at which the copied record is dumped.
    const qxtest::run_result r = sim_->run_tool({"-q", "--vvv", "-d", "eth1", "-f", fw_path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected text is a header line, a blank line, and then eight rows of 16 bytes each: 128
    // bytes, with offsets in decimal. It stops at the start of the write message, so the match
    // holds whatever the write prints afterwards.
    const std::string dump = "xx: #480==\n"
                             "\n"
                             "  0: 00 1b 21 a0 b0 10 ee ee  00 1b 21 a0 b0 11 ee ee  \n"
                             " 16: 00 1b 21 a0 b0 12 ee ee  00 1b 21 a0 b0 13 ee ee  \n"
                             " 32: 00 1b 21 a0 b0 14 ee ee  00 1b 21 a0 b0 15 ee ee  \n"
                             " 48: 00 1b 21 a0 b0 16 ee ee  00 1b 21 a0 b0 17 ee ee  \n"
                             " 64: 51 58 37 2d 53 4e 2d 30  30 30 31 32 33 00 00 00  \n"
                             " 80: 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  \n"
                             " 96: 21 43 65 87 ff ff 00 80  3c 05 0c 00 3d 06 0d 01  \n"
                             "112: 3e 07 0e 02 3f 08 0f 03  40 09 10 04 41 0a 11 05  \n"
                             "writing flash....";
    // This uses find rather than equality because other trace output surrounds the dump at this
    // level. visible() makes the whole output readable in the failure message.
    EXPECT_NE(r.out.find("eth1 port0\n" + dump), std::string::npos) << qxtest::visible(r.out);

    // The same write at trace level 2 must not dump the record at all.
    const qxtest::run_result quiet =
        sim_->run_tool({"-q", "--vv", "-d", "eth1", "-f", fw_path});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("xx: #"), std::string::npos) << qxtest::visible(quiet.out);
}

} // namespace

// The 2-port QX7 card runs each port over four lanes: the SerDes report shows both ports' lanes,
// port 1's from the entries its four-lane setting fills, and the document names each entry's
// port and lane.
TEST(ReportsOnTwoPortCard, serdes_report_shows_every_lane_of_both_ports) {
    // This test builds its own two-port card without the fixture, so it repeats the availability
    // check.
    if (auto why = qxtest::simulator::unavailable())
        GTEST_SKIP() << *why;
    qxtest::simulator sim;
    // Both ports get the same MAC address; only the interface name and the port index differ.
    auto port = [](const char* ifname, int idx) {
        return nlohmann::json{
            {"ifname", ifname}, {"port_idx", idx}, {"carrier", 1}, {"mac", "00:a0:c9:00:00:30"}};
    };
    std::vector<uint8_t> flash = qxtest::erased_image(qxtest::QX7_FLASH_SIZE);
    // si_valid_flags 0x0000ffff sets the four valid bits of entries 0 to 3. Entries 4 to 7 are
    // filled with 0xff and left unmarked, so port 1's lanes can come only from the setting below.
    ucfg_mac_sn record = full_record();
    record.si_valid_flags = 0x0000ffff;
    for (int n = 4; n < 8; ++n)
        record.si[n] = {0xff, 0xff, 0xff, 0xff};
    qxtest::put_record(flash, qxtest::QX7_UCFG_OFFSET, record);
    // The card has one PCI function carrying eth6 as port index 0 and eth7 as port index 1.
    sim.add_card({{"name", "qx7-2port"},
                  {"device", "0x8318"},
                  {"fw_version", {{"fw", "1.4.2.0"}, {"pxe", "2.1.0"}}},
                  {"functions",
                   {{{"pci", "0000:03:00.0"}, {"ports", {port("eth6", 0), port("eth7", 1)}}}}}},
                  flash);
    sim.start();

    // The four-lane text goes to eth7, which is port 1, and fills entries 4 to 7. The ASSERT keeps
    // a failed write from surfacing later as a wrong table.
    const qxtest::run_result set = sim.run_tool(
        {"-q", "-d", "eth7", "-s", "21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14"});
    ASSERT_EQ(set.status, 0) << set.err;
    // The report runs on eth6, yet the expected table lists all eight lanes of both ports.
    const qxtest::run_result r = sim.run_tool({"-q", "-d", "eth6", "--si-show"});
    EXPECT_EQ(r.status, 0) << r.err;
    // si_valid is now 0x0000ffff | 0xffff0000 = 0xffffffff. Port 0's four lanes keep the values
    // that full_record stored.
    EXPECT_TRUE(same_text(std::string("eth6 port0\n") + "si_valid:0x00000000ffffffff\n" +
                              "lane        : main  pre  post boost\n" +
                              "port0 lane0:   60    5   12    0\n" +
                              "port0 lane1:   61    6   13    1\n" +
                              "port0 lane2:   62    7   14    2\n" +
                              "port0 lane3:   63    8   15    3\n" +
                              "port1 lane0:   21    0   11   11\n" +
                              "port1 lane1:   22    0   12   12\n" +
                              "port1 lane2:   23    0   13   13\n" +
                              "port1 lane3:   24    0   14   14\n",
                          r.out));

    const qxtest::run_result j = sim.run_tool({"-q", "-d", "eth6", "--si-show", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // parse throws on text that is not JSON, and the exception fails the test.
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    const nlohmann::json& entry = doc["ports"].at(0);
    EXPECT_EQ(entry["lanes_per_port"], 4);
    const nlohmann::json& cfg = entry["user_config"];
    EXPECT_EQ(cfg["lanes_per_port"], 4);
    // With four lanes per port, entry 5 is port 1, lane 1 (1 * 4 + 1). That entry holds the second
    // quadruple of the text, 22 0 12 12, with all four of its valid bits set.
    EXPECT_EQ(cfg["si"][5], (nlohmann::json{{"entry", 5},
                                            {"port", 1},
                                            {"lane", 1},
                                            {"main", 22},
                                            {"pre", 0},
                                            {"post", 12},
                                            {"boost", 12},
                                            {"valid",
                                             {{"main", true},
                                              {"pre", true},
                                              {"post", true},
                                              {"boost", true}}}}));
}
