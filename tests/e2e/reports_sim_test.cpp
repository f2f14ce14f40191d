// The reports of qxupdate_tool against the simulated driver: what the cards' flash holds, read
// through the maintain file, on a four-port and a one-port card.
#include <gtest/gtest.h>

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

class reports_on_sim : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = sim_testbed::simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
        // Both cards hold the fully set record and a configuration record, each at the offsets
        // of its own layout.
        std::vector<uint8_t> qx7 = sim_testbed::erased_image(sim_testbed::QX7_FLASH_SIZE);
        sim_testbed::put_record(qx7, sim_testbed::QX7_UCFG_OFFSET, full_record());
        sim_testbed::put_record(qx7, 0x40000, full_net_config());
        std::vector<uint8_t> qx3 = sim_testbed::erased_image(sim_testbed::QX3_FLASH_SIZE);
        sim_testbed::put_record(qx3, sim_testbed::QX3_UCFG_OFFSET, full_record());
        sim_testbed::put_record(qx3, 0x1d000, full_net_config());
        sim_testbed::add_demo_cards(*sim_, qx7, qx3);
        sim_->start();
    }

    std::optional<sim_testbed::simulator> sim_;
};

// Every report reads the flash for itself, after the sequence's own load; nothing is written.
TEST_F(reports_on_sim, four_port_card_prints_the_stored_record_and_partition) {
    const sim_testbed::run_result r =
        sim_->run_tool({"-q", "-d", "eth1", "--dump0", "--dumpcfg", "--si-show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text("eth1 port0\n" + full_dump(4) + full_net_config_text +
                              "si_valid:0x000000008000ffff\n" + "lane  : main  pre  post boost\n" +
                              rows(full_si_rows, 4),
                          r.out));
    const std::string record_read =
        "eth1 cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok data_bytes=480";
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{
                  record_read, record_read,
                  "eth1 cmd=read part=2 req_data_bytes=0 reply_bytes=4116 outcome=ok "
                  "data_bytes=4096",
                  record_read}));
}

TEST_F(reports_on_sim, one_port_card_prints_one_row_per_port_table) {
    const sim_testbed::run_result r =
        sim_->run_tool({"-q", "-d", "eth5", "--wol-show", "--mac-show", "--pName-show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text("eth5 port0\n" + std::string("wol  : enable  mode\n") +
                              rows(full_wol_rows, 1) + "pName: Ostrel QX7 4x10G\n" +
                              rows(full_mac_rows, 1),
                          r.out));
}

// The report of a run shows what flash held before that run's save; the next run shows the
// saved value.
TEST_F(reports_on_sim, serial_number_report_shows_flash_before_the_save) {
    const sim_testbed::run_result set =
        sim_->run_tool({"-q", "-d", "eth1", "--sn", "NEW-SERIAL", "--sn-show"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(same_text("eth1 port0\n"
                          "sn: QX7-SN-000123\n"
                          "writing flash.... Done\n",
                          set.out));

    const sim_testbed::run_result show = sim_->run_tool({"-q", "-d", "eth1", "--sn-show"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(same_text("eth1 port0\nsn: NEW-SERIAL\n", show.out));
}

} // namespace
