// Plan files (--plan) through the real tool on a machine of eight cards of both chips and all
// three device ids: every card takes its chip's files and its own identity and settings, one
// card after another or with --jobs; a mistake anywhere in the plan refuses the whole run with
// nothing written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "ucfg_sim.h"

namespace {

using namespace qxtest;
using nlohmann::json;

// One card added beside the demo cards: its device id, its single PCI function, and that
// function's interface names in port order, which `start_machine` numbers from 0.
struct extra_card {
    const char* device;
    const char* pci;
    std::vector<const char*> ifnames;
};

// Beside the demo cards (eth1-eth4 QX7 at 01:00.0 and 01:00.1, eth5 QX3 at 02:00.0): -a passes
// over eth1, eth5, eth6, eth8, eth10, eth14, eth15, eth16.
const extra_card EXTRA_CARDS[] = {
    {"0x8318", "0000:03:00.0", {"eth6", "eth7"}},
    {"0x8318", "0000:04:00.0", {"eth8", "eth9"}},
    {"0x8308", "0000:05:00.0", {"eth10", "eth11", "eth12", "eth13"}},
    {"0x8208", "0000:06:00.0", {"eth14"}},
    {"0x8208", "0000:07:00.0", {"eth15"}},
    {"0x8308", "0000:08:00.0", {"eth16", "eth17", "eth18", "eth19"}},
};
// The two demo cards plus the six of `EXTRA_CARDS`; `CARD_PCI`, `CARD_PORTS` and every per-card
// loop in this file rely on this count.
constexpr size_t CARDS = 8;
// Card index (as the simulator numbers them) of each PCI address, in -a order.
const char* const CARD_PCI[CARDS] = {"0000:01:00.0", "0000:02:00.0", "0000:03:00.0",
                                     "0000:04:00.0", "0000:05:00.0", "0000:06:00.0",
                                     "0000:07:00.0", "0000:08:00.0"};
// Ports per card in `CARD_PCI` order: the demo QX7 spans two functions with eth1-eth4, the demo
// QX3 has eth5, and the rest match the `ifnames` counts of `EXTRA_CARDS`.
const int CARD_PORTS[CARDS] = {4, 1, 2, 2, 4, 1, 1, 4};

// Index 1 is the demo QX3 at 02:00.0; 5 and 6 are the 0x8208 cards at 06:00.0 and 07:00.0. Every
// other index is taken as QX7 when choosing the user config offset and the firmware image.
bool is_qx3(size_t card) {
    return card == 1 || card == 5 || card == 6;
}

// Reads at most 32 bytes and stops at the first 0 or 0xff, so a field padded with zeros or still
// erased ends there. For example, "PN-PLAN" followed by 0 gives "PN-PLAN". `at()` throws when the
// field would run past the flash.
std::string text32(const std::vector<uint8_t>& flash, size_t off) {
    std::string text;
    for (size_t i = 0; i < 32 && flash.at(off + i) != 0 && flash[off + i] != 0xff; ++i)
        text += static_cast<char>(flash[off + i]);
    return text;
}

// Formats six bytes as lowercase colon-separated hex. That is 17 characters, so the buffer of 18
// leaves room for the terminating NUL.
std::string mac_at(const std::vector<uint8_t>& flash, size_t off) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", flash.at(off),
                  flash.at(off + 1), flash.at(off + 2), flash.at(off + 3), flash.at(off + 4),
                  flash.at(off + 5));
    return text;
}

// Puts the card index in the fifth byte and 00 in the last. For example, card 4 gives
// 02:11:22:00:04:00, and callers replace the last digit with the port number.
std::string base_mac(size_t card) {
    char text[18];
    std::snprintf(text, sizeof text, "02:11:22:00:%02zx:00", card);
    return text;
}

