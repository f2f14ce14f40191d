// --restore-cfg against the simulator: a saved record goes back right after the load and is
// verified like the final save, the settings of the run apply on top of it, and files that are
// not a record are refused before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops_bed.h"

namespace {

using namespace qxtest;

class RestoreCfg : public ops_bed {
  protected:
    // A saved record of the QX7 card's own identity (serial and port 0's MAC), its other
    // fields changed since.
    static ucfg_mac_sn saved_record() {
        ucfg_mac_sn rec = make_ucfg(
            {{"00:a0:c9:00:00:10", "00:a0:c9:00:09:01"}, "SN-0001", "PN-SAVED", "Saved"});
        rec.wol_info[0] = {1, 1};
        return rec;
    }
    // Another card's record.
    static ucfg_mac_sn other_card_record() {
        return make_ucfg({{"00:a0:c9:00:07:00", "00:a0:c9:00:07:01"}, "SN-OTHER", "PN-9", "Other"});
    }
};

TEST_F(RestoreCfg, writes_the_record_back_and_later_settings_apply_on_top) {
    start();
    const std::string saved = file("saved.bin", raw_bytes(saved_record()));
    new_log_lines();
    const run_result r =
        tool({"-d", "eth1", "--restore-cfg", saved, "--pn", "PN-NEW", "--pn-show"});
    EXPECT_EQ(r.status, 0);
    // The report reads the flash: it shows the restored record, not yet the new part number.
    EXPECT_EQ(r.out, "eth1 port0\nwriting flash.... Done\n--restore-cfg " + saved +
                         ": record written and read back equal\npn: PN-SAVED\n"
                         "writing flash.... Done\n");
    ucfg_mac_sn expected = saved_record();
    std::memset(expected.pn, 0, sizeof expected.pn);
    std::memcpy(expected.pn, "PN-NEW", 6);
    EXPECT_TRUE(same_bytes_as(raw_bytes(expected), slice_of(sim_->flash(0), 0x41000, 480)));
    // Written and read back, then the final save.
    EXPECT_EQ(writes_in_log(new_log_lines()),
              (std::vector<logged_write>{{"eth1", 3, 480}, {"eth1", 3, 480}}));
}

TEST_F(RestoreCfg, a_record_that_does_not_read_back_ends_the_run) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    const std::string saved = file("saved.bin", raw_bytes(saved_record()));
    sim_->control("eth1 ignore_writes on\n");
    const run_result r = tool({"-d", "eth1", "--restore-cfg", saved});
    EXPECT_EQ(r.status, 255);
    // The card kept its own record: the fields it holds in place of the file's are named.
    EXPECT_EQ(r.out, "eth1 port0\nwriting flash.... Done\nwriting flash.... Done\n"
                     "writing flash.... Done\n"
                     "eth1: the user configuration record did not read back as written after 3 "
                     "attempts (first difference at offset 0xc)\n"
                     "eth1: the card now holds, in place of what this run asked for:\n"
                     "  macaddr[1]: 00:a0:c9:00:00:11 (asked 00:a0:c9:00:09:01)\n"
                     "  macaddr[2]: 00:a0:c9:00:00:12 (asked ff:ff:ff:ff:ff:ff)\n"
                     "  macaddr[3]: 00:a0:c9:00:00:13 (asked ff:ff:ff:ff:ff:ff)\n"
                     "  pn: \"PN-42\" (asked \"PN-SAVED\")\n"
                     "  pName: \"Quad port adapter\" (asked \"Saved\")\n"
                     "  wol_info[0].wol_mode: - (asked 1)\n"
                     "  wol_info[0].wol_en: - (asked 1)\n"
                     "run the same command again; a card that fails again does not keep what it "
                     "is sent\n"
                     "--restore-cfg " +
                         saved + ": the record did not read back equal from flash\n");
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));
}

