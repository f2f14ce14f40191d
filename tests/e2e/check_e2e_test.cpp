// --check through the real tool on the demo cards: status 0 when the card holds what the
// command line asks, 2 with every differing record field and partition when not, and never a
// write request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"
#include "ucfg_sim.h"

namespace {

using namespace qxtest;
using nlohmann::json;

class Check : public demo_cards {};

// The station's verify step: before the update the check lists what differs, after it the same
// check finds the card holding everything.
TEST_F(Check, DiffersBeforeTheUpdateAndHoldsAfterIt) {
    start_cards(start::factory);
    // The firmware card 0 starts with, and another one.
    const std::string same_fw =
        write_file_bytes(sim_->dir() + "/same.bin", firmware_image(false, 0, 7));
    const std::string new_fw =
        write_file_bytes(sim_->dir() + "/new.bin", firmware_image(false, 0, 9));

    const run_result holds =
        run({"-d", "eth1", "--check", "-f", same_fw, "--pn", "PN-7788-A", "--sn-show"});
    EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
    EXPECT_NE(holds.out.find("check: eth1 holds what is asked\n"), std::string::npos) << holds.out;

    const std::vector<std::string> update = {"-d", "eth1", "-f", new_fw, "--sn", "SN-NEW-1",
                                             "--pName", "QX7 renamed"};
    std::vector<std::string> check = update;
    check.insert(check.end(), {"--check", "--json"});
    const run_result differs = run(check);
    EXPECT_EQ(differs.status, 2) << differs.err;
    const json doc = json::parse(differs.out);
    EXPECT_EQ(doc["status"], 2);
    EXPECT_TRUE(doc["failure"].is_null());
    EXPECT_EQ(doc["changed"], false);
    const json& found = doc["ports"][0]["check"];
    EXPECT_EQ(found["holds"], false);
    EXPECT_EQ(found["record"],
              json::parse(R"([{"field": "sn", "card": "\"QX7-SN-000123\"", "asked": "\"SN-NEW-1\""},
                              {"field": "pName", "card": "\"Ostrel QX7 4x10G\"", "asked": "\"QX7 renamed\""}])"))
        << found.dump(1);
    EXPECT_EQ(found["partitions"],
              json::parse(R"([{"id": 1, "name": "PART_FW", "unreadable": false},
                              {"id": 3, "name": "PART_MAC_ADDR", "unreadable": false}])"));
    EXPECT_FALSE(has_write(sim_->log_lines())) << joined(sim_->log_lines());
    EXPECT_TRUE(flash_unchanged(0));

    ASSERT_EQ(run(update).status, 0);
    check.pop_back();
    const run_result after = run(check);
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("check: eth1 holds what is asked\n"), std::string::npos) << after.out;
}

// With -a a card that differs gives 2 even when the card after it holds what is asked.
TEST_F(Check, OneDifferingCardOfManyGivesTwo) {
    start_cards(start::factory);
    const run_result r = run({"-a", "--check", "--json", "--pn", "PN-7788-A"});
    EXPECT_EQ(r.status, 2) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["ports"][0]["check"]["holds"], true);
    EXPECT_EQ(doc["ports"][1]["check"]["record"][0]["field"], "pn");
    EXPECT_FALSE(has_write(sim_->log_lines()));
}

// An image file is checked like the card whose flash it is, without --eeprom-out.
TEST_F(Check, AnImageFileIsCheckedLikeACard) {
    start_cards(start::factory);
    const std::string image = write_file_bytes(sim_->dir() + "/card.bin", start_flash(start::factory, 0));
    EXPECT_EQ(run({"--eeprom", image, "--check", "--sn", "QX7-SN-000123"}).status, 0);
    const run_result r = run({"--eeprom", image, "--check", "--sn", "QX7-SN-000999"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("check:   sn: card \"QX7-SN-000123\", asked \"QX7-SN-000999\"\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> flash = start_flash(start::factory, 0);
    EXPECT_TRUE(read_whole_file(image) == std::string(flash.begin(), flash.end()));
}

TEST_F(Check, OptionsThatWriteFilesAreRefused) {
    start_cards(start::factory);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--backup", "bk"}, "--backup"},
        {{"--dp", "3", "-o", "x.bin"}, "--dp"},
        {{"--genbin"}, "--genbin"},
        {{"--dump-image", "x.img"}, "--dump-image"},
    };
    for (const auto& [more, option] : cases) {
        std::vector<std::string> args = {"-d", "eth1", "--check"};
        args.insert(args.end(), more.begin(), more.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 255) << option;
        EXPECT_EQ(r.out, "--check writes nothing and does not go with " + option + "\n");
    }
    EXPECT_EQ(sim_->log_lines(), std::vector<std::string>{});
}

} // namespace
