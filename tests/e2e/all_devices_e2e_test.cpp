// All-device runs (-a) through the real tool and the simulated driver: one pass per card on its
// first port, each pass saving its own card's record; the options that give one card its
// identity or name one output file are refused with -a.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ucfg_sim.h"

namespace {

using namespace qxtest;
using nlohmann::json;

class AllDevices : public demo_cards {};

TEST_F(AllDevices, PartNumberSavedOnEveryCard) {
    start_cards(start_flash(start::factory, 0), start_flash(start::erased, 1));

    const run_result r = run({"-a", "--pn", "SN-ALL-01"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "get 2 device info\neth1 port0\n" + SAVED + "eth5 port0\n" + SAVED);
    record_bytes first = factory_record_of(0);
    put_text32(first, OFF_PN, "SN-ALL-01");
    record_bytes second = defaults_on_erased_flash();
    put_text32(second, OFF_PN, "SN-ALL-01");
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
    put_text32(second, OFF_PN, "SN-ALL-01");
    start_cards(start_flash(start::factory, 0), flash_with(1, second));

    const run_result r = run({"-a", "--pn", "SN-ALL-01"});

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

// Every card would get the same MAC addresses or serial number, and each dump would replace the
// one before: refused before any card is looked at, with or without a selected port.
TEST_F(AllDevices, OneCardsIdentityAndDumpsAreRefused) {
    struct refused {
        std::vector<std::string> args;
        const char* option;
    };
    const refused cases[] = {
        {{"-a", "--mac-p0", "00:11:22:33:44:00", "--ports", "2"}, "--mac-p0"},
        {{"-a", "-d", "eth5", "--mac-p0", "00:11:22:33:44:00", "--ports", "1"}, "--mac-p0"},
        {{"-a", "-m", "00:11:22:33:44:00"}, "-m"},
        {{"-a", "--mac", "00:11:22:33:44:00"}, "-m"},
        {{"-a", "--sn", "SN-ALL-01", "--pn", "PN"}, "--sn"},
        {{"-a", "--dp", "3", "-o", "dump.bin"}, "--dp"},
        {{"-a", "--dump-image", "card.bin"}, "--dump-image"},
    };
    start_cards(start::factory);
    for (const refused& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.out, std::string(c.option) +
                             " applies to one card: select its port with -d, -i or --slot, not -a\n");
        EXPECT_TRUE(flash_unchanged(0));
        EXPECT_TRUE(flash_unchanged(1));
        EXPECT_EQ(sim_->log_lines(), std::vector<std::string>{});
    }
}

} // namespace