TEST_F(RestoreCfg, files_that_are_not_a_record_are_refused_before_any_write) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    const std::vector<uint8_t> good = raw_bytes(saved_record());
    std::vector<uint8_t> no_magic = good;
    no_magic[96] ^= 0x01;
    const struct {
        const char* name;
        std::optional<std::vector<uint8_t>> bytes; // none: the file does not exist
        std::vector<std::string> more;
        std::string why;
        const char* special = nullptr; // "fifo" or "dir": made at the name instead of a file
    } cases[] = {
        {"missing",
         std::nullopt,
         {},
         "refused: the file cannot be read: No such file or directory"},
        // Neither is waited on nor read.
        {"fifo", std::nullopt, {}, "refused: the file cannot be read: not a regular file", "fifo"},
        {"directory", std::nullopt, {}, "refused: the file cannot be read: Is a directory", "dir"},
        {"empty",
         std::vector<uint8_t>{},
         {},
         "refused: the file is 0 bytes, a user configuration record is 480"},
        {"short",
         std::vector<uint8_t>(good.begin(), good.end() - 1),
         {},
         "refused: the file is 479 bytes, a user configuration record is 480"},
        {"long",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }(),
         {},
         "refused: the file is 481 bytes, a user configuration record is 480"},
        {"erased",
         std::vector<uint8_t>(480, 0xff),
         {},
         "refused: no user configuration record magic (0xffffffff, not 0x87654321)"},
        {"one_bit_off",
         no_magic,
         {},
         "refused: no user configuration record magic (0x87654320, not 0x87654321)"},
        // The refusal comes before the erase of --reset-cfg.
        {"before_reset",
         std::vector<uint8_t>(10, 0),
         {"--reset-cfg"},
         "refused: the file is 10 bytes, a user configuration record is 480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(std::string(c.name) + ".bin");
        if (c.bytes)
            write_contents(name, *c.bytes);
        if (c.special != nullptr && std::string(c.special) == "fifo") {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        if (c.special != nullptr && std::string(c.special) == "dir")
            std::filesystem::create_directory(name);
        std::vector<std::string> args = {"-d", "eth1", "--restore-cfg", name};
        args.insert(args.end(), c.more.begin(), c.more.end());
        new_log_lines();
        const run_result r = tool(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "eth1 port0\n--restore-cfg " + name + " " + c.why + "\n");
        EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
    }

    // One card's record is not written to every card.
    const std::string saved = file("saved.bin", raw_bytes(saved_record()));
    const run_result all = tool({"-a", "--restore-cfg", saved});
    EXPECT_EQ(all.status, 255);
    EXPECT_EQ(all.out, "get 2 device info\neth1 port0\n--restore-cfg writes one card's saved "
                       "record: select one port, not -a\n");
    EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));
}

