// The read-back of firmware and PXE writes against the simulator: a card that corrupts what it
// is given is caught at the first differing byte with the partition named; a good write passes
// (--verify says what it compared); what the driver cannot return is said to be uncompared, and
// a corruption there indeed goes unseen; --no-verify leaves the read-back out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ops_bed.h"

namespace {

using namespace qxtest;

std::string hex_byte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

class Verify : public ops_bed {
  protected:
    void SetUp() override {
        ops_bed::SetUp();
        if (IsSkipped())
            return;
        fw_ = firmware_image(false, 0, 9);
        fw_full_ = firmware_image(false, 0xCA000, 7);
        fw_qx3_ = firmware_image(true, 0, 3);
        pxe_ = option_rom_bytes(0x10000, 0x77);
        file("fw.bin", fw_);
        file("fw_full.bin", fw_full_);
        file("fw_qx3.bin", fw_qx3_);
        file("pxe.bin", pxe_);
    }

    std::vector<uint8_t> fw_, fw_full_, fw_qx3_, pxe_;
};

TEST_F(Verify, a_corrupted_write_ends_the_run_at_the_first_differing_byte) {
    start();
    struct {
        const char* name;
        unsigned flip_bit; // bit of the written data the card inverts
        std::vector<std::string> args;
        std::string message;
        std::vector<logged_write> writes; // the run stops after the corrupted one
        const char* area;
    } const cases[] = {
        {"firmware",
         100,
         {"-d", "eth1", "-f", path("fw.bin"), "--sn", "SN-LATER", "--verify"},
         "verify PART_FW failed: first difference at offset 0xc (written " + hex_byte(fw_[12]) +
             ", read " + hex_byte(static_cast<uint8_t>(fw_[12] ^ 0x10)) + ")",
         {{"eth1", 1, 0x41000}},
         "firmware area"},
        {"pxe",
         8 * 0x1234 + 7,
         {"-d", "eth1", "--pxe", path("pxe.bin"), "-f", path("fw.bin"), "--verify"},
         "verify IPXE failed: first difference at offset 0x1234 (written " +
             hex_byte(pxe_[0x1234]) + ", read " +
             hex_byte(static_cast<uint8_t>(pxe_[0x1234] ^ 0x80)) + ")",
         {{"eth1", 5, 0x10000}},
         "PXE area"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->control("eth1 flip_bit " + std::to_string(c.flip_bit) + "\n");
        new_log_lines();
        const run_result r = tool(c.args);
        EXPECT_EQ(r.status, 255) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 3u);
        // What the card now holds (no backup to tell the old image by), what to do next, and
        // the difference last.
        EXPECT_EQ(lines[lines.size() - 3],
                  std::string("eth1: the ") + c.area +
                      " does not hold the new image; no copy of the old one was kept to compare "
                      "with (--backup keeps one)");
        EXPECT_EQ(lines[lines.size() - 2], "run the same command again; a card that fails the "
                                           "read-back again does not keep what it is sent");
        EXPECT_EQ(lines.back(), c.message) << r.out;
        EXPECT_EQ(writes_in_log(new_log_lines()), c.writes);
    }
}

TEST_F(Verify, good_writes_pass_and_say_how_much_was_compared) {
    start();
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string printed;
    } const cases[] = {
        {"firmware_and_pxe",
         {"-d", "eth1", "--pxe", path("pxe.bin"), "-f", path("fw.bin"), "--verify"},
         "eth1 port0\n"
         "writing flash.... Done\n"
         "verify IPXE: 65536 bytes read back, equal to those written\n"
         "writing flash.... Done\n"
         "verify PART_FW: 266240 bytes read back, equal to those written\n"},
        {"whole_image",
         {"-d", "eth1", "-f", path("fw_full.bin"), "--verify", "--write-card-areas"},
         "eth1 port0\n"
         "writing flash.... Done\n"
         "verify PART_FW: 266240 bytes read back, equal to those written\n"
         "verify PART_FW: bytes 0x41000-0xc9fff were written but not compared: a read of "
         "PART_FW returns only its first 266240 bytes\n"
         "verify PART_MAC_ADDR: the 480 bytes of the user configuration record at 0x41000 read "
         "back equal\n"},
        {"qx3",
         {"-d", "eth5", "-f", path("fw_qx3.bin"), "--verify"},
         "eth5 port0\n"
         "writing flash.... Done\n"
         "verify PART_FW: 122880 bytes read back, equal to those written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = tool(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.printed);
    }
}

// The part of a whole image the driver does not return is not checked: a corruption there goes
// unseen by --verify, just as the run says.
TEST_F(Verify, what_cannot_be_read_back_is_not_checked) {
    start();
    const size_t corrupted = 0x50000;
    sim_->control("eth1 flip_bit " + std::to_string(8 * corrupted) + "\n");
    const run_result r =
        tool({"-d", "eth1", "-f", path("fw_full.bin"), "--verify", "--write-card-areas"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("bytes 0x41000-0xc9fff were written but not compared"), std::string::npos)
        << r.out;
    const std::vector<uint8_t> flash = sim_->flash(0);
    // The written image keeps the card's record at 0x41000; the corrupted byte lies past it.
    EXPECT_EQ(flash[corrupted], static_cast<uint8_t>(fw_full_[corrupted] ^ 0x01));
}

// The read-back is made without any option, printing nothing when the bytes match; --no-verify
// leaves it out and the corruption passes, as it did before the read-back was made by default.
TEST_F(Verify, on_by_default_and_left_out_with_no_verify) {
    start();
    const run_result good = tool({"-d", "eth1", "-f", path("fw.bin")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "eth1 port0\nwriting flash.... Done\n");
    const std::vector<std::string> read_back = new_log_lines();
    ASSERT_EQ(read_back.size(), 3u);
    EXPECT_NE(read_back[2].find("cmd=read part=1 "), std::string::npos) << read_back[2];

    sim_->control("eth1 flip_bit 100\n");
    const run_result caught = tool({"-d", "eth1", "-f", path("fw.bin")});
    EXPECT_EQ(caught.status, 255);
    EXPECT_EQ(new_log_lines().size(), 3u);

    const run_result r = tool({"-d", "eth1", "-f", path("fw.bin"), "--no-verify"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "eth1 port0\nwriting flash.... Done\n");
    const std::vector<std::string> log = new_log_lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("cmd=read part=3 "), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("cmd=write part=1 "), std::string::npos) << log[1];
}

} // namespace
