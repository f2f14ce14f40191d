// --if-changed against the simulator: a run repeated on a card that already holds its result sends
// no write request and says so, on standard error and in the JSON account; a run that changes
// something writes exactly as without the option; bytes the driver cannot return are written
// all the same; and without the option every write goes out as before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "ops_bed.h"

namespace {

using namespace qxtest;
using nlohmann::json;

// Each test shares one simulator whose cards hold the demo flash; a test that needs a clean card
// uses a port that no earlier step in that test has written.
class IfChanged : public ops_images_bed {
  protected:
    // The extra image files are made before start(), and only when the bed has not skipped the
    // test.
    void SetUp() override {
        ops_images_bed::SetUp();
        if (IsSkipped())
            return;
        // Reaches through the user configuration record: the card's record is copied into it.
        file("fw_record.bin", firmware_image(false, 0x411e0, 4));
        file("fw_qx3.bin", firmware_image(true, 0, 3));
        // An option ROM of the same size as pxe.bin; a_run_that_changes_something_writes_only_that
        // relies on it differing in content, so that it counts as a change.
        file("pxe2.bin", option_rom_bytes(0x10000, 0x78));
        start();
    }

    // Runs the arguments and gives the write requests the simulator saw for them.
    std::vector<logged_write> writes_of(const std::vector<std::string>& args,
                                        run_result* result = nullptr) {
        // Reading the log here first discards whatever earlier runs logged, so the second read
        // returns only this run's write requests.
        new_log_lines();
        const run_result r = tool(args);
        // EXPECT rather than ASSERT: a failing status is reported, but the writes and the result
        // are still returned for the caller's own checks.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (result != nullptr)
            *result = r;
        return writes_in_log(new_log_lines());
    }

    // Takes the arguments by value, so a shared case list is never changed when a flag is added
    // for one run.
    static std::vector<std::string> with(std::vector<std::string> args, const std::string& extra) {
        args.push_back(extra);
        return args;
    }
};

TEST_F(IfChanged, a_repeated_run_sends_no_write_and_says_what_it_left_out) {
    // first_writes is what the first run logs on a card still holding the demo flash; said lists
    // the standard error lines the repeated run must print.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<logged_write> first_writes;
        std::vector<std::string> said;
    } cases[] = {
        {"firmware and serial",
         {"-d", "eth1", "-f", path("fw.bin"), "--sn", "SN-NEW"},
         {{"eth1", 1, 0x41000}, {"eth1", 3, 480}},
         {"PART_FW unchanged, not written", "PART_MAC_ADDR unchanged, not written"}},
        {"firmware carrying the card's record",
         {"-d", "eth2", "-f", path("fw_record.bin")},
         {{"eth2", 1, 0x411e0}},
         {"PART_FW unchanged, not written"}},
        {"pxe and settings",
         {"-d", "eth3", "--pxe", path("pxe.bin"), "--lldp_tx", "30 30 30 30", "--wol_en",
          "1 0 1 0"},
         {{"eth3", 5, 0x10000}, {"eth3", 3, 480}},
         {"IPXE unchanged, not written", "PART_MAC_ADDR unchanged, not written"}},
        {"qx3 firmware",
         {"-d", "eth5", "-f", path("fw_qx3.bin"), "--pn", "PN-QX3-B"},
         {{"eth5", 1, 0x1e000}, {"eth5", 3, 480}},
         {"PART_FW unchanged, not written", "PART_MAC_ADDR unchanged, not written"}},
    };
    // Every case uses a different port, so the writes of one case never make a later case's first
    // run look unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run finds differences, so --if-changed still writes each named area.
        EXPECT_EQ(writes_of(with(c.args, "--if-changed")), c.first_writes);
        run_result again;
        // The identical second run finds the flash already holding its result and sends nothing.
        EXPECT_EQ(writes_of(with(c.args, "--if-changed"), &again), std::vector<logged_write>{});
        for (const std::string& line : c.said)
            EXPECT_NE(again.err.find(line + "\n"), std::string::npos) << again.err;
        // A skipped write also prints no flash progress line on standard output.
        EXPECT_EQ(again.out.find("writing flash"), std::string::npos) << again.out;
    }
}

// The second run keeps fw.bin but changes the PXE file and the serial, so only those two writes
// must go out.
TEST_F(IfChanged, a_run_that_changes_something_writes_only_that) {
    writes_of({"-d", "eth1", "-f", path("fw.bin"), "--pxe", path("pxe.bin"), "--sn", "SN-A"});
    run_result r;
    EXPECT_EQ(writes_of({"-d", "eth1", "-f", path("fw.bin"), "--pxe", path("pxe2.bin"), "--sn",
                         "SN-B", "--if-changed"},
                        &r),
              (std::vector<logged_write>{{"eth1", 5, 0x10000}, {"eth1", 3, 480}}));
    EXPECT_NE(r.err.find("PART_FW unchanged, not written"), std::string::npos) << r.err;
    // The changed PXE area must not be reported as unchanged.
    EXPECT_EQ(r.err.find("IPXE unchanged"), std::string::npos) << r.err;
    // The flash now holds what the changed run wrote.
    const run_result shown = tool({"-d", "eth1", "--sn-show"});
    EXPECT_NE(shown.out.find("SN-B"), std::string::npos) << shown.out;
}

