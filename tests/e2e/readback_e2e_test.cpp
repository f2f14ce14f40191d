// The read-back that every image write gets by default, and the damaged user configuration
// record that a run keeps rather than saves over, against the simulator: a card that ignores
// writes, one that flips a bit of what it is given, and a record whose magic lost a bit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault_bed.h"
#include "ops_bed.h"

namespace {

using namespace qxtest;
using nlohmann::json;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<uint8_t> record_bytes_of(const ucfg_mac_sn& rec) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return {p, p + sizeof rec};
}

class Readback : public ops_images_bed {
  protected:
    std::vector<uint8_t> record_on_card() const {
        return slice_of(sim_->flash(0), QX7_UCFG_OFFSET, sizeof(ucfg_mac_sn));
    }
};

// A card that takes every write request and keeps nothing: each image write, and the erase of
// the record, fails its read-back at once; with the backup's copy to compare with, the run says
// the card still holds what it held and names the command that writes it back. --no-verify
// leaves the read-back out, as the runs before it did.
TEST_F(Readback, a_card_that_ignores_writes_fails_the_run) {
    start();
    sim_->control("eth1 ignore_writes on\n");
    const std::vector<uint8_t> before = sim_->flash(0);
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string holds;
        std::string restore; // the option of the restore command
    } const cases[] = {
        {"firmware",
         {"-d", "eth1", "-f", path("fw.bin"), "--sn", "LATER"},
         "eth1: the firmware area still holds the old image: the card did not take the write",
         "-f "},
        {"pxe",
         {"-d", "eth1", "--pxe", path("pxe.bin")},
         "eth1: the PXE area still holds the old image: the card did not take the write",
         "--pxe "},
        {"erase",
         {"-d", "eth1", "--reset-cfg"},
         "eth1: the user configuration record still holds the old record: the card did not "
         "take the erase",
         "--restore-cfg "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = path(std::string("saved-") + c.name);
        std::filesystem::create_directory(saved);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--backup", saved});
        new_log_lines();
        const run_result r = tool(args);
        EXPECT_EQ(r.status, 255) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[lines.size() - 3], c.holds);
        EXPECT_EQ(lines[lines.size() - 2].rfind("to put back what the card held: qxupdate_tool "
                                                "--slot 0000:01:00.0 " +
                                                    c.restore + saved,
                                                0),
                  0u)
            << r.out;
        EXPECT_TRUE(has(lines.back(), "failed: first difference at offset")) << r.out;
        // The run stopped at the failed write: no record save followed.
        EXPECT_EQ(writes_in_log(new_log_lines()).size(), 1u);
    }
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));

    new_log_lines();
    const run_result skipped = tool({"-d", "eth1", "-f", path("fw.bin"), "--no-verify"});
    EXPECT_EQ(skipped.status, 0) << skipped.out;
    EXPECT_EQ(skipped.out, "eth1 port0\nwriting flash.... Done\n");
    EXPECT_EQ(request_tokens(new_log_lines()), "R3 W1~");
}

