// A run that stores MAC addresses through the real tool and the simulated driver: an address
// another port of the card or of the other card holds, or gets in the same run, is refused before
// any write; --allow-duplicate-mac stores it; ports --mac-p0 leaves without an address are told.
// The demo cards hold 00:a0:c9:00:00:10 to :13 (eth1 to eth4) and 00:a0:c9:00:00:20 (eth5).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;

const std::string OVERRIDE = "; --allow-duplicate-mac stores it all the same\n";

struct duplicate_case {
    const char* name;
    const char* ifname;
    std::vector<std::string> args;
    std::string message;
};

const duplicate_case DUPLICATES[] = {
    {"another_port_of_the_card_holds_it",
     "eth1",
     {"-m", "00:a0:c9:00:00:11"},
     "duplicate mac-addr 00:a0:c9:00:00:11: port0 (eth1) would get the address that port1 (eth2) "
     "holds" + OVERRIDE},
    {"another_port_gets_it_in_the_same_run",
     "eth1",
     {"--mac-p0", "02:00:00:00:00:10", "--ports", "2", "-m", "02:00:00:00:00:11"},
     "duplicate mac-addr 02:00:00:00:00:11: port0 (eth1) would get the address that port1 (eth2) "
     "gets in this run" + OVERRIDE},
    {"mac_p0_block_reaches_the_other_cards_address",
     "eth1",
     {"--mac-p0", "00:a0:c9:00:00:1f", "--ports", "2"},
     "duplicate mac-addr 00:a0:c9:00:00:20: port1 (eth2) would get the address that port0 (eth5) "
     "of the card at 0000:02:00.0 holds" + OVERRIDE},
    {"the_other_card_holds_it",
     "eth5",
     {"-m", "00:a0:c9:00:00:12"},
     "duplicate mac-addr 00:a0:c9:00:00:12: port0 (eth5) would get the address that port2 (eth3) "
     "of the card at 0000:01:00.0 holds" + OVERRIDE},
    // The erase comes first in the pass, so the check is made before it.
    {"after_reset_cfg_the_other_card_still_counts",
     "eth5",
     {"--reset-cfg", "--mac-p0", "00:a0:c9:00:00:10", "--ports", "1"},
     "duplicate mac-addr 00:a0:c9:00:00:10: port0 (eth5) would get the address that port0 (eth1) "
     "of the card at 0000:01:00.0 holds" + OVERRIDE},
};

class DuplicateMac : public demo_cards, public ::testing::WithParamInterface<duplicate_case> {};

TEST_P(DuplicateMac, is_refused_before_any_write) {
    const duplicate_case& c = GetParam();
    start_cards(start::factory);
    std::vector<std::string> args = {"-d", c.ifname};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(args);

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, pass_line(port_named(c.ifname)) + c.message);
    EXPECT_TRUE(flash_unchanged(0));
    EXPECT_TRUE(flash_unchanged(1));
    EXPECT_FALSE(has_write(sim_->log_lines())) << joined(sim_->log_lines());

    // The operator's override stores the address as given.
    args.push_back("--allow-duplicate-mac");
    const run_result allowed = run(args);
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    EXPECT_TRUE(has_write(sim_->log_lines()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplicateMac, ::testing::ValuesIn(DUPLICATES),
                         [](const auto& info) { return std::string(info.param.name); });

// Addresses a run moves between the card's own ports are no duplicates once every port has its
// new one: --mac-p0 replaces the whole block.
TEST_F(DuplicateMac, a_block_shifted_by_one_over_the_cards_own_ports_is_stored) {
    start_cards(start::factory);
    const run_result r = run({"-d", "eth1", "--mac-p0", "00:a0:c9:00:00:11", "--ports", "3"});
    EXPECT_EQ(r.status, 255) << "port3 still holds :13, which port2 would get";
    EXPECT_NE(r.out.find("port2 (eth3) would get the address that port3 (eth4) holds"),
              std::string::npos)
        << r.out;

    const run_result all = run({"-d", "eth1", "--mac-p0", "00:a0:c9:00:00:11", "--ports", "4"});
    EXPECT_EQ(all.status, 0) << all.out;
    EXPECT_EQ(all.err, "");
}

// --reset-cfg erases the other ports' addresses; --mac-p0 for two of four ports then leaves two
// without one, which the run says on standard error and in its JSON warnings.
TEST_F(DuplicateMac, ports_left_without_an_address_are_warned_of) {
    start_cards(start::factory);
    const run_result r = run(
        {"-d", "eth1", "--json", "--reset-cfg", "--mac-p0", "00:a0:c9:00:00:12", "--ports", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string w2 = "port2 of the card has no MAC address after this run (--ports 2 of 4)";
    const std::string w3 = "port3 of the card has no MAC address after this run (--ports 2 of 4)";
    EXPECT_NE(r.err.find("warning: " + w2 + "\nwarning: " + w3 + "\n"), std::string::npos) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    const nlohmann::json& warnings = doc["ports"][0]["warnings"];
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), w2), warnings.end()) << warnings;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), w3), warnings.end()) << warnings;
}

} // namespace