// fw_full.bin reaches into flash that the driver cannot return; its end 0xc9fff is 0xCA000 - 1,
// the size of the whole write.
TEST_F(IfChanged, bytes_the_driver_cannot_return_are_written_all_the_same) {
    const std::vector<std::string> args = {"-d", "eth1", "-f", path("fw_full.bin"), "--if-changed",
                                           "--write-card-areas"};
    // After this run the flash already holds the file, so any write in the next run comes from the
    // range that cannot be compared.
    writes_of(args);
    run_result r;
    EXPECT_EQ(writes_of(args, &r), (std::vector<logged_write>{{"eth1", 1, 0xCA000}}));
    EXPECT_NE(r.err.find("PART_FW: flash bytes 0x411e0-0xc9fff cannot be read back to compare, "
                         "written\n"),
              std::string::npos)
        << r.err;

    // The account gives the same line as a warning of the port, and the write's range.
    writes_of(with(args, "--json"), &r);
    const json port = json::parse(r.out)["ports"][0];
    EXPECT_EQ(port["warnings"], (json{"PART_FW: flash bytes 0x411e0-0xc9fff cannot be read back "
                                      "to compare, written"}));
    // With part of the range not compared, no byte count is given; only the uncompared range is
    // named.
    EXPECT_EQ(port["actions"][0]["compared"],
              (json{{"bytes_differing", nullptr}, {"not_compared", "0x411e0-0xc9fff"}}));
    EXPECT_EQ(port["actions"][0]["user_config_kept"], true);
}

TEST_F(IfChanged, without_the_option_every_write_goes_out_again) {
    const std::vector<std::string> args = {"-d", "eth1", "-f", path("fw.bin"), "--sn", "SN-A"};
    const std::vector<logged_write> both = {{"eth1", 1, 0x41000}, {"eth1", 3, 480}};
    writes_of(args);
    run_result r;
    EXPECT_EQ(writes_of(args, &r), both);
    // Without --if-changed nothing is compared, so no line reports an area as unchanged.
    EXPECT_EQ(r.err.find("unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(writes_of(with(args, "--json"), &r), both);
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["changed"], true);
    for (const json& action : doc["ports"][0]["actions"]) {
        // Every planned action is carried out, and no skip reason is attached.
        EXPECT_EQ(action["carried_out"], true) << action;
        EXPECT_FALSE(action.contains("reason")) << action;
    }
}

TEST_F(IfChanged, the_json_account_says_which_writes_were_left_out_and_whether_flash_changed) {
    const std::vector<std::string> args = {"-d",   "eth1", "-f",           path("fw.bin"),
                                           "--sn", "SN-A", "--if-changed", "--json"};
    run_result r;
    writes_of(args, &r);
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["changed"], true);
    EXPECT_EQ(doc["ports"][0]["record_saved"], true);
    // A file of the default size ends where the user configuration begins: nothing to keep.
    EXPECT_EQ(doc["ports"][0]["actions"][0]["user_config_kept"], nullptr);
    // On the demo card the firmware file differs, so at least one byte is counted.
    EXPECT_GT(doc["ports"][0]["actions"][0]["compared"]["bytes_differing"], 0);

    EXPECT_EQ(writes_of(args, &r), std::vector<logged_write>{});
    doc = json::parse(r.out);
    EXPECT_EQ(doc["changed"], false);
    EXPECT_EQ(doc["ports"][0]["record_saved"], false);
    const json& actions = doc["ports"][0]["actions"];
    // The serial change shows up as a save_user_config action after the PART_FW action.
    ASSERT_EQ(actions.size(), 2u) << actions;
    EXPECT_EQ(actions[0]["partition"], "PART_FW");
    EXPECT_EQ(actions[1]["action"], "save_user_config");
    for (const json& action : actions) {
        EXPECT_EQ(action["carried_out"], false) << action;
        EXPECT_EQ(action["reason"], "unchanged") << action;
        // A skipped action was compared in full: zero bytes differ and no range is left out.
        EXPECT_EQ(action["compared"], (json{{"bytes_differing", 0}, {"not_compared", nullptr}}));
    }
}

// The first run already puts fw.bin on the card, so only the new serial would change the flash.
TEST_F(IfChanged, a_dry_run_plans_only_the_writes_that_would_change_the_flash) {
    writes_of({"-d", "eth1", "-f", path("fw.bin")});
    run_result r;
    EXPECT_EQ(writes_of({"-d", "eth1", "-f", path("fw.bin"), "--sn", "SN-DRY", "--dry-run",
                         "--if-changed", "--json"},
                        &r),
              std::vector<logged_write>{});
    const json doc = json::parse(r.out);
    // A dry run writes nothing, so the account reports no change even though one write is planned.
    EXPECT_EQ(doc["changed"], false);
    const json& actions = doc["ports"][0]["actions"];
    ASSERT_EQ(actions.size(), 2u) << actions;
    EXPECT_EQ(actions[0]["reason"], "unchanged");
    // The serial write is skipped only because of --dry-run, not because it matches.
    EXPECT_EQ(actions[1]["reason"], "dry run");
    EXPECT_EQ(r.err.find("would write PART_FW"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("would write PART_MAC_ADDR"), std::string::npos) << r.err;
}

TEST_F(IfChanged, a_run_left_with_nothing_to_write_takes_no_backup) {
    const std::string dir = path("backups");
    const std::vector<std::string> args = {"-d",       "eth1", "-f",           path("fw.bin"),
                                           "--backup", dir,    "--if-changed", "--json"};
    run_result r;
    writes_of(args, &r);
    json doc = json::parse(r.out);
    // The first run writes, so a backup is taken and its directory is named in the account.
    ASSERT_TRUE(doc["ports"][0].contains("backup")) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(doc["ports"][0]["backup"].get<std::string>()));

    writes_of(args, &r);
    doc = json::parse(r.out);
    // The second run has nothing to write, so the backup is null rather than absent.
    EXPECT_TRUE(doc["ports"][0]["backup"].is_null()) << r.out;
    // Counting the entries checks that no second backup was made next to the first.
    size_t saved = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++saved;
    EXPECT_EQ(saved, 1u);
}

} // namespace