// The load that follows the erase of --reset-cfg reads it back: a record that is not every byte
// 0xff fails the run as the other read-backs do, and counts in the erase's JSON action. A dry
// run sends no erase and --no-verify leaves the comparison out; --verify says what was compared.
TEST_F(Readback, the_erase_of_the_record_is_read_back) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    sim_->control("eth1 ignore_writes on\n");
    const run_result r = tool({"-d", "eth1", "--reset-cfg", "--sn", "NOT-SAVED"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(has(r.out, "eth1: the user configuration record is not erased; no copy of the "
                           "old one was kept to compare with (--backup keeps one)\n"
                           "run the same command again; a card that fails the read-back again "
                           "does not keep what it is sent\n"
                           "verify PART_MAC_ADDR failed: first difference at offset 0x0 (written "
                           "0xff, read 0x00)\n"))
        << r.out;
    EXPECT_EQ(writes_in_log(new_log_lines()).size(), 1u);

    const run_result j = tool({"-d", "eth1", "--reset-cfg", "--json"});
    EXPECT_EQ(j.status, 255);
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["failure"]["code"], "readback_mismatch");
    const json& erase = doc["ports"][0]["actions"].back();
    EXPECT_EQ(erase["action"], "erase_user_config");
    EXPECT_EQ(erase["verify"]["result"], "different");
    EXPECT_EQ(erase["verify"]["first_difference"],
              (json{{"offset", 0}, {"written", 0xff}, {"read", 0}}));

    for (const char* way : {"--no-verify", "--dry-run"}) {
        SCOPED_TRACE(way);
        const run_result left_out = tool({"-d", "eth1", "--reset-cfg", way});
        EXPECT_EQ(left_out.status, 0) << left_out.out;
        EXPECT_FALSE(has(left_out.out, "verify")) << left_out.out;
    }
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));

    // A card that erases all but one bit, with the backup's copy to compare with.
    sim_->control("eth1 ignore_writes off\neth1 flip_bit 513\n");
    std::filesystem::create_directory(path("saved"));
    const run_result flipped = tool({"-d", "eth1", "--reset-cfg", "--backup", path("saved")});
    EXPECT_EQ(flipped.status, 255) << flipped.out;
    const std::vector<std::string> lines = lines_of(flipped.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3],
              "eth1: the user configuration record holds neither the old record nor an erased "
              "one");
    EXPECT_EQ(lines[lines.size() - 2].rfind("to put back what the card held: qxupdate_tool "
                                            "--slot 0000:01:00.0 --restore-cfg " +
                                                path("saved"),
                                            0),
              0u)
        << flipped.out;
    EXPECT_EQ(lines.back(), "verify PART_MAC_ADDR failed: first difference at offset 0x40 "
                            "(written 0xff, read 0xfd)");

    sim_->control("eth1 flip_bit off\n");
    const run_result said = tool({"-d", "eth1", "--reset-cfg", "--verify"});
    EXPECT_EQ(said.status, 0) << said.out;
    EXPECT_TRUE(has(said.out, "verify PART_MAC_ADDR: the 480 bytes of the erased user "
                              "configuration record read back 0xff\n"))
        << said.out;
    const run_result quiet = tool({"-d", "eth1", "--reset-cfg", "--json"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(json::parse(quiet.out)["ports"][0]["actions"][0]["verify"]["result"], "equal");
}

// With a backup the failure names the command that writes the saved image back, and that
// command, run once the card takes writes again, does bring the old image back.
TEST_F(Readback, a_failed_read_back_after_a_backup_names_its_restore_command) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    std::filesystem::create_directory(path("saved"));
    sim_->control("eth1 flip_bit 100\n");
    const run_result r = tool({"-d", "eth1", "-f", path("fw.bin"), "--backup", path("saved")});
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3],
              "eth1: the firmware area holds neither the old nor the new image");
    const std::string command = lines[lines.size() - 2];
    const std::string prefix = "to put back what the card held: qxupdate_tool --slot ";
    ASSERT_EQ(command.rfind(prefix, 0), 0u) << r.out;
    EXPECT_TRUE(has(command, "/PART_FW.bin --overwrite_all_usr_cfg")) << command;

    sim_->control("eth1 flip_bit off\n");
    std::vector<std::string> restore;
    std::istringstream words(command.substr(prefix.size() - std::string("--slot ").size()));
    for (std::string w; words >> w;)
        restore.push_back(w);
    const run_result back = tool(restore);
    EXPECT_EQ(back.status, 0) << back.out;
    // The CRC trailer of the saved copy may have been computed again (bytes 0x1f8-0x1ff).
    EXPECT_TRUE(same_bytes_as(slice_of(before, 0, 0x1f8), slice_of(sim_->flash(0), 0, 0x1f8)));
    EXPECT_TRUE(same_bytes_as(slice_of(before, 0x200, 0x41000 - 0x200),
                              slice_of(sim_->flash(0), 0x200, 0x41000 - 0x200)));
}