// Builds an eight-card machine, writes plan files into the simulator's directory, and checks each
// card's flash against `full_plan`.
class Plan : public demo_cards {
  protected:
    // Must run before `write_plan`, `full_plan` or any check, since those use `sim_->dir()` and
    // the firmware paths set here. `emplace` replaces any earlier simulator, so each call starts a
    // fresh machine with unchanged flashes.
    void start_machine() {
        sim_.emplace();
        // Factory images for both demo chips, kept with their user config offsets as the
        // before-state of the two demo cards.
        cards_ = {{start_flash(start::factory, 0), QX7_UCFG_OFFSET},
                  {start_flash(start::factory, 1), QX3_UCFG_OFFSET}};
        add_demo_cards(*sim_, cards_[0].before, cards_[1].before);
        // One counter shared across all extra cards, so their 14 interfaces get 0x40 through 0x4d
        // as the last byte. `& 0xff` keeps the value to two hex digits.
        int mac = 0x40;
        for (const extra_card& c : EXTRA_CARDS) {
            json ports = json::array();
            int idx = 0;
            for (const char* ifname : c.ifnames) {
                char text[24];
                std::snprintf(text, sizeof text, "00:a0:c9:00:01:%02x", mac++ & 0xff);
                ports.push_back({{"ifname", ifname}, {"port_idx", idx++}, {"carrier", 1},
                                 {"mac", text}});
            }
            add_erased_card(
                {{"device", c.device}, {"functions", {{{"pci", c.pci}, {"ports", ports}}}}});
        }
        // Starts the simulator only after every card is added.
        sim_->start();
        // The same arguments `expect_every_card_as_planned` passes to `firmware_image`, so the
        // flashed bytes can be compared with a freshly built image.
        qx7_fw_ = write_file_bytes(sim_->dir() + "/qx7.bin", firmware_image(false, 0, 21));
        qx3_fw_ = write_file_bytes(sim_->dir() + "/qx3.bin", firmware_image(true, 0, 23));
    }

    // Every call overwrites the same plan.json and returns its path, so each run reads only the
    // latest text.
    std::string write_plan(const std::string& text) {
        const std::string path = sim_->dir() + "/plan.json";
        write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }

    // Files for both chips, a setting for every card, and for every card its own serial,
    // MAC range and Wake-on-LAN choice; the QX3 card at 06:00.0 also its own first-port MAC.
    json full_plan() const {
        // The shared part of the plan: files for both chips, plus settings that apply to every
        // card.
        json plan = {{"files", {{"qx7", {{"firmware", qx7_fw_}}}, {"qx3", {{"firmware", qx3_fw_}}}}},
                     {"settings", {{"lldp_tx", "5 5 5 5"}, {"pn", "PN-PLAN"}}},
                     {"cards", json::object()}};
        // Odd cards ask Wake-on-LAN on port 0 and even cards do not. The expected byte is
        // therefore `card % 2`.
        for (size_t card = 0; card < CARDS; ++card) {
            json entry = {{"sn", "SN-PLAN-" + std::to_string(card)},
                          {"product_name", is_qx3(card) ? "QX3 plan" : "QX7 plan"},
                          {"mac_base", base_mac(card)},
                          {"ports", CARD_PORTS[card]},
                          {"settings", {{"wol_en", card % 2 ? "1 0 0 0" : "0 0 0 0"}}}};
            plan["cards"][CARD_PCI[card]] = entry;
        }
        // Card 5 (06:00.0, one port) also names its own MAC. That MAC differs from its `mac_base`
        // value, so the checks below tell which one was written.
        plan["cards"]["0000:06:00.0"]["mac"] = "02:11:22:00:77:77";
        return plan;
    }

