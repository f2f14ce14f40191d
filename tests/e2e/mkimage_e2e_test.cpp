// qx-mkimage makes the demo's firmware files: what it stamps must be what the tool accepts,
// and its own check must agree with the tool's on valid, damaged and trailer-less files.

#include "tool_runner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "layout/cfg.h"
#include "file_bytes.h"
#include "layout/flash_layout.h"
#include "image/images.h"

namespace {

#ifdef QX_MKIMAGE_PATH

qxtest::process_result mkimage(std::vector<std::string> args) {
    qxtest::run_request request;
    request.argv = {QX_MKIMAGE_PATH};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    return qxtest::run_tool(request);
}

struct firmware_case {
    const char* label;
    std::vector<std::string> args;
    size_t length;
    uint32_t chip_word;
    uint32_t cfg_off;
    int tool_crc;     // check_crc: 0 right, -1 wrong, 1 no trailer
    int check_status; // qx-mkimage check: 0 valid, 1 wrong, 3 no trailer
};

std::ostream& operator<<(std::ostream& os, const firmware_case& c) {
    return os << c.label;
}

class MkimageFirmware : public testing::TestWithParam<firmware_case> {
  protected:
    std::string file = testing::TempDir() + "mkimage_fw_" + std::to_string(getpid()) + ".bin";
    void TearDown() override { std::remove(file.c_str()); }
};

TEST_P(MkimageFirmware, ToolAndCheckAgreeOnTheTrailer) {
    const firmware_case& c = GetParam();
    std::vector<std::string> args = {"firmware"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", file});
    const qxtest::process_result made = mkimage(args);
    ASSERT_EQ(made.exit_status, 0) << made.describe();

    std::vector<uint8_t> image = qxtest::read_file_bytes(file);
    ASSERT_EQ(image.size(), c.length);
    uint32_t word;
    std::memcpy(&word, image.data() + CHIP_GROUP_OFFSET, sizeof word);
    EXPECT_EQ(word, c.chip_word);

    // The configuration record's checksum holds: its words XOR to zero, csum included.
    net_config cfg;
    std::memcpy(&cfg, image.data() + c.cfg_off, sizeof cfg);
    EXPECT_EQ(cfg.magic, NET_CFG_MAGIC);
    EXPECT_EQ(crxsum(image.data() + c.cfg_off, cfg.len), 0u);

    EXPECT_EQ(check_crc(image.data(), static_cast<int>(image.size())), c.tool_crc);
    const qxtest::process_result checked = mkimage({"check", file});
    EXPECT_EQ(checked.exit_status, c.check_status) << checked.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MkimageFirmware,
    testing::Values(
        firmware_case{"Qx7", {"--chip", "qx7"}, 0x41000, 0x88488308, CFG_PARTION, 0, 0},
        firmware_case{"Qx3", {"--chip", "qx3"}, 0x1e000, 0x88488208, QX3_CFG_PARTION, 0, 0},
        firmware_case{
            "Damaged", {"--flip-byte", "0x1000"}, 0x41000, 0x88488308, CFG_PARTION, -1, 1},
        firmware_case{"NoTrailer", {"--chip", "none", "--no-crc"}, 0x41000, 0, CFG_PARTION, 1, 3},
        firmware_case{"ThroughUserConfig", {"--length", "0x42000"}, 0x42000, 0x88488308,
                      CFG_PARTION, 0, 0}),
    [](const testing::TestParamInfo<firmware_case>& info) { return info.param.label; });

// The check of a flash image covers only the length given: the firmware part of a longer image.
TEST(MkimageCheck, CoversTheGivenLengthOnly) {
    const std::string file = testing::TempDir() + "mkimage_flash_" + std::to_string(getpid());
    ASSERT_EQ(mkimage({"firmware", "--chip", "qx3", "-o", file}).exit_status, 0);
    {
        std::ofstream grow(file, std::ios::binary | std::ios::app);
        grow << std::string(0x1000, '\xff');
    }
    EXPECT_EQ(mkimage({"check", file, "--length", "0x1e000"}).exit_status, 0);
    EXPECT_EQ(mkimage({"check", file}).exit_status, 1);
    EXPECT_EQ(mkimage({"check", file, "--length", "0x30000"}).exit_status, 2);
    std::remove(file.c_str());
}

// Help asked for is an answer, not a failure: the usage on standard output and status 0. A
// command line it cannot read still gets the usage on standard error and status 2.
TEST(MkimageUsage, HelpEndsZeroAndABadCommandLineTwo) {
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"-h"}, {"firmware", "--help"}}) {
        const qxtest::process_result r = mkimage(help);
        EXPECT_EQ(r.exit_status, 0) << help[0] << r.describe();
        EXPECT_EQ(r.out.rfind("usage:\n  qx-mkimage firmware", 0), 0u) << r.describe();
        EXPECT_EQ(r.err, "");
    }
    const qxtest::process_result bad = mkimage({"firmware", "--bogus"});
    EXPECT_EQ(bad.exit_status, 2) << bad.describe();
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("qx-mkimage: unexpected argument --bogus\nusage:\n", 0), 0u)
        << bad.describe();
}

#endif

} // namespace
