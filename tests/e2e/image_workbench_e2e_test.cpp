// Image files as a workbench: the writes of a run go into an image written to --eeprom-out, and
// leave there exactly what they leave on a card whose flash holds the image; a writing run
// without --eeprom-out is refused; --dp takes an area out of an image; offline generation takes
// only PCI speeds and port counts a card can have.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ops_bed.h"

namespace {

using namespace qxtest;
using json = nlohmann::json;

struct chip {
    const char* name;
    bool qx3;
    const char* ifname; // the demo card of this chip
    size_t card;
    const char* ports; // every port of the card, for --mac-p0
};

const chip QX7 = {"QX7", false, "eth1", 0, "4"};
const chip QX3 = {"QX3", true, "eth5", 1, "1"};

class ImageWorkbench : public ops_bed {
  protected:
    // A fresh simulator whose cards hold the demo flash again; the work directory goes with it.
    void restart() {
        sim_.reset();
        sim_.emplace();
        work_ = sim_->dir() + "/work";
        std::filesystem::create_directory(work_);
        log_ = log_cursor{};
        start();
    }

    static std::vector<uint8_t> flash_of(const chip& c) { return c.qx3 ? qx3_flash() : qx7_flash(); }

    // The files a command line names with @NAME@, made for the chip.
    std::vector<std::string> with_files(const chip& c, std::vector<std::string> args) {
        ucfg_mac_sn saved = c.qx3 ? qx3_record() : qx7_record();
        std::memcpy(saved.pName, "Restored name", sizeof("Restored name"));
        const size_t full = c.qx3 ? QX3_FLASH_SIZE : QX7_FLASH_SIZE;
        for (std::string& a : args) {
            if (a == "@FW@")
                a = file("fw.bin", firmware_image(c.qx3, full, 9));
            else if (a == "@SHORT_FW@")
                a = file("short_fw.bin", firmware_image(c.qx3, 0, 10, false));
            else if (a == "@PXE@")
                a = file("pxe.rom", option_rom_bytes(0x10000, 0x77));
            else if (a == "@SAVED@")
                a = file("saved.bin", std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&saved),
                                                           reinterpret_cast<uint8_t*>(&saved) +
                                                               sizeof saved));
            else if (a == "@PORTS@")
                a = c.ports;
            else if (a == "@SN@")
                a = c.qx3 ? "SN-QX3" : "SN-0001";
        }
        return args;
    }

    std::vector<std::string> files_in_work() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Each write, run once on the card and once on an image of the card's flash: the image written
// out is the card's flash afterwards, byte for byte.
TEST_F(ImageWorkbench, each_write_leaves_in_the_image_what_it_leaves_on_the_card) {
    struct write_case {
        const char* what;
        std::vector<std::string> args;
        bool changes = true;
    };
    const std::vector<write_case> cases = {
        {"settings save", {"--sn", "ENG-0002", "--pName", "Bench", "-m", "00:a0:c9:00:99:10"}},
        {"addresses of every port", {"--mac-p0", "00:a0:c9:00:10:00", "--ports", "@PORTS@"}},
        {"record reset", {"--reset-cfg"}},
        {"firmware keeping the record", {"-f", "@FW@", "--write-card-areas"}},
        {"firmware over the record",
         {"-f", "@FW@", "--overwrite_all_usr_cfg", "--write-card-areas"}},
        {"PXE read back", {"--pxe", "@PXE@", "--verify"}},
        {"saved record", {"--restore-cfg", "@SAVED@"}},
        {"everything at once",
         {"--reset-cfg", "--pxe", "@PXE@", "-f", "@SHORT_FW@", "--no-image-check", "--sn", "ENG-3",
          "--verify"}},
        {"nothing to change", {"--if-changed", "--sn", "@SN@"}, false},
    };
    for (const chip& c : {QX7, QX3}) {
        for (const write_case& w : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + w.what);
            restart();
            const std::vector<std::string> opts = with_files(c, w.args);
            std::vector<std::string> on_card = {"-d", c.ifname};
            on_card.insert(on_card.end(), opts.begin(), opts.end());
            const run_result card = tool(on_card);
            ASSERT_EQ(card.status, 0) << card.out << card.err;

            const std::string image = file("image.bin", flash_of(c));
            const std::string out = path("out.bin");
            std::vector<std::string> on_image = {"--eeprom", image, "--eeprom-out", out};
            on_image.insert(on_image.end(), opts.begin(), opts.end());
            const run_result r = tool(on_image);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(same_bytes_as(sim_->flash(c.card), file_contents(out)));
            EXPECT_TRUE(same_bytes_as(flash_of(c), file_contents(image)));
            EXPECT_EQ(file_contents(out) != flash_of(c), w.changes);
        }
    }
}