    void expect_every_card_as_planned() const {
        for (size_t card = 0; card < CARDS; ++card) {
            SCOPED_TRACE("card " + std::to_string(card));
            const std::vector<uint8_t> flash = sim_->flash(card);
            const std::vector<uint8_t> fw = firmware_image(is_qx3(card), 0, is_qx3(card) ? 23 : 21);
            // The firmware image must lie at the very start of the flash. This assumes the flash
            // is at least as long as the image.
            EXPECT_TRUE(std::equal(fw.begin(), fw.end(), flash.begin()));
            const size_t ucfg = is_qx3(card) ? QX3_UCFG_OFFSET : QX7_UCFG_OFFSET;
            EXPECT_EQ(text32(flash, ucfg + OFF_SN), "SN-PLAN-" + std::to_string(card));
            EXPECT_EQ(text32(flash, ucfg + OFF_PN), "PN-PLAN");
            EXPECT_EQ(text32(flash, ucfg + OFF_PNAME), is_qx3(card) ? "QX3 plan" : "QX7 plan");
            // "5 5 5 5" gives lldp_tx 5 on every port; only the first port's byte is read.
            EXPECT_EQ(flash.at(ucfg + OFF_LLDP_TX), 5);
            // Port 0's wol_en, each card's own choice.
            EXPECT_EQ(flash.at(ucfg + OFF_WOL + 4), card % 2);
            for (int port = 0; port < CARD_PORTS[card]; ++port) {
                std::string want = base_mac(card);
                // Turns the trailing "00" into "0" plus the port digit. For example, card 4 port 3
                // gives 02:11:22:00:04:03. This holds for port numbers below 10.
                want.back() = static_cast<char>('0' + port);
                // The explicit MAC of card 5 wins over its `mac_base` for its single port.
                if (card == 5)
                    want = "02:11:22:00:77:77";
                // Port MACs are stored 8 bytes apart from `OFF_MACADDR`.
                EXPECT_EQ(mac_at(flash, ucfg + OFF_MACADDR + 8 * port), want) << "port " << port;
            }
        }
    }

    std::string qx7_fw_, qx3_fw_;
};

// Runs the plan with --jobs 1 and then 4, each on a fresh machine. It requires byte-identical
// flashes, then checks the result with --check.
TEST_F(Plan, EveryCardTakesItsChipsFilesAndItsOwnValuesAlsoWithJobs) {
    std::vector<std::vector<uint8_t>> one_by_one;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        start_machine();
        const std::string plan = write_plan(full_plan().dump());
        const run_result r = run({"-a", "--plan", plan, "--jobs", jobs});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("get 8 device info\n"), std::string::npos) << r.out;
        expect_every_card_as_planned();
        std::vector<std::vector<uint8_t>> flashes;
        for (size_t card = 0; card < CARDS; ++card)
            flashes.push_back(sim_->flash(card));
        // The first pass records the flashes. The second must match them exactly, so job count
        // changes nothing written.
        if (one_by_one.empty()) {
            one_by_one = flashes;
        } else {
            for (size_t card = 0; card < CARDS; ++card)
                EXPECT_TRUE(hex_diff(one_by_one[card], flashes[card]).empty()) << "card " << card;
        }
    }

    // The station's verify step is the same plan with --check.
    const size_t logged_before_checks = sim_->log_lines().size();
    // Runs on the machine left by the --jobs 4 pass, which was written from this same plan.
    const run_result holds = run({"-a", "--plan", write_plan(full_plan().dump()), "--check"});
    EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
    json other = full_plan();
    // Index 6 in `CARD_PCI`, so only card 6's check may fail.
    other["cards"]["0000:07:00.0"]["sn"] = "SN-OTHER";
    const run_result differs =
        run({"-a", "--plan", write_plan(other.dump()), "--check", "--json"});
    // Status 2 marks a check that does not hold, distinct from 255 for a refused run.
    EXPECT_EQ(differs.status, 2) << differs.err;
    const json doc = json::parse(differs.out);
    for (size_t card = 0; card < CARDS; ++card)
        EXPECT_EQ(doc["ports"][card]["check"]["holds"], card != 6) << card;
    EXPECT_EQ(doc["ports"][6]["check"]["record"],
              json::parse(R"([{"field": "sn", "card": "\"SN-PLAN-6\"", "asked": "\"SN-OTHER\""}])"));
    const std::vector<std::string> log = sim_->log_lines();
    EXPECT_FALSE(has_write({log.begin() + logged_before_checks, log.end()}));
}

// One selected port's card takes its own entry; the plan's other cards are left alone.
TEST_F(Plan, OneSelectedCardTakesItsEntry) {
    start_machine();
    // eth14 is the only port of card 5 (06:00.0). Only that card should change, using its own plan
    // entry, including its explicit MAC.
    const run_result r = run({"-d", "eth14", "--plan", write_plan(full_plan().dump())});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<uint8_t> flash = sim_->flash(5);
    EXPECT_EQ(text32(flash, QX3_UCFG_OFFSET + OFF_SN), "SN-PLAN-5");
    EXPECT_EQ(mac_at(flash, QX3_UCFG_OFFSET + OFF_MACADDR), "02:11:22:00:77:77");
    for (size_t card = 0; card < CARDS; ++card) {
        if (card != 5) {
            EXPECT_TRUE(flash_unchanged(card)) << card;
        }
    }
}