// A record of another identity than the card's valid one is refused before anything is
// written, whatever else the run asks for; --replace-identity lets the card take it, and a card
// whose record is erased or invalid has no identity to keep.
TEST_F(RestoreCfg, a_card_keeps_its_identity_unless_told_to_take_the_files) {
    start();
    ucfg_mac_sn same_serial_other_mac = qx7_record();
    same_serial_other_mac.macaddr[0][5] = 0x77;
    ucfg_mac_sn no_magic = qx7_record();
    no_magic.magic = 0;
    const std::string other_words = "serial \"SN-OTHER\", port0 MAC 00:a0:c9:00:07:00";
    const std::string qx7_words = "serial \"SN-0001\", port0 MAC 00:a0:c9:00:00:10";
    const struct {
        const char* name;
        const char* ifname;
        size_t card;
        std::vector<uint8_t> on_card; // the card's record before the run
        ucfg_mac_sn file;
        std::vector<std::string> more;
        std::string refused; // the file's and the card's identity; empty: taken
    } cases[] = {
        {"another_cards_record", "eth1", 0, raw_bytes(qx7_record()), other_card_record(), {},
         "(" + other_words + "); this card holds " + qx7_words},
        {"same_serial_other_mac", "eth1", 0, raw_bytes(qx7_record()), same_serial_other_mac, {},
         "(serial \"SN-0001\", port0 MAC 00:a0:c9:00:00:77); this card holds " + qx7_words},
        {"qx7_record_on_the_qx3_card", "eth5", 1, raw_bytes(qx3_record()), qx7_record(), {},
         "(" + qx7_words + "); this card holds serial \"SN-QX3\", port0 MAC 00:a0:c9:00:00:20"},
        {"before_the_erase", "eth1", 0, raw_bytes(qx7_record()), other_card_record(),
         {"--reset-cfg"}, "(" + other_words + "); this card holds " + qx7_words},
        {"in_a_dry_run", "eth1", 0, raw_bytes(qx7_record()), other_card_record(), {"--dry-run"},
         "(" + other_words + "); this card holds " + qx7_words},
        {"replaced", "eth1", 0, raw_bytes(qx7_record()), other_card_record(),
         {"--replace-identity"}, ""},
        {"erased_card", "eth1", 0, std::vector<uint8_t>(480, 0xff), other_card_record(), {}, ""},
        {"card_record_without_magic", "eth1", 0, raw_bytes(no_magic), other_card_record(), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write_partition(sim_->maintain_path(c.ifname), 3, c.on_card), 0);
        const std::string saved = file("saved.bin", raw_bytes(c.file));
        std::vector<std::string> args = {"-d", c.ifname, "--restore-cfg", saved};
        args.insert(args.end(), c.more.begin(), c.more.end());
        new_log_lines();
        const run_result r = tool(args);
        const std::vector<uint8_t> record_now =
            slice_of(sim_->flash(c.card), c.card == 0 ? QX7_UCFG_OFFSET : QX3_UCFG_OFFSET, 480);
        if (!c.refused.empty()) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, std::string(c.ifname) + " port0\n--restore-cfg " + saved +
                                 " refused: the record is another card's " + c.refused +
                                 "; --replace-identity gives the card the file's identity\n");
            EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
            EXPECT_TRUE(same_bytes_as(c.on_card, record_now));
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(": record written and read back equal\n"), std::string::npos)
                << r.out;
            EXPECT_TRUE(same_bytes_as(raw_bytes(c.file), record_now));
        }
    }
}

// The account names the identity the card had and the one it took.
TEST_F(RestoreCfg, json_action_carries_the_old_and_the_new_identity) {
    start();
    const std::string saved = file("saved.bin", raw_bytes(other_card_record()));
    const auto restore_action = [&](const run_result& r) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        for (const auto& action : doc.at("ports").at(0).at("actions"))
            if (action.at("action") == "restore_user_config")
                return action.at("identity");
        ADD_FAILURE() << r.out;
        return nlohmann::json();
    };
    const nlohmann::json other = {{"serial", "SN-OTHER"}, {"mac_port0", "00:a0:c9:00:07:00"}};

    const nlohmann::json replaced = restore_action(
        tool({"--json", "-d", "eth1", "--restore-cfg", saved, "--replace-identity"}));
    EXPECT_EQ(replaced, (nlohmann::json{
                            {"before", {{"serial", "SN-0001"}, {"mac_port0", "00:a0:c9:00:00:10"}}},
                            {"after", other},
                            {"replaced", true}}));

    ASSERT_EQ(write_partition(sim_->maintain_path("eth1"), 3, std::vector<uint8_t>(480, 0xff)), 0);
    const nlohmann::json taken =
        restore_action(tool({"--json", "-d", "eth1", "--restore-cfg", saved}));
    EXPECT_EQ(taken, (nlohmann::json{{"before", nullptr}, {"after", other}, {"replaced", false}}));
}

// Given without a record to restore, the option is refused before anything is read.
TEST_F(RestoreCfg, replace_identity_alone_is_refused) {
    start();
    new_log_lines();
    const run_result r = tool({"-d", "eth1", "--replace-identity", "--sn", "SN-X"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "--replace-identity has no effect without --restore-cfg\n");
    EXPECT_TRUE(new_log_lines().empty());
}

} // namespace
