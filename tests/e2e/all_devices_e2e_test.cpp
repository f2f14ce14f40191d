// All-device runs (-a) through the real tool and the simulated driver: one pass per card on its
// first port, each pass saving its own card's record, and each card's own port count bounding
// --ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;
using nlohmann::json;

class AllDevices : public demo_cards {};

TEST_F(AllDevices, SerialNumberSavedOnEveryCard) {
    start_cards(start_flash(start::factory, 0), start_flash(start::erased, 1));

    const run_result r = run({"-a", "--sn", "SN-ALL-01"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth1 port0\n" + SAVED + "eth5 port0\n" + SAVED);
    record_bytes first = factory_record_of(0);
    put_text32(first, OFF_SN, "SN-ALL-01");
    record_bytes second = defaults_on_erased_flash();
    put_text32(second, OFF_SN, "SN-ALL-01");
    EXPECT_TRUE(flash_holds(0, first));
    EXPECT_TRUE(flash_holds(1, second));
    EXPECT_EQ(
        sim_->log_lines(),
        (std::vector<std::string>{record_read("eth1"), record_write("eth1"), record_read("eth1"),
                                  record_read("eth5"), record_write("eth5"), record_read("eth5")}));
}

// Once a pass has marked its record changed, every later pass saves its own, even when that
// record is already what the run asks for.
TEST_F(AllDevices, LaterPassSavesARecordItLeavesAsItWas) {
    record_bytes second = factory_record_of(1);
    put_text32(second, OFF_SN, "SN-ALL-01");
    start_cards(start_flash(start::factory, 0), flash_with(1, second));

    const run_result r = run({"-a", "--sn", "SN-ALL-01"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth1 port0\n" + SAVED + "eth5 port0\n" + SAVED);
    EXPECT_TRUE(flash_holds(1, second));
    const std::vector<std::string> log = sim_->log_lines();
    ASSERT_EQ(log.size(), 6u) << joined(log);
    EXPECT_EQ(log[4], record_write("eth5"));
}

// Two cards: a 2-port card with two functions of two ports each (plus a virtual function that
// is never listed), and a 4-port card whose lowest port has no port index.
TEST_F(AllDevices, OnePassPerCardOnItsFirstPort) {
    auto port = [](const char* ifname, std::optional<int> idx, const char* mac) {
        json p = {{"ifname", ifname}, {"carrier", 1}, {"mac", mac}};
        if (idx)
            p["port_idx"] = *idx;
        return p;
    };
    add_erased_card(
        {{"device", "0x8318"},
         {"functions",
          {{{"pci", "0000:01:00.0"},
            {"ports",
             {port("eth1", 1, "00:11:22:33:44:01"), port("eth0", 0, "00:11:22:33:44:00")}}},
           {{"pci", "0000:01:00.1"},
            {"ports",
             {port("eth2", 2, "00:11:22:33:44:02"), port("eth3", 3, "00:11:22:33:44:03")}}},
           {{"pci", "0000:01:00.4"},
            {"device", "0x8309"},
            {"ports", {port("eth9", 0, "02:00:00:00:00:09")}}}}}});
    add_erased_card({{"device", "0x8308"},
                     {"functions",
                      {{{"pci", "0000:81:00.0"},
                        {"ports",
                         {port("eth4", 0, "00:11:22:33:44:10"),
                          port("eth5", std::nullopt, "00:11:22:33:44:11")}}}}}});
    sim_->start();

    const run_result r = run({"-a"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth0 port0\neth5 port-1\n");
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{record_read("eth0"), record_read("eth5")}));
    EXPECT_TRUE(flash_unchanged(0));
    EXPECT_TRUE(flash_unchanged(1));
}

// Without a selected port every pass is bounded by its own card's port count: the 2-port card
// takes --ports 2 and is saved, then the 1-port card refuses it and the run ends.
TEST_F(AllDevices, PortCountOfEachCardBoundsPorts) {
    auto port = [](const char* ifname, int idx) {
        return json{{"ifname", ifname}, {"port_idx", idx}, {"carrier", 1}};
    };
    add_erased_card({{"device", "0x8318"},
                     {"functions",
                      {{{"pci", "0000:01:00.0"}, {"ports", {port("eth0", 0), port("eth1", 1)}}}}}});
    add_erased_card({{"device", "0x8208"},
                     {"functions", {{{"pci", "0000:02:00.0"}, {"ports", {port("eth2", 0)}}}}}});
    sim_->start();

    const run_result r = run({"-a", "--mac-p0", "00:11:22:33:44:00", "--ports", "2"});

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth0 port0\n"
                     "port0: 00:11:22:33:44:00\nport1: 00:11:22:33:44:01\n" +
                         SAVED + "eth2 port0\nports param is must 1 to 1 \n");
    record_bytes first = defaults_on_erased_flash();
    put_mac(first, 0, "00:11:22:33:44:00");
    put_mac(first, 1, "00:11:22:33:44:01");
    EXPECT_TRUE(flash_holds(0, first));
    EXPECT_TRUE(flash_unchanged(1));
    EXPECT_EQ(sim_->log_lines(),
              (std::vector<std::string>{record_read("eth0"), record_write("eth0"),
                                        record_read("eth0"), record_read("eth2")}));
}

// With a port selected besides -a, that port's card count bounds --ports on every pass, and the
// loop still starts at the first card.
TEST_F(AllDevices, SelectedPortsCountBoundsEveryCard) {
    start_cards(start::factory);

    const run_result r =
        run({"-a", "-d", "eth5", "--mac-p0", "00:11:22:33:44:00", "--ports", "2"});

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth1 port0\nports param is must 1 to 1 \n");
    EXPECT_TRUE(flash_unchanged(0));
    EXPECT_TRUE(flash_unchanged(1));
    EXPECT_EQ(sim_->log_lines(), std::vector<std::string>{record_read("eth1")});
}

} // namespace