// The record a firmware image carries lies past what a PART_FW read returns: a bit flipped in
// it is found by reading the record back, named field by field, and counted in the JSON
// document; --no-verify lets it through.
TEST_F(Readback, a_bit_flipped_in_the_copied_record_is_found) {
    start();
    // Bit 0 of the serial number's first byte, 'S' (0x53) -> 'R'.
    const size_t flipped = QX7_UCFG_OFFSET + offsetof(ucfg_mac_sn, sn);
    sim_->control("eth1 flip_bit " + std::to_string(8 * flipped) + "\n");
    const run_result r = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(has(r.out, "eth1: the user configuration record holds neither the old nor the "
                           "new record\n"
                           "  sn: \"RN-0001\" (written \"SN-0001\")\n"
                           "set the fields above again with their options before the next "
                           "firmware write: it copies the record as the card now holds it\n"
                           "verify PART_MAC_ADDR failed: the user configuration record at image "
                           "offset 0x41000 differs first at offset 0x40 (written 0x53, read "
                           "0x52)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "verify PART_FW failed")) << r.out;

    const run_result j = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas", "--json"});
    EXPECT_EQ(j.status, 255);
    const json doc = json::parse(j.out);
    const json& action = doc["ports"][0]["actions"].back();
    EXPECT_EQ(action["verify"]["result"], "equal");
    EXPECT_EQ(action["verify_user_config"]["result"], "different");
    EXPECT_EQ(action["verify_user_config"]["first_difference"]["offset"], 0x40);

    const run_result skipped = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas", "--no-verify"});
    EXPECT_EQ(skipped.status, 0) << skipped.out;
}

// --verify prints what it compared, the copied record included; without it a good write
// prints nothing of the read-back, and the JSON document carries the comparison either way.
TEST_F(Readback, good_writes_print_nothing_unless_asked) {
    start();
    const run_result quiet = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "eth1 port0\nwriting flash.... Done\n");

    const run_result said = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas", "--verify"});
    EXPECT_EQ(said.status, 0);
    EXPECT_TRUE(has(said.out, "verify PART_MAC_ADDR: the 480 bytes of the user configuration "
                              "record at 0x41000 read back equal\n"))
        << said.out;

    const run_result j = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas", "--json"});
    EXPECT_EQ(j.status, 0);
    const json action = json::parse(j.out)["ports"][0]["actions"].back();
    EXPECT_EQ(action["verify"]["result"], "equal");
    EXPECT_EQ(action["verify_user_config"]["bytes_compared"], 480);

    const run_result both = tool({"-d", "eth1", "-f", path("fw.bin"), "--verify", "--no-verify"});
    EXPECT_EQ(both.status, 255);
    EXPECT_TRUE(has(both.out, "give one of them")) << both.out;
}

// A save that never reads back equal names what the card now holds field by field, and the
// JSON document counts the attempts.
TEST_F(Readback, a_record_save_that_keeps_differing_names_the_fields) {
    start();
    const size_t flipped = offsetof(ucfg_mac_sn, sn);
    sim_->control("eth1 flip_bit " + std::to_string(8 * flipped) + "\n");
    const run_result r = tool({"-d", "eth1", "--sn", "SN-NEW"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(has(r.out, "eth1: the user configuration record did not read back as written "
                           "after 3 attempts (first difference at offset 0x40)\n"
                           "eth1: the card now holds, in place of what this run asked for:\n"
                           "  sn: \"RN-NEW\" (asked \"SN-NEW\")\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "flash write faild!\n")) << r.out;
    EXPECT_EQ(writes_in_log(new_log_lines()).size(), 3u);

    const run_result j = tool({"-d", "eth1", "--sn", "SN-NEW", "--json"});
    const json action = json::parse(j.out)["ports"][0]["actions"].back();
    EXPECT_EQ(action["action"], "save_user_config");
    EXPECT_EQ(action["attempts"], 3);
    EXPECT_EQ(action["first_difference"], 0x40);
}

// A record whose magic lost one bit: the load shows defaults, so a save over it would wipe the
// serial number and every setting.
class DamagedRecord : public Readback {
  protected:
    static ucfg_mac_sn damaged() {
        ucfg_mac_sn rec = qx7_record();
        rec.macaddr[0][6] = 0x12; // bytes the tool carries along unchanged
        rec.lldp_txIntval[0] = 30;
        rec.magic ^= 1;
        return rec;
    }
    void start_damaged() {
        std::vector<uint8_t> flash = qx7_flash();
        put_record(flash, QX7_UCFG_OFFSET, damaged());
        start(flash);
    }
};

TEST_F(DamagedRecord, a_save_over_it_is_refused_before_any_write) {
    start_damaged();
    const std::vector<uint8_t> before = sim_->flash(0);
    struct {
        const char* name;
        std::vector<std::string> args;
    } const cases[] = {
        {"setting", {"-d", "eth1", "--lldp_tx", "1,1,1,1"}},
        {"setting_after_firmware", {"-d", "eth1", "-f", path("fw.bin"), "--sn", "X1"}},
        {"dry_run", {"-d", "eth1", "--sn", "X1", "--dry-run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_log_lines();
        const run_result r = tool(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(has(r.out, "eth1 (0000:01:00.0): user configuration record invalid (magic "
                               "0x87654320, not 0x87654321)"))
            << r.out;
        for (const char* way : {"--reset-cfg", "--restore-cfg FILE", "--repair-record"})
            EXPECT_TRUE(has(r.out, way)) << r.out;
        EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
    }
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));
}

TEST_F(DamagedRecord, the_three_ways_on_and_a_firmware_write_keep_to_what_was_chosen) {
    start_damaged();
    // A firmware write alone saves no record: the image carries the stored bytes as they are.
    const run_result fw = tool({"-d", "eth1", "-f", path("fw_full.bin"), "--write-card-areas"});
    EXPECT_EQ(fw.status, 0) << fw.out;
    EXPECT_TRUE(same_bytes_as(record_bytes_of(damaged()), record_on_card()));

    // --repair-record keeps every stored byte, stamps the magic, and the setting lands on top.
    const run_result repaired = tool({"-d", "eth1", "--repair-record", "--lldp_tx", "5,5,5,5"});
    EXPECT_EQ(repaired.status, 0) << repaired.out;
    ucfg_mac_sn want = damaged();
    want.magic = static_cast<int32_t>(0x87654321);
    std::memset(want.lldp_txIntval, 0xff, sizeof want.lldp_txIntval);
    for (int p = 0; p < 4; ++p)
        want.lldp_txIntval[p] = 5;
    EXPECT_TRUE(same_bytes_as(record_bytes_of(want), record_on_card()));
    const run_result sn = tool({"-d", "eth1", "--sn-show"});
    EXPECT_EQ(sn.out, "eth1 port0\nsn: SN-0001\n");

    // --reset-cfg discards it: the setting is saved into a default record.
    std::vector<uint8_t> flash = sim_->flash(0);
    const run_result reset = tool({"-d", "eth1", "--reset-cfg", "--lldp_tx", "5,5,5,5"});
    EXPECT_EQ(reset.status, 0) << reset.out;
    ucfg_mac_sn after;
    std::memcpy(&after, record_on_card().data(), sizeof after);
    EXPECT_EQ(static_cast<uint32_t>(after.magic), 0x87654321u);
    EXPECT_EQ(after.sn[0], 0);
    EXPECT_EQ(after.lldp_txIntval[0], 5);

    const run_result clash = tool({"-d", "eth1", "--reset-cfg", "--repair-record"});
    EXPECT_EQ(clash.status, 255);
    EXPECT_TRUE(has(clash.out, "give one of them")) << clash.out;
}

// Reports keep their classic standard output and add one line on standard error.
TEST_F(DamagedRecord, reports_name_the_record_state_on_standard_error) {
    start_damaged();
    const run_result r = tool({"-d", "eth1", "--sn-show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "eth1 port0\nsn: \n");
    EXPECT_EQ(r.err, "eth1: user configuration record invalid (magic 0x87654320): reports show "
                     "the default record; --dp 3 saves its bytes\n");

    const run_result reset = tool({"-d", "eth1", "--reset-cfg"});
    EXPECT_EQ(reset.status, 0);
    const run_result erased = tool({"-d", "eth1", "--sn-show", "--lldp-show"});
    EXPECT_EQ(erased.err, "eth1: user configuration record erased: reports show the default "
                          "record\n");
    const run_result valid = tool({"-d", "eth5", "--sn-show"});
    EXPECT_EQ(valid.err, "");
}

// An image file that ends before the end of its record area gives no read of the record, so the
// line names the image's length instead of a magic it does not hold, and suggests no --dp 3: that
// dump fails on it. A whole image with a damaged record is dumped as the line says.
TEST_F(DamagedRecord, a_short_image_file_suggests_no_dump_of_its_record) {
    start();
    std::vector<uint8_t> flash = qx7_flash();
    put_record(flash, QX7_UCFG_OFFSET, damaged());
    const struct {
        const char* name;
        size_t len;
        std::string err;
    } cases[] = {
        {"ends_before", QX7_UCFG_OFFSET,
         "fake: the image ends before its user configuration record (266240 bytes; the record "
         "takes 0x41000-0x411df): reports show the default record\n"},
        {"ends_inside", QX7_UCFG_OFFSET + 100,
         "fake: the image ends inside its user configuration record (266340 bytes; the record "
         "takes 0x41000-0x411df): reports show the default record\n"},
        {"whole", flash.size(),
         "fake: user configuration record invalid (magic 0x87654320): reports show the default "
         "record; --dp 3 saves its bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = path(std::string(c.name) + ".bin");
        write_contents(image, slice_of(flash, 0, c.len));
        const run_result r = tool({"--eeprom", image, "--sn-show"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, c.err);
        const std::string dumped = path(std::string(c.name) + ".rec");
        const run_result dump = tool({"--eeprom", image, "--dp", "3", "-o", dumped});
        EXPECT_EQ(dump.status == 0, has(c.err, "--dp 3")) << dump.out;
        if (dump.status == 0) {
            EXPECT_TRUE(same_bytes_as(record_bytes_of(damaged()), file_contents(dumped)));
        }
    }
}

} // namespace
