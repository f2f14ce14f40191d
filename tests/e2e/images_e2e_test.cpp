// Firmware and PXE writes and the version query of qxupdate_tool, against the simulated driver
// for a QX7 and a QX3 card.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_bytes.h"
#include "image/images.h"
#include "sim_testbed.h"
#include "tool_runner.h"

namespace {

using namespace qxtest;
using bytes = std::vector<uint8_t>;

// One demo card and where its layout puts things, written out here.
struct card_case {
    const char* name;
    const char* ifname;
    size_t card;
    bool qx3;
    size_t flash_size, ucfg, pxe, pxe_max;
};
const card_case QX7_CARD = {"QX7", "eth1", 0, false, 0xCA000, 0x41000, 0x4a000, 0x80000};
const card_case QX3_CARD = {"QX3", "eth5", 1, true, 0x80000, 0x1e000, 0x20000, 0x60000};

// A PXE option ROM: the signature, then filler.
bytes option_rom(size_t size, uint8_t fill) {
    bytes rom(size, fill);
    rom.at(0) = 0x55;
    rom.at(1) = 0xaa;
    return rom;
}

void PrintTo(const card_case& c, std::ostream* os) {
    *os << c.name;
}

ucfg_mac_sn card_record() {
    return make_ucfg({.macs = {"00:a0:c9:00:00:10", "00:a0:c9:00:00:11", "00:a0:c9:00:00:12",
                               "00:a0:c9:00:00:13"},
                      .sn = "CARD-SN-7",
                      .pn = "PN-CARD",
                      .product = "Lab card"});
}

bytes record_bytes(const ucfg_mac_sn& rec) {
    bytes out(sizeof rec);
    std::memcpy(out.data(), &rec, sizeof rec);
    return out;
}

// What the card holds before the run: an older firmware, the card's record, a PXE ROM.
bytes initial_flash(const card_case& c) {
    bytes flash = erased_image(c.flash_size);
    const bytes old_fw = firmware_image(c.qx3, 0, 0x5a);
    std::copy(old_fw.begin(), old_fw.end(), flash.begin());
    put_record(flash, c.ucfg, card_record());
    for (size_t i = 0; i < 0x800; ++i)
        flash[c.pxe + i] = static_cast<uint8_t>(i * 7);
    return flash;
}

void put_le32(bytes& b, size_t off, uint32_t v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

// The image as the tool should send it: the card's record over the file's user configuration
// area (as much of it as the file holds), and a trailer computed again when the file had one.
bytes expected_firmware(const bytes& file, const card_case& c, bool keep_record, bool trailer) {
    bytes image = file;
    if (trailer)
        std::fill(image.begin() + 504, image.begin() + 512, 0);
    if (keep_record && image.size() >= c.ucfg + 96) {
        const bytes rec = record_bytes(card_record());
        for (size_t i = 0; i < rec.size() && c.ucfg + i < image.size(); ++i)
            image[c.ucfg + i] = rec[i];
    }
    if (trailer) {
        const uint32_t crc = firmware_crc(image);
        put_le32(image, 504, 0x43524332);
        put_le32(image, 508, crc);
    }
    return image;
}

class ImagesOnSim : public ::testing::TestWithParam<card_case> {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        restart();
    }

    // A simulator whose cards hold the initial flash.
    void restart() {
        sim_.reset();
        sim_.emplace();
        const card_case& c = GetParam();
        before_ = initial_flash(c);
        add_demo_cards(*sim_, c.qx3 ? bytes{} : before_, c.qx3 ? before_ : bytes{});
        sim_->start();
    }

    std::string file(const std::string& name, const bytes& content) {
        return qxtest::write_file_bytes(sim_->dir() + "/" + name, content);
    }

    bytes flash() const { return sim_->flash(GetParam().card); }

    std::optional<simulator> sim_;
    bytes before_;
};

// ---- firmware writes -----------------------------------------------------------------------

struct firmware_case {
    const char* what;
    size_t size_past_ucfg; // how far the file reaches past the user configuration offset
    bool trailer;
    bool overwrite_all;
    bool record_copied;
};

const firmware_case firmware_cases[] = {
    {"trailer, record kept", 0x1000, true, false, true},
    {"trailer, --overwrite_all_usr_cfg", 0x1000, true, true, false},
    {"no trailer, record kept", 0x1000, false, false, true},
    {"default length", 0, true, false, false},
    {"ends one byte short of the magic", 95, true, false, false},
    {"ends inside the record", 200, true, false, true},
    {"no trailer, ends inside the record", 96, false, false, true},
};

TEST_P(ImagesOnSim, firmware_write_keeps_the_card_configuration) {
    const card_case& c = GetParam();
    for (const auto& f : firmware_cases) {
        SCOPED_TRACE(f.what);
        restart();
        const bytes fw = firmware_image(c.qx3, c.ucfg + f.size_past_ucfg, 3, f.trailer);
        std::vector<std::string> args = {"-q", "-d", c.ifname, "-f", file("fw.bin", fw)};
        if (f.overwrite_all)
            args.push_back("--overwrite_all_usr_cfg");
        // A file without a trailer is written only under the override.
        if (!f.trailer)
            args.push_back("--no-image-check");
        const run_result r = sim_->run_tool(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        const bytes sent = expected_firmware(fw, c, f.record_copied, f.trailer);
        bytes expected = before_;
        std::copy(sent.begin(), sent.end(), expected.begin());
        const bytes now = flash();
        EXPECT_EQ(hex_diff(expected, now), "");

        bytes written(now.begin(), now.begin() + static_cast<ptrdiff_t>(fw.size()));
        EXPECT_EQ(check_crc(written.data(), static_cast<int>(written.size())), f.trailer ? 0 : 1);
    }
}

// A file whose trailer does not match stops the run before anything is written: neither the PXE
// image of the same run nor its record change reaches the card.
TEST_P(ImagesOnSim, wrong_crc_stops_before_any_write) {
    const card_case& c = GetParam();
    bytes fw = firmware_image(c.qx3, c.ucfg + 0x1000, 4);
    fw[0x100] ^= 0x01;
    const bytes pxe = option_rom(0x3000, 8);
    const run_result r = sim_->run_tool({"-q", "-d", c.ifname, "--pxe", file("pxe.rom", pxe), "-f",
                                         file("fw.bin", fw), "--sn", "NEW-SN"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nfile crc error\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
    EXPECT_EQ(hex_diff(before_, flash()), "");
}

// A card that hands back less than a whole record cannot have its configuration kept: the
// firmware is not written rather than written with a wiped or partial record.
TEST_P(ImagesOnSim, short_record_reply_stops_before_the_firmware_write) {
    const card_case& c = GetParam();
    const bytes fw = firmware_image(c.qx3, c.ucfg + 0x1000, 5);
    for (const char* fault : {"reply_data_bytes 0", "reply_data_bytes 100"}) {
        SCOPED_TRACE(fault);
        restart();
        // Aimed past the load, at the read that fetches the record to keep.
        const std::string port = c.ifname;
        sim_->control(port + " after 1\n" + port + " " + fault);
        const run_result r = sim_->run_tool({"-q", "-d", c.ifname, "-f", file("fw.bin", fw)});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("io eeprom error!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
        EXPECT_EQ(hex_diff(before_, flash()), "");
    }
}

// Images larger than the card's flash or PXE area are refused before anything is written.
TEST_P(ImagesOnSim, oversized_images_are_refused_before_any_write) {
    const card_case& c = GetParam();
    const bytes good_fw = firmware_image(c.qx3, 0, 6);
    const bytes good_pxe = option_rom(0x1000, 0x42);
    struct refusal {
        const char* what;
        bytes fw, pxe;
    } const cases[] = {
        {"firmware larger than the flash", firmware_image(c.qx3, c.flash_size + 1, 7), good_pxe},
        {"PXE larger than its area", good_fw, bytes(c.pxe_max + 1, 0x42)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const run_result r = sim_->run_tool(
            {"-q", "-d", c.ifname, "--pxe", file("pxe.rom", k.pxe), "-f", file("fw.bin", k.fw)});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("larger than"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
        EXPECT_EQ(hex_diff(before_, flash()), "");
    }

    // Exactly the area's size is accepted.
    const bytes full_pxe = option_rom(c.pxe_max, 0x24);
    const run_result r = sim_->run_tool({"-q", "-d", c.ifname, "--pxe", file("pxe.rom", full_pxe)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const bytes now = flash();
    EXPECT_EQ(hex_diff(full_pxe, bytes(now.begin() + static_cast<ptrdiff_t>(c.pxe),
                                       now.begin() + static_cast<ptrdiff_t>(c.pxe + c.pxe_max))),
              "");
}

// Firmware built for the other chip, a file of another maker's chip group, an option ROM given
// to -f (shorter than the boot configuration page), or on a QX3 card a file without a chip-group
// word (built for QX7, it would overwrite the QX3 card's trim information) would leave the card
// without working firmware: refused before the PXE image of the same run is written.
TEST_P(ImagesOnSim, firmware_for_another_chip_is_refused_before_any_write) {
    const card_case& c = GetParam();
    const std::string refusal = c.qx3 ? "fw bin is not for QX3 !\n" : "fw bin is not for QX7 !\n";
    bytes foreign = firmware_image(c.qx3, 0, 3);
    for (int i = 0; i < 4; ++i)
        foreign[60 + i] = static_cast<uint8_t>(0x12345678u >> (8 * i));
    bytes unmarked = firmware_image(c.qx3, 0, 4, false);
    std::fill(unmarked.begin() + 60, unmarked.begin() + 64, 0);
    struct refused {
        const char* what;
        bytes fw;
    } const cases[] = {
        {"the other chip's firmware", firmware_image(!c.qx3, 0, 2)},
        {"another chip group", foreign},
        {"an option ROM", bytes(63, 0x55)},
        {"no chip-group word", unmarked},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Without a trailer the unmarked file would be refused for that.
        const run_result r = sim_->run_tool({"-q", "-d", c.ifname, "--pxe",
                                             file("pxe.rom", option_rom(0x1000, 0x42)), "-f",
                                             file("fw.bin", k.fw), "--no-image-check"});
        if (!c.qx3 && k.fw == unmarked) {
            // Files older than the word were built for QX7.
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("writing flash.... Done"), std::string::npos) << r.out;
            restart();
            continue;
        }
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, std::string(c.ifname) + " port0\n" + refusal);
        EXPECT_EQ(hex_diff(before_, flash()), "");
    }
}

// -a over a QX7 and a QX3 card checks every card's inputs against its own chip before the first
// card is written: one card's refusal leaves every card as it was, with or without --jobs.
TEST_P(ImagesOnSim, all_cards_are_checked_before_any_is_written) {
    const card_case& c = GetParam();
    const card_case& other = c.qx3 ? QX7_CARD : QX3_CARD;
    const std::string other_refusal = std::string(other.ifname) + " port0\n" +
                                      (other.qx3 ? "fw bin is not for QX3 !\n"
                                                 : "fw bin is not for QX7 !\n");
    const bytes other_before = sim_->flash(other.card);
    // A PXE image the QX7 card's area takes and the QX3 card's does not.
    const bytes big_pxe = option_rom(QX3_CARD.pxe_max + 1, 0x42);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out; // after "get 2 device info\n"
    } cases[] = {
        {"this card's firmware",
         {"-f", file("fw.bin", firmware_image(c.qx3, 0, 9))},
         other_refusal},
        {"a PXE image too large for the QX3 card",
         {"--pxe", file("pxe.rom", big_pxe), "--sn-show"},
         "eth5 port0\nPXE file " + sim_->dir() +
             "/pxe.rom is 393217 bytes, larger than the "
             "393216 bytes this adapter has for it\n"},
    };
    for (const auto& k : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(k.what) + ", --jobs " + jobs);
            std::vector<std::string> args = {"-q", "-a", "--jobs", jobs};
            args.insert(args.end(), k.args.begin(), k.args.end());
            const run_result r = sim_->run_tool(args);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "get 2 device info\n" + k.out);
            EXPECT_EQ(hex_diff(before_, flash()), "");
            EXPECT_EQ(hex_diff(other_before, sim_->flash(other.card)), "");
        }
    }
}

// A reply that ends before the data its header counts is a failed read: a dump writes no file
// and a firmware write does not go out with a record that lost its tail.
TEST_P(ImagesOnSim, reply_cut_short_is_a_failed_read) {
    const card_case& c = GetParam();
    const std::string port = c.ifname;
    // Aimed past the load of the record.
    sim_->control(port + " after 1\n" + port + " cut_reply 100");
    const std::string dump = sim_->dir() + "/record.bin";
    run_result r = sim_->run_tool({"-q", "-d", c.ifname, "--dp", "2", "-o", dump});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, port + " port0\nshort reply: 100 of 4096 data bytes for partition 2\n"
                            "read flash dump_para failed \n");
    EXPECT_FALSE(std::filesystem::exists(dump));

    restart();
    sim_->control(port + " after 1\n" + port + " cut_reply 100");
    r = sim_->run_tool(
        {"-q", "-d", c.ifname, "-f", file("fw.bin", firmware_image(c.qx3, c.ucfg + 0x1000, 5))});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("io eeprom error!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
    EXPECT_EQ(hex_diff(before_, flash()), "");
}

// Files that are not what they are given for are refused before any write, with a line that
// names the file and what it lacks; --no-image-check writes them all the same, but never a
// file whose CRC is wrong.
TEST_P(ImagesOnSim, files_that_fail_the_content_checks_are_refused_before_any_write) {
    const card_case& c = GetParam();
    const bytes good = firmware_image(c.qx3, 0, 11);
    bytes zeros(c.qx3 ? 0x1E000 : 0x41000, 0);
    if (c.qx3) // a file without the QX3 word is refused by the chip check on that card
        put_le32(zeros, 60, 0x88488208);
    bytes flipped = good;
    flipped[505] ^= 0x04;
    bytes wrong_crc = good;
    wrong_crc[0x1000] ^= 0x01;
    const std::string port = std::string(c.ifname) + " port0\n";
    const std::string override_note = " (--no-image-check writes it all the same)\n";
    struct content_case {
        const char* what;
        const char* option;
        bytes content;
        std::string refusal; // after "<kind> file <path> "; empty for a wrong CRC
        bool override_writes;
    } const cases[] = {
        {"100 bytes", "-f", bytes(good.begin(), good.begin() + 100),
         "is 100 bytes, too short to carry the CRC trailer at bytes 504-511", true},
        {"zeros", "-f", zeros, "has no CRC trailer: bytes 504-507 are not \"2CRC\"", true},
        {"marker with one bit flipped", "-f", flipped,
         "has a damaged CRC trailer: bytes 504-507 are one bit away from \"2CRC\"", true},
        {"firmware image as --pxe", "--pxe", good,
         "does not start with the option ROM signature 0x55 0xAA", true},
        {"configuration backup as --pxe", "--pxe", bytes(0x1000, 0xff),
         "does not start with the option ROM signature 0x55 0xAA", true},
        {"wrong CRC", "-f", wrong_crc, "", false},
    };
    for (const auto& k : cases) {
        for (const bool override_given : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (override_given ? ", --no-image-check" : ""));
            restart();
            const std::string name = file("input.bin", k.content);
            std::vector<std::string> args = {"-q", "-d", c.ifname, "--sn", "NEW-SN", k.option,
                                             name};
            if (override_given)
                args.push_back("--no-image-check");
            const run_result r = sim_->run_tool(args);
            if (override_given && k.override_writes) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_NE(hex_diff(before_, flash()), "");
                continue;
            }
            const std::string kind = std::string(k.option) == "-f" ? "firmware" : "PXE";
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, port + (k.refusal.empty()
                                         ? std::string("file crc error\n")
                                         : kind + " file " + name + " " + k.refusal +
                                               override_note));
            EXPECT_EQ(hex_diff(before_, flash()), "");
        }
    }
}