// Each mistake refuses the run before any card is written, also one that only the last card's
// checks find.
TEST_F(Plan, AMistakeAnywhereRefusesTheWholeRunWithNothingWritten) {
    // One machine serves every case. That works only because each refused run must leave all
    // flashes unchanged, which the loop asserts.
    start_machine();
    struct refused {
        const char* name;
        std::function<void(json&)> edit;
        // An empty line means the last card's own checks refuse the run in their own words. Any
        // other line may follow discovery's "get 8 device info".
        std::string line; // empty: a card's own check refuses, in its own words
                          // after discovery, the line follows "get 8 device info"
        std::vector<std::string> more_args = {};
    };
    // Worked examples for the duplicate cases. 05:00.0 has base 02:11:22:00:04:00 and four ports,
    // so its port 3 is 04:03, the value given as `mac_base` of 08:00.0. Card 0's ports run 00:00
    // to 00:03, so a `mac` of 00:02 repeats its port 2. 01:00.1 is the second function of the demo
    // QX7 already named as 01:00.0. The two command-line cases leave the plan as is and add
    // clashing arguments.
    const refused cases[] = {
        {"unknown top key", [](json& p) { p["colour"] = "blue"; }, "colour: unknown key"},
        {"unknown card key",
         [](json& p) { p["cards"]["0000:08:00.0"]["serial"] = "x"; },
         "cards.0000:08:00.0.serial: unknown key"},
        {"unknown setting", [](json& p) { p["settings"]["speed"] = "10G"; },
         "settings.speed: unknown key"},
        {"unknown chip", [](json& p) { p["files"]["qx9"] = json::object(); },
         "files.qx9: unknown key: the chips are qx7 and qx3"},
        {"ports as text", [](json& p) { p["cards"]["0000:08:00.0"]["ports"] = "4"; },
         "cards.0000:08:00.0.ports: an integer from 0 to 2147483647 is expected"},
        {"negative integer", [](json& p) { p["settings"]["an"] = -1; },
         "settings.an: an integer from 0 to 2147483647 is expected"},
        {"text as number", [](json& p) { p["settings"]["lldp_tx"] = 5; },
         "settings.lldp_tx: a string is expected, not number"},
        {"serial for every card", [](json& p) { p["settings"]["sn"] = "SN"; },
         "settings.sn: one card's own value: give it under cards.<address>"},
        {"setting in plan and card",
         [](json& p) { p["cards"]["0000:07:00.0"]["settings"]["lldp_tx"] = "1 1 1 1"; },
         "cards.0000:07:00.0.settings.lldp_tx: also given as settings.lldp_tx"},
        {"card field and its setting",
         [](json& p) { p["cards"]["0000:07:00.0"]["settings"]["pName"] = "x"; },
         "cards.0000:07:00.0.settings.pName: also given as cards.0000:07:00.0.product_name"},
        {"setting on the command line too", [](json&) {},
         "settings.lldp_tx: also given on the command line as --lldp_tx",
         {"--lldp_tx", "1 1 1 1"}},
        {"files and -f", [](json&) {}, "files: also given on the command line as -f",
         {"-f", "/nonexistent.bin"}},
        {"not a full address",
         [](json& p) { p["cards"]["01:00.0"] = p["cards"]["0000:01:00.0"]; p["cards"].erase("0000:01:00.0"); },
         "cards.01:00.0: not a full PCI address DDDD:BB:DD.F as -l prints it"},
        {"card not found",
         [](json& p) { p["cards"]["0000:09:00.0"] = {{"sn", "SN-GONE"}}; },
         "cards.0000:09:00.0: no card of the machine has this address"},
        {"one card twice",
         [](json& p) { p["cards"]["0000:01:00.1"] = {{"sn", "SN-X"}}; },
         "cards.0000:01:00.1: the card of cards.0000:01:00.0 again"},
        {"no file for a found card's chip", [](json& p) { p["files"].erase("qx3"); },
         "files: no entry for the QX3 card at 0000:02:00.0"},
        {"duplicate MAC across cards",
         [](json& p) { p["cards"]["0000:08:00.0"]["mac_base"] = "02:11:22:00:04:03"; },
         "cards.0000:08:00.0.mac_base (port 0): MAC address 02:11:22:00:04:03 also given by "
         "cards.0000:05:00.0.mac_base (port 3)"},
        {"duplicate MAC within a card",
         [&](json& p) { p["cards"]["0000:01:00.0"]["mac"] = "02:11:22:00:00:02"; },
         "cards.0000:01:00.0.mac_base (port 2): MAC address 02:11:22:00:00:02 also given by "
         "cards.0000:01:00.0.mac"},
        {"ports without mac_base",
         [](json& p) { p["cards"]["0000:08:00.0"].erase("mac_base"); },
         "cards.0000:08:00.0.ports: has no effect without mac_base"},
        // Found only by the last card's own checks.
        {"MAC address the last card refuses",
         [](json& p) { p["cards"]["0000:08:00.0"]["mac"] = "01:00:5e:00:00:01"; }, ""},
        {"firmware of the other chip",
         [&](json& p) { p["files"]["qx3"]["firmware"] = qx7_fw_; }, ""},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh full plan, so exactly one mistake is present.
        json plan = full_plan();
        c.edit(plan);
        const std::string path = write_plan(plan.dump());
        std::vector<std::string> args = {"-a", "--plan", path};
        args.insert(args.end(), c.more_args.begin(), c.more_args.end());
        const run_result r = run(args);
        // 255 means the run was refused.
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        if (!c.line.empty()) {
            const std::string said = "plan " + path + ": " + c.line + "\n";
            // A mistake in the text alone is reported before discovery; one needing the found
            // cards comes after "get 8 device info".
            EXPECT_TRUE(r.out == said || r.out == "get 8 device info\n" + said) << r.out;
        }
        // The whole log is checked because no run in this test may ever have written.
        EXPECT_FALSE(has_write(sim_->log_lines())) << joined(sim_->log_lines());
        for (size_t card = 0; card < CARDS; ++card)
            EXPECT_TRUE(flash_unchanged(card)) << card;
    }
}