// --eeprom-out may name the input image: it is then replaced as a whole by the changed image.
TEST_F(ImageWorkbench, the_input_changes_only_when_named_as_the_output) {
    start();
    const std::string image = file("image.bin", qx7_flash());
    const std::string out = path("out.bin");
    run_result r = tool({"--eeprom", image, "--eeprom-out", out, "--sn", "ENG-0002"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "fake port0\neeprom out: " + out + " 827392 bytes\n");
    EXPECT_TRUE(same_bytes_as(qx7_flash(), file_contents(image)));

    r = tool({"--eeprom", image, "--eeprom-out", image, "--sn", "ENG-0002"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes_as(file_contents(out), file_contents(image)));
    EXPECT_EQ(files_in_work(), (std::vector<std::string>{"image.bin", "out.bin"}))
        << "no temporary file is left behind";
    EXPECT_TRUE(new_log_lines().empty()) << "no card is asked";
}

// A run that fails writes no output, also when its writes went into the image before the failure.
TEST_F(ImageWorkbench, a_failed_run_writes_no_output) {
    start();
    const std::string image = file("image.bin", qx7_flash());
    const std::string out = path("out.bin");
    const run_result r = tool({"--eeprom", image, "--eeprom-out", out, "--sn", "ENG-0002",
                               "--fw-version"});
    // The version record is no area of an image.
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Without --eeprom-out a writing run is refused before the image is read; reads go on as before.
TEST_F(ImageWorkbench, writing_without_an_output_is_refused) {
    start();
    const std::string image = file("image.bin", qx7_flash());
    const std::vector<std::vector<std::string>> writers = {
        {"--sn", "ENG-0002"},       {"-f", "@FW@"},
        {"--pxe", "@PXE@"},         {"--reset-cfg"},
        {"--restore-cfg", "@SAVED@"}, {"--mac-p0", "00:a0:c9:00:10:00", "--ports", "4"},
        {"--force_state", "1"},     {"--an", "1"},
        {"-s", "1,2,3,4"},          {"--verify", "--pName", "X"},
    };
    for (const auto& w : writers) {
        const std::vector<std::string> opts = with_files(QX7, w);
        SCOPED_TRACE(opts[0]);
        const std::vector<std::string> before = files_in_work();
        std::vector<std::string> args = {"--eeprom", image};
        args.insert(args.end(), opts.begin(), opts.end());
        const run_result r = tool(args);
        const std::string option = w[0] == "--verify" ? "--pName" : w[0];
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, option + " changes the image " + image +
                             ", which is not written: give --eeprom-out FILE to write the "
                             "changed image to FILE\n");
        EXPECT_EQ(files_in_work(), before);
        EXPECT_TRUE(same_bytes_as(qx7_flash(), file_contents(image)));
    }
    run_result r = tool({"--eeprom-out", path("out.bin"), "-d", "eth1", "--sn", "X"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "--eeprom-out writes the image read with --eeprom: give --eeprom FILE too\n");

    r = tool({"--eeprom", image, "--sn-show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fake port0\nsn: SN-0001\n");
    EXPECT_TRUE(new_log_lines().empty());
}

// An image answers every partition identifier as the card holding the same flash does: --dp
// gives the same bytes (or fails on both), and a write of what was read is unchanged for
// --if-changed and compared alike by --verify. An area beyond the end of the image fails the run
// and writes nothing.
TEST_F(ImageWorkbench, each_partition_reads_as_on_the_card) {
    start();
    // The version record comes from the driver, not from flash: an image has none.
    const int parts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    for (const chip& c : {QX7, QX3}) {
        const std::string image = file("image.bin", flash_of(c));
        for (int part : parts) {
            SCOPED_TRACE(std::string(c.name) + " partion " + std::to_string(part));
            const std::string from_card = path("card.bin"), from_image = path("image_area.bin");
            std::filesystem::remove(from_card);
            std::filesystem::remove(from_image);
            const run_result card =
                tool({"-d", c.ifname, "--dp", std::to_string(part), "-o", from_card});
            const run_result r = tool({"--eeprom", image, "--dp", std::to_string(part), "-o",
                                       from_image});
            EXPECT_EQ(r.status, card.status) << card.out << r.out;
            EXPECT_EQ(std::filesystem::exists(from_image), std::filesystem::exists(from_card));
            if (card.status != 0)
                continue;
            EXPECT_EQ(r.out, "fake port0\nout to: " + from_image + "\n");
            EXPECT_TRUE(same_bytes_as(file_contents(from_card), file_contents(from_image)));
        }

        // What a card gives back is written back unchanged, on the image as on the card (the
        // test flash carries no CRC trailer or option ROM, so the content checks are left out).
        const std::string fw = path("fw_read.bin"), pxe = path("pxe_read.bin");
        ASSERT_EQ(tool({"-d", c.ifname, "--dp", "1", "-o", fw}).status, 0);
        ASSERT_EQ(tool({"-d", c.ifname, "--dp", "5", "-o", pxe}).status, 0);
        for (const std::vector<std::string>& opts :
             {std::vector<std::string>{"-f", fw, "--if-changed", "--no-image-check"},
              std::vector<std::string>{"--pxe", pxe, "--if-changed", "--no-image-check"},
              std::vector<std::string>{"-f", fw, "--verify", "--no-image-check"},
              std::vector<std::string>{"-f", file("full.bin", flash_of(c)), "--verify",
                                       "--no-image-check", "--write-card-areas"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + opts[0] + " " + opts[2]);
            std::vector<std::string> on_card = {"-d", c.ifname};
            on_card.insert(on_card.end(), opts.begin(), opts.end());
            std::vector<std::string> on_image = {"--eeprom", image, "--eeprom-out",
                                                 path("out.bin")};
            on_image.insert(on_image.end(), opts.begin(), opts.end());
            const run_result card = tool(on_card);
            const run_result r = tool(on_image);
            ASSERT_EQ(card.status, 0) << card.out;
            ASSERT_EQ(r.status, 0) << r.out;
            // Only the port's name, the driver's progress line and the image written differ.
            std::string expected = card.out;
            expected.replace(0, std::strlen(c.ifname), "fake");
            for (size_t at; (at = expected.find("writing flash.... Done\n")) != std::string::npos;)
                expected.erase(at, std::strlen("writing flash.... Done\n"));
            const size_t written = r.out.find("eeprom out: ");
            EXPECT_EQ(r.out.substr(0, written), expected);
        }
    }

    new_log_lines(); // the cards' reads above
    struct beyond_case {
        const char* what;
        size_t image_len;
        int part;
        std::string out;
    };
    const std::string short_load = "above eeprom size: part:3 in-size:266240\n";
    const beyond_case beyond[] = {
        {"record of an image that ends before it", 0x41000, 3,
         "fake port0\n" + short_load + short_load + "read flash dump_para failed \n"},
        {"PXE area of an image one byte short", 0xCA000 - 1, 5,
         "fake port0\nabove eeprom size: part:5 in-size:827391\nread flash dump_para failed \n"},
        {"no PCS/PHY area in a QX3 image", 0x80000, 4, "fake port0\ninvalid partion: 4 \n"},
    };
    for (const beyond_case& b : beyond) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> flash = b.part == 4 ? qx3_flash() : qx7_flash();
        flash.resize(b.image_len);
        const std::string image = file("image.bin", flash);
        const std::string out = path("beyond.bin");
        const run_result r = tool({"--eeprom", image, "--dp", std::to_string(b.part), "-o", out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, b.out);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_TRUE(new_log_lines().empty());
}

// An image whose chip-group word is erased or unknown is written as the card --eeprom-device
// names: its layout (the record where that card keeps it, a firmware file of its chip taken) and
// its port count. Without the device a writing run is refused; a word the device contradicts
// is refused too.
TEST_F(ImageWorkbench, the_device_names_the_card_an_image_word_leaves_open) {
    struct device_case {
        const char* id;
        const chip* c;
        int ports;
    };
    const device_case devices[] = {{"0x8308", &QX7, 4}, {"0x8318", &QX7, 2}, {"0x8208", &QX3, 1}};
    const uint32_t words[] = {0xffffffffu, 0x12345678u};
    auto with_word = [](std::vector<uint8_t> flash, uint32_t word) {
        for (int i = 0; i < 4; ++i)
            flash[60 + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
        return flash;
    };
    for (const device_case& d : devices) {
        restart();
        const std::vector<std::string> opts =
            with_files(*d.c, {"-f", "@SHORT_FW@", "--no-image-check", "--mac-p0",
                              "00:a0:c9:00:10:00", "--ports", "1", "--sn", "ENG-7"});
        std::vector<std::string> on_card = {"-d", d.c->ifname};
        on_card.insert(on_card.end(), opts.begin(), opts.end());
        ASSERT_EQ(tool(on_card).status, 0);
        for (uint32_t word : words) {
            SCOPED_TRACE(std::string(d.id) + " word " + std::to_string(word));
            // The firmware written carries its chip's word: only the image's own word differs.
            const std::string image = file("image.bin", with_word(flash_of(*d.c), word));
            const std::string out = path("out.bin");
            std::filesystem::remove(out);
            std::vector<std::string> args = {"--eeprom", image, "--eeprom-out", out};
            args.insert(args.end(), opts.begin(), opts.end());
            run_result r = tool(args);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "-f: the chip of the image " + image +
                                 " cannot be told from its chip-group word (0x" +
                                 (word == 0xffffffffu ? "ffffffff" : "12345678") +
                                 "): give --eeprom-device 0x8308, 0x8318 or 0x8208\n");
            EXPECT_FALSE(std::filesystem::exists(out));

            args.push_back("--eeprom-device");
            args.push_back(d.id);
            r = tool(args);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(same_bytes_as(sim_->flash(d.c->card), file_contents(out)));

            // The port count is the named card's, for the written run and its dry run alike.
            for (const bool dry : {false, true}) {
                for (const int ports : {d.ports, d.ports + 1}) {
                    std::vector<std::string> mac = {"--eeprom", image, "--eeprom-device", d.id,
                                                    "--mac-p0", "00:a0:c9:00:10:00", "--ports",
                                                    std::to_string(ports)};
                    mac.push_back(dry ? "--dry-run" : "--eeprom-out");
                    if (!dry)
                        mac.push_back(out);
                    r = tool(mac);
                    EXPECT_EQ(r.status, ports == d.ports ? 0 : 255) << r.out;
                    if (ports != d.ports) {
                        EXPECT_EQ(r.out, "fake port0\nports param is must 1 to " +
                                             std::to_string(d.ports) + " \n");
                    }
                }
            }
        }
        // A reading run goes on without the device, at the default layout.
        const std::string erased = file("image.bin", with_word(flash_of(QX7), 0xffffffffu));
        EXPECT_EQ(tool({"--eeprom", erased, "--sn-show"}).out, "fake port0\nsn: SN-0001\n");
    }

    const std::string image = file("image.bin", qx7_flash());
    const std::string out = path("out.bin");
    std::filesystem::remove(out);
    struct refusal {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<refusal> refusals = {
        {{"--eeprom", image, "--eeprom-out", out, "--eeprom-device", "0x8208", "--sn", "X"},
         "--eeprom-device 0x8208 is a QX3 card, but the image " + image +
             " carries the QX7 chip-group word 0x88488308\n"},
        {{"--eeprom", image, "--eeprom-device", "0x8309", "--sn-show"},
         "--eeprom-device 0x8309: give 0x8308, 0x8318 or 0x8208\n"},
        {{"--eeprom", image, "--eeprom-device", "8308x", "--sn-show"},
         "--eeprom-device 8308x: give 0x8308, 0x8318 or 0x8208\n"},
        {{"-d", "eth1", "--eeprom-device", "0x8308", "--sn-show"},
         "--eeprom-device names the card of the image read with --eeprom: give --eeprom FILE "
         "too\n"},
    };
    for (const refusal& f : refusals) {
        SCOPED_TRACE(f.args[1] + " " + f.args[3]);
        const run_result r = tool(f.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, f.out);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // A known word needs no device; naming the device the word allows is accepted.
    EXPECT_EQ(tool({"--eeprom", image, "--eeprom-device", "8318", "--sn-show"}).status, 0);
}

// A writing run on an image that ends inside the record would save a record made up from what
// the image does not hold; it is refused. A reading run still reads what there is.
TEST_F(ImageWorkbench, an_image_ending_inside_the_record_is_not_written) {
    start();
    for (const chip* c : {&QX7, &QX3}) {
        const size_t record = c->qx3 ? 0x1e000 : 0x41000;
        for (const size_t len : {record + 1, record + 479}) {
            SCOPED_TRACE(std::string(c->name) + " " + std::to_string(len));
            std::vector<uint8_t> flash = flash_of(*c);
            flash.resize(len);
            const std::string image = file("image.bin", flash);
            const std::string out = path("out.bin");
            run_result r = tool({"--eeprom", image, "--eeprom-out", out, "--sn", "ENG-9"});
            EXPECT_EQ(r.status, 255);
            char expected[200];
            std::snprintf(expected, sizeof expected,
                          "--sn: the image %s ends inside its user configuration record (%zu "
                          "bytes; the record takes 0x%zx-0x%zx)\n",
                          image.c_str(), len, record, record + 479);
            EXPECT_EQ(r.out, expected);
            EXPECT_FALSE(std::filesystem::exists(out));
            r = tool({"--eeprom", image, "--dp", "2", "-o", path("cfg.bin")});
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }
    // An image that ends where the record begins has none, and one is written after it.
    std::vector<uint8_t> flash = qx7_flash();
    flash.resize(0x41000);
    const std::string image = file("image.bin", flash);
    EXPECT_EQ(tool({"--eeprom", image, "--eeprom-out", path("out.bin"), "--sn", "ENG-9"}).status,
              0);
}

// The flash of a card as a firmware build leaves it: firmware of the default size with its
// configuration record and a right trailer, the user record behind it, the rest erased.
std::vector<uint8_t> sound_flash(bool qx3) {
    firmware_desc fw;
    fw.qx3 = qx3;
    fw.seed = 5;
    fw.cfg = make_net_config({});
    std::vector<uint8_t> flash = erased_image(qx3 ? QX3_FLASH_SIZE : QX7_FLASH_SIZE);
    const std::vector<uint8_t> code = make_firmware(fw);
    std::copy(code.begin(), code.end(), flash.begin());
    put_record(flash, qx3 ? QX3_UCFG_OFFSET : QX7_UCFG_OFFSET,
               make_ucfg({{"00:a0:c9:00:00:10"}, "SN-1", "PN-1", "Card"}));
    return flash;
}

// The trailer stamped again over the first len bytes, so a test can break one check alone.
void restamp(std::vector<uint8_t>& flash, size_t len) {
    std::fill(flash.begin() + 504, flash.begin() + 512, 0);
    const uint32_t crc = firmware_crc({flash.data(), len});
    const uint32_t magic = 0x43524332;
    std::memcpy(flash.data() + 504, &magic, 4);
    std::memcpy(flash.data() + 508, &crc, 4);
}

// The result --integrity printed for each check.
std::map<std::string, std::string> integrity_results(const std::string& out) {
    std::map<std::string, std::string> results;
    for (const std::string& line : lines_of(out)) {
        const size_t colon = line.find(": ");
        if (line.rfind("integrity ", 0) != 0 || colon == std::string::npos)
            continue;
        const std::string rest = line.substr(colon + 2);
        results[line.substr(10, colon - 10)] = rest.substr(0, rest.find(' '));
    }
    return results;
}

// --integrity states every check; on a sound card each passes and the status is 0, and on an
// image with one check broken at a time that check alone fails and the status is 255.
TEST_F(ImageWorkbench, integrity_states_each_check) {
    start(sound_flash(false), sound_flash(true));
    const std::map<std::string, std::string> sound = {
        {"crc_trailer", "valid"}, {"config_checksum", "valid"}, {"user_record", "valid"},
        {"version_record", "valid"}, {"chip_group", "match"}};
    for (const chip* c : {&QX7, &QX3}) {
        SCOPED_TRACE(c->name);
        run_result r = tool({"-d", c->ifname, "--integrity"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(integrity_results(r.out), sound);
        EXPECT_NE(r.out.find("integrity: all 5 checks pass\n"), std::string::npos);

        r = tool({"--json", "-d", c->ifname, "--integrity"});
        const json checks = json::parse(r.out)["ports"][0]["integrity"];
        ASSERT_EQ(checks.size(), 5u) << r.out;
        for (const json& check : checks)
            EXPECT_EQ(check["passed"], true) << check.dump();
    }

    struct broken_case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string check, result;
        const char* device = nullptr;
    };
    const std::vector<broken_case> cases = {
        {"code changed after stamping", [](auto& f) { f[0x1000] ^= 1; }, "crc_trailer", "wrong"},
        {"no trailer", [](auto& f) { std::fill(f.begin() + 504, f.begin() + 512, 0); },
         "crc_trailer", "absent"},
        {"configuration record changed",
         [](auto& f) {
             f[0x40000 + 100] ^= 1;
             restamp(f, 0x41000);
         },
         "config_checksum", "wrong"},
        {"no configuration record",
         [](auto& f) {
             std::fill(f.begin() + 0x40000, f.begin() + 0x41000, 0xff);
             restamp(f, 0x41000);
         },
         "config_checksum", "absent"},
        {"record magic damaged", [](auto& f) { f[0x41000 + 96] = 0x12; }, "user_record",
         "damaged"},
        {"erased chip-group word named as a QX7 card",
         [](auto& f) {
             std::fill(f.begin() + 60, f.begin() + 64, 0xff);
             restamp(f, 0x41000);
         },
         "chip_group", "mismatch", "0x8308"},
    };
    std::map<std::string, std::string> image_sound = sound;
    image_sound["version_record"] = "none";
    std::vector<uint8_t> flash = sound_flash(false);
    std::string image = file("image.bin", flash);
    run_result r = tool({"--eeprom", image, "--integrity"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(integrity_results(r.out), image_sound);
    for (const broken_case& b : cases) {
        SCOPED_TRACE(b.what);
        flash = sound_flash(false);
        b.damage(flash);
        image = file("image.bin", flash);
        std::vector<std::string> args = {"--json", "--eeprom", image, "--integrity"};
        if (b.device != nullptr) {
            args.push_back("--eeprom-device");
            args.push_back(b.device);
        }
        r = tool(args);
        EXPECT_EQ(r.status, 255);
        const json doc = json::parse(r.out);
        std::map<std::string, std::string> expected = image_sound, got;
        expected[b.check] = b.result;
        for (const json& check : doc["ports"][0]["integrity"]) {
            got[check["check"]] = check["result"];
            EXPECT_EQ(check["passed"], check["check"] != b.check) << check.dump();
        }
        EXPECT_EQ(got, expected);

        args.erase(args.begin());
        r = tool(args);
        EXPECT_EQ(integrity_results(r.out), expected);
        EXPECT_NE(r.out.find("integrity: 1 of 5 checks fail\n"), std::string::npos) << r.out;
    }

    // A whole image's trailer covers the whole image, which only an image file holds entire.
    flash = sound_flash(false);
    restamp(flash, flash.size());
    r = tool({"--eeprom", file("image.bin", flash), "--integrity"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("integrity crc_trailer: valid (over 0xca000 bytes)\n"), std::string::npos)
        << r.out;
}

// --dump-image puts a card's flash into one image: every range it read equals the card's flash,
// the ranges it could not read are named and left erased, and the image works as one.
TEST_F(ImageWorkbench, dump_image_takes_the_cards_flash_out) {
    start();
    struct dump_case {
        const chip* c;
        std::vector<std::pair<size_t, size_t>> unread; // first and last byte
    };
    const dump_case cases[] = {
        {&QX7, {{0x411e0, 0x41fff}, {0x43000, 0x49fff}}},
        {&QX3, {{0x1e1e0, 0x1ffff}}},
    };
    for (const dump_case& d : cases) {
        SCOPED_TRACE(d.c->name);
        const std::string out = path("dumped.bin");
        const run_result r = tool({"-d", d.c->ifname, "--dump-image", out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<uint8_t> flash = sim_->flash(d.c->card);
        std::vector<uint8_t> expected = flash;
        std::string stderr_lines;
        json unread = json::array();
        for (const auto& [from, to] : d.unread) {
            std::fill(expected.begin() + static_cast<long>(from),
                      expected.begin() + static_cast<long>(to + 1), 0xff);
            char range[40];
            std::snprintf(range, sizeof range, "0x%zx-0x%zx", from, to);
            unread.push_back(range);
            stderr_lines += std::string("qxupdate_tool: dump image: ") + range +
                            " not read, left erased\n";
        }
        EXPECT_TRUE(same_bytes_as(expected, file_contents(out)));
        EXPECT_EQ(r.err, stderr_lines);
        EXPECT_EQ(r.out, std::string(d.c->ifname) + " port0\ndump image: " + out + " " +
                             std::to_string(flash.size()) + " bytes\n");
        const json doc = json::parse(tool({"--json", "-d", d.c->ifname, "--dump-image", out}).out);
        const json action = doc["ports"][0]["actions"][0];
        EXPECT_EQ(action["action"], "dump_image");
        EXPECT_EQ(action["bytes"], flash.size());
        EXPECT_EQ(action["unread"], unread);

        // The image reads as the card does.
        const run_result on_image = tool({"--eeprom", out, "--sn-show", "--mac-show"});
        const run_result on_card = tool({"-d", d.c->ifname, "--sn-show", "--mac-show"});
        EXPECT_EQ(on_image.status, 0);
        EXPECT_EQ(on_image.out.substr(on_image.out.find('\n')),
                  on_card.out.substr(on_card.out.find('\n')));
    }
}

// The account of a run into an image names the image written; a dry run writes none.
TEST_F(ImageWorkbench, json_account_names_the_image_written) {
    start();
    const std::string image = file("image.bin", qx7_flash());
    const std::string out = path("out.bin");
    run_result r =
        tool({"--json", "--eeprom", image, "--eeprom-out", out, "--sn", "ENG-0002"});
    ASSERT_EQ(r.status, 0) << r.out;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["eeprom_out"], (json{{"file", out}, {"bytes", 0xCA000}}));
    EXPECT_EQ(doc["changed"], true);

    std::filesystem::remove(out);
    r = tool({"--json", "--dry-run", "--eeprom", image, "--eeprom-out", out, "--sn", "ENG-0002"});
    ASSERT_EQ(r.status, 0) << r.out;
    doc = json::parse(r.out);
    EXPECT_EQ(doc["eeprom_out"], nullptr);
    EXPECT_EQ(doc["changed"], false);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Offline generation takes the PCI speed texts a card can run at, whole, and no more ports than
// the firmware's chip has; anything else is refused before an image is made.
TEST_F(ImageWorkbench, offline_settings_a_card_cannot_have_are_refused) {
    start();
    const std::string qx7_fw = file("qx7_fw.bin", firmware_image(false, 0, 3));
    const std::string qx3_fw = file("qx3_fw.bin", firmware_image(true, 0, 4));
    const std::string pci_form =
        ": give gen<N> or gen<N>x<M>, N from 1 to 6, M one of 1, 2, 4, 8, 16\n";
    struct offline_case {
        std::string fw;
        const char* ports;
        const char* pci; // nullptr: no --pci
        std::string out; // empty: accepted
    };
    const std::vector<offline_case> cases = {
        {qx7_fw, "4", "x4", "--pci x4" + pci_form},
        {qx7_fw, "4", "pcie3", "--pci pcie3" + pci_form},
        {qx7_fw, "4", "gen9x99", "--pci gen9x99" + pci_form},
        {qx7_fw, "4", "gen3x8z", "--pci gen3x8z" + pci_form},
        {qx7_fw, "4", "gen3x3", "--pci gen3x3" + pci_form},
        {qx7_fw, "4", "gen0x8", "--pci gen0x8" + pci_form},
        {qx7_fw, "4", "gen7", "--pci gen7" + pci_form},
        {qx7_fw, "4", "gen3x", "--pci gen3x" + pci_form},
        {qx7_fw, "4", "gen4X2", "--pci gen4X2" + pci_form},
        {qx7_fw, "4", "Gen2x2", "--pci Gen2x2" + pci_form},
        {qx7_fw, "4", "gen 5x 2", "--pci gen 5x 2" + pci_form},
        {qx7_fw, "4", "gen300x1", "--pci gen300x1" + pci_form},
        {qx7_fw, "4", "gen03x4", "--pci gen03x4" + pci_form},
        {qx3_fw, "2", nullptr,
         "--ports 2: a QX3 image is for a card of 1 port; give --ports 1\n"},
        {qx7_fw, "5", nullptr,
         "--ports 5: a QX7 image is for a card of 1 to 4 ports; give "
         "--ports 1 to 4\n"},
        {qx7_fw, "4", "gen6x16", ""},
        {qx7_fw, "1", "gen1", ""},
        {qx3_fw, "1", "gen2x1", ""},
    };
    for (const offline_case& c : cases) {
        SCOPED_TRACE(std::string("--ports ") + c.ports + " --pci " + (c.pci ? c.pci : "-"));
        const std::string out = path("gen.bin");
        std::filesystem::remove(out);
        std::vector<std::string> args = {"--genbin", "-f", c.fw, "--ports", c.ports, "-o", out};
        if (c.pci != nullptr) {
            args.push_back("--pci");
            args.push_back(c.pci);
        }
        const run_result r = tool(args);
        if (c.out.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, c.out);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

} // namespace
