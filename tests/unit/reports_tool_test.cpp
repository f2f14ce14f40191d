// The reports inside a whole run of the tool on a flash image: where they sit in the sequence,
// and what they show of values the same run changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/report_records.h"
#include "../support/text_diff.h"
#include "layout/cfg.h"
#include "discovery/discovery.h"
#include "layout/flash_layout.h"
#include "cli/qxupdate_tool.h"
#include "base/settings.h"
#include "cli/process_state.h"

namespace {

using namespace qxtest;

struct tool_run {
    std::string out;
    int status;
};

class ReportsInARun : public testing::Test {
  protected:
    void SetUp() override {
        reset_process_state();
        char dir[] = "/tmp/qx-reports-run-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        reset_process_state();
        for (const std::string& f : files_)
            std::remove(f.c_str());
        std::remove(dir_.c_str());
    }

    std::string write_file(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }

    // A full four-port image holding the fully set record.
    std::string full_image() {
        std::vector<uint8_t> image(FW_BIN_MAX_SZ, 0xff);
        std::memcpy(image.data() + CHIP_GROUP_OFFSET, &QX7_CHIP_GROUP, sizeof(QX7_CHIP_GROUP));
        const ucfg_mac_sn record = full_record();
        std::memcpy(image.data() + UCFG_MAC_SN_PARTION, &record, sizeof(record));
        return write_file("image.bin", image);
    }

    // Every run starts from the start-up state, as a new process would.
    tool_run run_tool(std::vector<std::string> args) {
        reset_process_state();
        args.insert(args.begin(), "qxupdate_tool");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        const int status = qxupdate_main(static_cast<int>(args.size()), argv.data());
        return {testing::internal::GetCapturedStdout(), status};
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// The report reads the flash, not the record the run is changing: the save that follows goes
// into the image, and a second run shows the new serial number.
TEST_F(ReportsInARun, SerialNumberShownIsTheOneStoredBeforeTheRun) {
    const std::string out = dir_ + "/out.bin";
    files_.push_back(out);
    const tool_run r = run_tool({"-q", "--eeprom", full_image(), "--eeprom-out", out, "--sn",
                                 "NEW-SERIAL", "--sn-show", "--pn-show"});
    EXPECT_TRUE(same_text("fake port0\n"
                          "sn: QX7-SN-000123\n"
                          "pn: PN-4X10G-R2\n"
                          "eeprom out: " + out + " 827392 bytes\n",
                          r.out));
    EXPECT_EQ(r.status, 0);
    const tool_run next = run_tool({"-q", "--eeprom", out, "--sn-show"});
    EXPECT_TRUE(same_text("fake port0\nsn: NEW-SERIAL\n", next.out));
}

// Each report reads for itself, in the fixed order, whatever the order on the command line.
TEST_F(ReportsInARun, ReportsRunInTheirFixedOrder) {
    const tool_run r = run_tool({"-q", "--eeprom", full_image(), "--force-state-show", "--mac-show",
                                 "--pName-show", "--si-show", "--pack_id-show"});
    EXPECT_TRUE(same_text("fake port0\n" + std::string("si_valid:0x000000008000ffff\n") +
                              "lane  : main  pre  post boost\n" + rows(full_si_rows, 4) +
                              "pName: Ostrel QX7 4x10G\n" + rows(full_mac_rows, 4) +
                              "pack_id  : group  pin\n" + full_pack_rows +
                              "force state: enable \n" + rows(full_force_rows, 4),
                          r.out));
    EXPECT_EQ(r.status, 0);
}

// A report that cannot reach standard output fails the run, in-process too; the stream's error
// is this run's alone, so the next run in the same process succeeds.
TEST_F(ReportsInARun, RunWhoseOutputIsLostFailsAndTheNextStartsClean) {
    const std::string image = full_image();
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(saved_stdout, 0);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, STDOUT_FILENO), 0);
    close(full);

    reset_process_state();
    std::vector<std::string> args = {"qxupdate_tool", "-q", "--eeprom", image, "--mac-show"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = qxupdate_main(static_cast<int>(args.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);

    EXPECT_EQ(status, 255);
    EXPECT_EQ(err, "qxupdate_tool: standard output could not be written: No space left on device\n");
    const tool_run next = run_tool({"-q", "--eeprom", image, "--mac-show"});
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(same_text("fake port0\n" + rows(full_mac_rows, 4), next.out));
}

// At trace level 3 the user configuration copied into a firmware image is dumped, its first
// 128 bytes: the MAC table, the serial number, the magic, the SerDes flags and entries.
TEST_F(ReportsInARun, FirmwareWriteDumpsTheCopiedConfigurationAtTraceLevel3) {
    const std::string image = full_image();
    const std::string firmware =
        write_file("fw.bin", std::vector<uint8_t>(UCFG_MAC_SN_PARTION + sizeof(ucfg_mac_sn), 0));
    const std::string out = dir_ + "/out.bin";
    files_.push_back(out);
    const tool_run r =
        run_tool({"-q", "--vvv", "--eeprom", image, "--eeprom-out", out, "-f", firmware,
                  "--no-image-check"});
    EXPECT_TRUE(same_text("fake port0\n"
                          "xx: #480==\n"
                          "\n"
                          "  0: 00 1b 21 a0 b0 10 ee ee  00 1b 21 a0 b0 11 ee ee  \n"
                          " 16: 00 1b 21 a0 b0 12 ee ee  00 1b 21 a0 b0 13 ee ee  \n"
                          " 32: 00 1b 21 a0 b0 14 ee ee  00 1b 21 a0 b0 15 ee ee  \n"
                          " 48: 00 1b 21 a0 b0 16 ee ee  00 1b 21 a0 b0 17 ee ee  \n"
                          " 64: 51 58 37 2d 53 4e 2d 30  30 30 31 32 33 00 00 00  \n"
                          " 80: 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  \n"
                          " 96: 21 43 65 87 ff ff 00 80  3c 05 0c 00 3d 06 0d 01  \n"
                          "112: 3e 07 0e 02 3f 08 0f 03  40 09 10 04 41 0a 11 05  \n"
                          "eeprom out: " + out + " 827392 bytes\n",
                          r.out));
    EXPECT_EQ(r.status, 0);

    const tool_run quiet =
        run_tool({"-q", "--vv", "--eeprom", image, "--eeprom-out", out, "-f", firmware,
                  "--no-image-check"});
    EXPECT_TRUE(same_text("fake port0\neeprom out: " + out + " 827392 bytes\n", quiet.out));
}

} // namespace
