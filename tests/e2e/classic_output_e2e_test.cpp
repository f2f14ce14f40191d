// Runs that do not use the operator options print exactly what they always printed: the golden
// texts of the reports, the device table, the usage text and the failure messages, nothing on
// standard error, and no trace of a JSON document.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "sim_testbed.h"

namespace {

using namespace qxtest;

// The classic usage text, then the operator options that follow it.
std::string usage_text() {
    std::stringstream text;
    const char* const names[] = {QX_TEST_DATA_DIR "/usage.txt",
                                 QX_TEST_DATA_DIR "/usage_operator.txt"};
    for (const char* name : names) {
        std::ifstream in(name);
        text << in.rdbuf();
    }
    return text.str();
}

struct classic_run {
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST(ClassicOutputOnSim, runs_without_the_new_options_print_what_they_always_printed) {
    if (auto why = simulator::unavailable())
        GTEST_SKIP() << *why;
    simulator sim;
    std::vector<uint8_t> qx7 = erased_image(QX7_FLASH_SIZE);
    put_record(qx7, QX7_UCFG_OFFSET, full_record());
    put_record(qx7, 0x40000, full_net_config());
    std::vector<uint8_t> qx3 = erased_image(QX3_FLASH_SIZE);
    put_record(qx3, QX3_UCFG_OFFSET, full_record());
    add_demo_cards(sim, qx7, qx3);
    sim.start();

    const classic_run runs[] = {
        {{"--help"}, 0, usage_text()},
        {{"-q", "-l"}, 0, DEMO_TABLE},
        {{"-q", "-d", "eth1", "--dump0", "--dumpcfg", "--si-show"},
         0,
         "eth1 port0\n" + full_dump(4) + full_net_config_text + "si_valid:0x000000008000ffff\n" +
             "lane  : main  pre  post boost\n" + rows(full_si_rows, 4)},
        {{"-q", "-d", "eth5", "--wol-show", "--mac-show", "--pName-show"},
         0,
         "eth5 port0\nwol  : enable  mode\n" + rows(full_wol_rows, 1) +
             "pName: Ostrel QX7 4x10G\n" + rows(full_mac_rows, 1)},
        {{"-q", "-d", "eth5", "--fw-version"}, 0, "eth5 port0\n FW\t: 1.1.0.3\n PXE\t: 1.0.5\n Flashed\t: FW 1.1.0.3, PXE 1.0.5\n"},
        {{"-q", "-d", "eth1", "--sn", "NEW-SERIAL", "--sn-show"},
         0,
         "eth1 port0\nsn: QX7-SN-000123\nwriting flash.... Done\n"},
        {{"-q", "-d", "eth9"}, 255, "no ethernet devices for eth9\n"},
        {{"-q", "--sn"}, 255, "arg:--sn need value\n"},
        {{"-q", "-f", "fw.bin"}, 255, "please select device by -i or -d\n\n" + usage_text()},
    };
    for (const classic_run& run : runs) {
        std::string name;
        for (const std::string& a : run.args)
            name += a + " ";
        SCOPED_TRACE(name);
        const run_result r = sim.run_tool(run.args);
        EXPECT_EQ(r.status, run.status);
        EXPECT_TRUE(same_text(run.out, r.out));
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