// Texts that are no plan at all, and the same key twice in one object, which a JSON reader
// would otherwise settle silently by keeping the last.
TEST_F(Plan, FilesThatAreNoPlanAreRefused) {
    // Each case rewrites plan.json and must be refused with exactly one line of output.
    start_machine();
    struct refused {
        std::string text;
        std::string line;
    };
    const refused cases[] = {
        {"[1, 2]", "not a JSON object"},
        {"{\"settings\": {\"lldp_tx\": \"1 1 1 1\", \"lldp_tx\": \"2 2 2 2\"}}",
         "settings.lldp_tx: given twice in one object"},
        {"{\"cards\": {\"0000:01:00.0\": {\"sn\": \"A\", \"sn\": \"B\"}}}",
         "cards.0000:01:00.0.sn: given twice in one object"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write_plan(c.text);
        const run_result r = run({"-a", "--plan", path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "plan " + path + ": " + c.line + "\n");
    }
    // Truncated JSON: the tool's prefix is checked and the parser's own reason is allowed to
    // follow.
    const run_result broken = run({"-a", "--plan", write_plan("{\"settings\": ")});
    EXPECT_EQ(broken.status, 255);
    EXPECT_NE(broken.out.find(": not JSON: "), std::string::npos) << broken.out;
    // A plan file that does not exist: the tool names the file and gives a reason.
    const run_result missing = run({"-a", "--plan", sim_->dir() + "/none.json"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_NE(missing.out.find("none.json: cannot be read: "), std::string::npos) << missing.out;
    // No run in this test, whether refused for text, syntax or a missing file, may have written.
    EXPECT_FALSE(has_write(sim_->log_lines()));
}

} // namespace