// The same checks hold for every card of -a, at once with --jobs, and for an image file.
TEST_P(ImagesOnSim, content_checks_hold_for_all_cards_and_image_files) {
    const card_case& c = GetParam();
    const std::string rom = file("rom.bin", firmware_image(c.qx3, 0x1000, 12));
    const bytes other_before = sim_->flash(c.qx3 ? QX7_CARD.card : QX3_CARD.card);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const run_result r = sim_->run_tool({"-q", "-a", "--jobs", jobs, "--pxe", rom});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("rom.bin does not start with the option ROM signature"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("writing flash"), std::string::npos) << r.out;
        EXPECT_EQ(hex_diff(before_, flash()), "");
        EXPECT_EQ(hex_diff(other_before, sim_->flash(c.qx3 ? QX7_CARD.card : QX3_CARD.card)),
                  "");
    }

    const std::string image = file("image.bin", before_);
    const std::string out = sim_->dir() + "/out.bin";
    const run_result r =
        sim_->run_tool({"-q", "--eeprom", image, "--eeprom-out", out, "--pxe", rom});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("rom.bin does not start with the option ROM signature"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A file that reaches past the user configuration area covers the card's own PCS/PHY or trim
// information: refused without --write-card-areas, and named by a dry run that has it.
TEST_P(ImagesOnSim, card_areas_are_written_only_with_consent) {
    const card_case& c = GetParam();
    const size_t card_area = c.ucfg + 0x1000;
    const std::string area = c.qx3 ? "trim information area (flash 0x1f000-0x1ffff)"
                                   : "PCS/PHY area (flash 0x42000-0x49fff)";
    const std::string plan = c.qx3 ? "dry run:   overwrites the card's own trim information area "
                                     "0x1f000-0x1ffff (--write-card-areas)\n"
                                   : "dry run:   overwrites the card's own PCS/PHY area "
                                     "0x42000-0x49fff (--write-card-areas)\n";
    for (const size_t len : {card_area + 1, c.flash_size}) {
        SCOPED_TRACE(len);
        restart();
        const bytes fw = firmware_image(c.qx3, len, 13);
        const std::string name = file("full.bin", fw);
        run_result r = sim_->run_tool({"-q", "-d", c.ifname, "-f", name});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, std::string(c.ifname) + " port0\nfirmware file " + name + " is " +
                             std::to_string(len) + " bytes and reaches the card's own " + area +
                             ", which no read gives back whole: give --write-card-areas to "
                             "overwrite it\n");
        EXPECT_EQ(hex_diff(before_, flash()), "");

        r = sim_->run_tool({"-q", "-d", c.ifname, "-f", name, "--write-card-areas", "--dry-run"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(plan), std::string::npos) << r.out;
        EXPECT_EQ(hex_diff(before_, flash()), "");

        r = sim_->run_tool({"-q", "-d", c.ifname, "-f", name, "--write-card-areas"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        bytes expected = before_;
        const bytes sent = expected_firmware(fw, c, true, true);
        std::copy(sent.begin(), sent.end(), expected.begin());
        EXPECT_EQ(hex_diff(expected, flash()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ImagesOnSim, ::testing::Values(QX7_CARD, QX3_CARD),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- --fw-version --------------------------------------------------------------------------

class VersionOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = start_demo_sim(sim_))
            GTEST_SKIP() << *why;
    }
    std::optional<simulator> sim_;
};

// The firmware version shows most significant byte first, the PXE version byte 0 first. A card
// without a valid record says so and the run goes on to a normal end.
TEST_F(VersionOnSim, lines_or_not_supported) {
    struct version_case {
        const char* ifname;
        const char* faults; // control commands applied before the run
        std::string out;
    } const cases[] = {
        {"eth1", "", "eth1 port0\n FW\t: 1.4.2.0\n PXE\t: 2.1.0\n Flashed\t: FW 1.4.2.0, PXE 2.1.0\n"},
        {"eth5", "", "eth5 port0\n FW\t: 1.1.0.3\n PXE\t: 1.0.5\n Flashed\t: FW 1.1.0.3, PXE 1.0.5\n"},
        // Aimed past the load of the user configuration, which needs a whole record.
        {"eth1", "eth1 after 1\neth1 reply_data_bytes 20\n",
         "eth1 port0\n FW\t: 1.4.2.0\n PXE\t: 2.1.0\n Flashed\t: FW 1.4.2.0, PXE 2.1.0\n"},
        {"eth1", "eth1 after 1\neth1 reply_data_bytes 19\n",
         "eth1 port0\n show fw version not supported!\n"},
        {"eth5", "eth5 no_version on\n", "eth5 port0\n show fw version not supported!\n"},
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(std::string(v.ifname) + " " + v.faults);
        sim_->control("all reset\n");
        if (*v.faults)
            sim_->control(v.faults);
        const run_result r = sim_->run_tool({"-q", "-d", v.ifname, "--fw-version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, v.out);
    }
}

// The flashed version changes with the write and runs once the card restarts: the restart is
// pending from the write until then, in the text and in the JSON.
TEST_F(VersionOnSim, flashed_version_after_a_write_until_the_card_restarts) {
    firmware_desc desc;
    desc.version = 0x01050000;
    const std::string fw = write_file_bytes(sim_->dir() + "/v15.bin", make_firmware(desc));
    const run_result written = sim_->run_tool({"-q", "-d", "eth1", "-f", fw, "--fw-version"});
    ASSERT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_NE(written.out.find(" FW\t: 1.4.2.0\n PXE\t: 2.1.0\n Flashed\t: FW 1.5.0.0, PXE 2.1.0\n"),
              std::string::npos)
        << written.out;
    const auto pending = [&] {
        const run_result r = sim_->run_tool({"-q", "--json", "-d", "eth1", "--fw-version"});
        EXPECT_EQ(r.status, 0) << r.err;
        const nlohmann::json v = nlohmann::json::parse(r.out)["ports"][0]["fw_version"];
        EXPECT_EQ(v["flashed_fw"], "1.5.0.0");
        return v["reboot_required"];
    };
    EXPECT_EQ(pending(), true);
    // The other card was not written.
    const run_result other = sim_->run_tool({"-q", "-d", "eth5", "--fw-version"});
    EXPECT_NE(other.out.find(" Flashed\t: FW 1.1.0.3, PXE 1.0.5\n"), std::string::npos) << other.out;
    sim_->control("eth1 restart now\n");
    EXPECT_EQ(pending(), false);
}

// ---- --genbin through the program ---------------------------------------------------------

// The program's status follows the generation's result: 0 with the file written, 255 on a
// refusal, whether generation returned it or ended the process itself.
TEST(GenBinProgram, status_follows_the_generation) {
    char tmpl[] = "/tmp/qx_genbin_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string fw = qxtest::write_file_bytes(dir + "/fw.bin", firmware_image(false, 0, 9));
    const std::string out = dir + "/image.bin";
    struct genbin_case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
    } const cases[] = {
        {"image written",
         {"--ports", "2", "-f", fw, "-o", out, "--sn", "E2E-SN"},
         0,
         "gen bin: " + out + " 270336 bytes\n"},
        {"no --ports",
         {"-f", fw, "-o", out},
         255,
         "please set numbers of ports by -ports <num-ports>\n"},
        {"no firmware", {"--ports", "2", "-o", out}, 255, "please input fw.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(out);
        qxtest::run_request req;
        req.argv = {QX_TOOL_PATH, "-q", "--genbin"};
        req.argv.insert(req.argv.end(), c.args.begin(), c.args.end());
        const qxtest::process_result r = qxtest::run_tool(req);
        ASSERT_TRUE(r.started()) << r.setup_error;
        EXPECT_EQ(r.exit_status, c.status) << r.describe();
        EXPECT_EQ(r.out, c.out);
        if (c.status == 0)
            EXPECT_EQ(std::filesystem::file_size(out), 0x42000u);
        else
            EXPECT_FALSE(std::filesystem::exists(out));
    }
    std::filesystem::remove_all(dir);
}

#ifdef QX_MKIMAGE_PATH
// An image generated from a file with a CRC trailer, its configuration edited, carries a trailer
// of its own: qx-mkimage's check and the tool's own -f both take it.
TEST(GenBinProgram, generated_image_passes_the_check_and_flashes) {
    std::optional<simulator> sim;
    if (auto why = start_demo_sim(sim))
        GTEST_SKIP() << *why;
    const std::string fw =
        qxtest::write_file_bytes(sim->dir() + "/fw.bin", firmware_image(false, 0, 9));
    const std::string out = sim->dir() + "/image.bin";
    const run_result made =
        sim->run_tool({"-q", "--genbin", "--ports", "4", "-f", fw, "-o", out, "--pci", "gen3x4",
                       "--sn", "GEN-SN"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.out, "gen bin: " + out + " 270336 bytes\n");

    qxtest::run_request check;
    check.argv = {QX_MKIMAGE_PATH, "check", out};
    const qxtest::process_result checked = qxtest::run_tool(check);
    EXPECT_EQ(checked.exit_status, 0) << checked.describe();

    const run_result flashed = sim->run_tool({"-q", "-d", "eth1", "-f", out});
    EXPECT_EQ(flashed.status, 0) << flashed.out << flashed.err;
    EXPECT_EQ(flashed.out.find("file crc error"), std::string::npos) << flashed.out;
}
#endif

// Options that have nothing to act on in generation are refused, and nothing is written.
TEST(GenBinProgram, card_options_are_refused) {
    char tmpl[] = "/tmp/qx_genbin_opts_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string fw = qxtest::write_file_bytes(dir + "/fw.bin", firmware_image(false, 0, 9));
    const std::string out = dir + "/image.bin";
    const struct {
        std::vector<std::string> args;
        const char* option;
    } cases[] = {
        {{"--eeprom", fw}, "--eeprom"},
        {{"--eeprom-out", dir + "/x"}, "--eeprom-out"},
        {{"--dp", "3"}, "--dp"},
        {{"--sn-show"}, "--sn-show"},
        {{"--dump0"}, "--dump0"},
        {{"-d", "eth1"}, "-d"},
        {{"--slot", "01:00.0"}, "--slot"},
        {{"-a"}, "-a"},
        {{"--dump-image", dir + "/x"}, "--dump-image"},
        {{"--integrity"}, "--integrity"},
        {{"--no-verify"}, "--no-verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        qxtest::run_request req;
        req.argv = {QX_TOOL_PATH, "-q", "--genbin", "--ports", "2", "-f", fw, "-o", out};
        req.argv.insert(req.argv.end(), c.args.begin(), c.args.end());
        const qxtest::process_result r = qxtest::run_tool(req);
        ASSERT_TRUE(r.started()) << r.setup_error;
        EXPECT_EQ(r.exit_status, 255) << r.describe();
        EXPECT_EQ(r.out, std::string(c.option) + " has no effect with --genbin\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
    }
    std::filesystem::remove_all(dir);
}

} // namespace
