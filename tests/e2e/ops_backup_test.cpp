// --backup against the simulator: the saved files are the flash as it was before the run, the
// manifest describes them, the printed command lines put them back, directory names cannot
// leave the backup directory, and a backup that cannot be made stops the run before the card
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ops_bed.h"

namespace {

using namespace qxtest;
namespace fs = std::filesystem;

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The command lines the run printed to put the backup back.
std::vector<std::string> restore_commands(const std::string& out) {
    std::vector<std::string> commands;
    for (const std::string& line : lines_of(out))
        if (line.rfind("  qxupdate_tool ", 0) == 0)
            commands.push_back(line.substr(2));
    return commands;
}

std::string crc_text(const std::vector<uint8_t>& bytes) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", firmware_crc(bytes));
    return buf;
}

class Backup : public ops_images_bed {
  protected:
    void SetUp() override {
        ops_images_bed::SetUp();
        if (IsSkipped())
            return;
        dir_ = path("backups");
    }

    // The one directory a run made under dir_, checked against the name it must have.
    std::string only_backup(const std::string& identity, const std::string& slot = "0000_01_00.0") {
        const std::vector<std::string> names = entries_of(dir_);
        EXPECT_EQ(names.size(), 1u);
        if (names.empty())
            return "";
        const std::regex name(
            std::regex_replace(slot + "-" + identity, std::regex(R"([.$()\[\]])"), R"(\$&)") +
            R"(-\d{8}T\d{6}Z)");
        EXPECT_TRUE(std::regex_match(names[0], name)) << names[0];
        return dir_ + "/" + names[0];
    }

    // Runs each printed command through the simulator, as an operator would.
    void run_commands(const std::vector<std::string>& commands) {
        for (const std::string& command : commands) {
            std::vector<std::string> words = split_words(command);
            ASSERT_EQ(words.at(0), "qxupdate_tool");
            words.erase(words.begin());
            const run_result r = tool(words);
            EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
        }
    }

    std::string dir_;
};

TEST_F(Backup, holds_the_flash_before_the_run_and_its_commands_restore_it) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    new_log_lines();
    const run_result r = tool({"-d", "eth1", "-f", path("fw.bin"), "--pxe",
                                            path("pxe.bin"), "--sn", "SN-NEW", "--backup", dir_});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = only_backup("SN-0001");

    const std::string restore = "qxupdate_tool --slot 0000:01:00.0 ";
    const std::vector<std::string> commands = {
        // The card held firmware without a trailer and a PXE area without an option ROM: they go
        // back as they were only under the override.
        restore + "-f " + saved + "/PART_FW.bin --overwrite_all_usr_cfg --no-image-check",
        restore + "--pxe " + saved + "/IPXE.bin --no-image-check",
        // The run gave the card another serial number: putting the saved one back says so.
        restore + "--restore-cfg " + saved + "/PART_MAC_ADDR.bin --replace-identity"};
    EXPECT_EQ(r.out,
              "eth1 port0\n"
              "backup: PART_FW, IPXE, PART_MAC_ADDR, PART_CFG saved in " +
                  saved +
                  "\n"
                  "backup: to write the saved partitions back:\n  " +
                  commands[0] + "\n  " + commands[1] + "\n  " + commands[2] +
                  "\n"
                  "writing flash.... Done\nwriting flash.... Done\nwriting flash.... Done\n");

    // Saved before anything was written: every read of the backup precedes the first write.
    const std::vector<std::string> log = new_log_lines();
    ASSERT_GE(log.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NE(log[i].find(" cmd=read "), std::string::npos) << log[i];

    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } files[] = {{"PART_FW.bin", slice_of(before, 0, 0x41000)},
                 {"IPXE.bin", slice_of(before, 0x4a000, 0x80000)},
                 {"PART_MAC_ADDR.bin", slice_of(before, 0x41000, 480)},
                 {"PART_CFG.bin", slice_of(before, 0x40000, 4096)}};
    for (const auto& f : files)
        EXPECT_TRUE(same_bytes_as(f.bytes, file_contents(saved + "/" + f.file))) << f.file;

    const std::string manifest =
        "# qxupdate_tool backup, taken before the card was written\n"
        "# crc32: the firmware trailer's CRC (seed 0xffffffff, no final inversion)\n"
        "# values: backslash, line break, tab and carriage return escaped as in C, other bytes "
        "outside printable ASCII as \\ooo (octal)\n"
        "pci_address 0000:01:00.0\ninterface eth1\nchip QX7\nidentity SN-0001\n"
        "partion PART_FW file=PART_FW.bin bytes=266240 crc32=" +
        crc_text(files[0].bytes) +
        " version=1.4.2.0\n"
        "partion IPXE file=IPXE.bin bytes=524288 crc32=" +
        crc_text(files[1].bytes) +
        " version=2.1.0\n"
        "partion PART_MAC_ADDR file=PART_MAC_ADDR.bin bytes=480 crc32=" +
        crc_text(files[2].bytes) +
        "\n"
        "partion PART_CFG file=PART_CFG.bin bytes=4096 crc32=" +
        crc_text(files[3].bytes) + "\nrestore " + commands[0] + "\nrestore " + commands[1] +
        "\nrestore " + commands[2] + "\n";
    const std::vector<uint8_t> text = file_contents(saved + "/MANIFEST");
    EXPECT_EQ(std::string(text.begin(), text.end()), manifest);

    ASSERT_FALSE(same_bytes_as(before, sim_->flash(0)));
    run_commands(restore_commands(r.out));
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));
}

// The identity in the name comes from flash: the serial number made safe, or the MAC of port 0
// when there is none; a record that cannot be restored is said so.
TEST_F(Backup, names_come_from_what_the_card_holds_and_stay_inside_the_directory) {
    start();
    ucfg_mac_sn no_magic = qx7_record();
    no_magic.magic = 0;
    std::vector<uint8_t> erased(480, 0xff);
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        std::string identity;
        std::string last_command; // after --slot 0000:01:00.0; "" for none
        bool refused_record;
    } cases[] = {
        {"serial", raw_bytes(qx7_record()), "SN-0001", "--restore-cfg", false},
        {"hostile_serial",
         raw_bytes(make_ucfg({{"00:a0:c9:00:00:10"}, "../../x y$(z)", "", ""})), ".._.._x_y__z_",
         "--restore-cfg", false},
        {"no_serial", raw_bytes(make_ucfg({{"00:a0:c9:00:00:10"}, "", "", ""})), "00a0c9000010",
         "--restore-cfg", false},
        {"erased", erased, "ffffffffffff", "--reset-cfg", false},
        {"no_magic", raw_bytes(no_magic), "00a0c9000010", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write_partition(sim_->maintain_path("eth1"), 3, c.record), 0);
        fs::remove_all(dir_);
        const std::vector<std::string> work_before = entries_of(work_);
        std::vector<std::string> args = {"-d", "eth1", "--pn", "PN-NEW", "--backup", dir_};
        // A save over a record without the magic is refused unless the operator says what
        // becomes of it; the backup still holds the bytes as the card had them.
        if (c.refused_record)
            args.push_back("--repair-record");
        const run_result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string saved = only_backup(c.identity);
        EXPECT_TRUE(same_bytes_as(c.record, file_contents(saved + "/PART_MAC_ADDR.bin")));
        std::vector<std::string> work_after = entries_of(work_);
        std::erase(work_after, "backups");
        EXPECT_EQ(work_after.size(), work_before.size()) << "made something outside " << dir_;

        const std::vector<std::string> commands = restore_commands(r.out);
        std::string last = commands.empty() ? "" : commands.back();
        EXPECT_EQ(last.find("-f "), std::string::npos) << "nothing of the firmware was saved";
        if (c.last_command.empty())
            EXPECT_TRUE(commands.empty()) << r.out;
        else
            EXPECT_EQ(last.substr(0, last.find(' ', 34)),
                      "qxupdate_tool --slot 0000:01:00.0 " + c.last_command);
        EXPECT_EQ(r.out.find("backup: the saved record has no user configuration record magic; "
                             "--restore-cfg refuses it\n") != std::string::npos,
                  c.refused_record)
            << r.out;
    }
}

// A whole image reaches into areas the driver returns only in part: what it returns of them is
// saved (the PXE area, the first 4 KiB of the PCS/PHY area) and the run names exactly the bytes
// that are not. The firmware partition's trailer covered the longer image it came from, so a
// second copy carries a trailer -f accepts; putting that back restores everything saved that a
// command can write back.
TEST_F(Backup, a_whole_image_saves_what_the_driver_returns_and_names_the_rest) {
    std::vector<uint8_t> flash = firmware_image(false, 0xCA000, 5);
    put_record(flash, 0x41000, qx7_record());
    start(flash);
    const std::vector<uint8_t> before = sim_->flash(0);
    const run_result r =
        tool({"-d", "eth1", "-f", path("fw_full.bin"), "--backup", dir_, "--write-card-areas"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = only_backup("SN-0001");
    const std::vector<std::string> lines = lines_of(r.out);
    const std::vector<std::string> expected = {
        "backup: PART_FW, IPXE, PART_MAC_ADDR, PART_CFG, PCSPHY saved in " + saved,
        "backup: flash bytes 0x411e0-0x41fff that the firmware file covers are not saved: the "
        "driver returns no copy of them",
        "backup: flash bytes 0x43000-0x49fff that the firmware file covers are not saved: the "
        "driver returns no copy of them",
        "backup: PART_FW.bin carries a CRC trailer over a longer image, which -f refuses; "
        "PART_FW-restore.bin has it computed again (flash bytes 0x1fc-0x1ff then differ from "
        "PART_FW.bin)",
        "backup: no command writes PCSPHY.bin back: -f writes that area only as part of a whole "
        "image"};
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6), expected);
    const std::vector<uint8_t> text = file_contents(saved + "/MANIFEST");
    EXPECT_NE(std::string(text.begin(), text.end())
                  .find("\nnot_saved 0x411e0-0x41fff\nnot_saved 0x43000-0x49fff\n"),
              std::string::npos);
    EXPECT_TRUE(
        same_bytes_as(slice_of(before, 0x42000, 0x1000), file_contents(saved + "/PCSPHY.bin")));

    // The raw copy is the flash, and the tool refuses it as a firmware file.
    EXPECT_TRUE(same_bytes_as(slice_of(before, 0, 0x41000), file_contents(saved + "/PART_FW.bin")));
    const run_result raw = tool({"-d", "eth1", "-f", saved + "/PART_FW.bin"});
    EXPECT_EQ(raw.status, 255);
    EXPECT_EQ(raw.out, "eth1 port0\nfile crc error\n");

    run_commands(restore_commands(r.out));
    const std::vector<uint8_t> after = sim_->flash(0);
    std::vector<uint8_t> expected_fw = slice_of(before, 0, 0x41000);
    std::memcpy(expected_fw.data() + 0x1fc,
                file_contents(saved + "/PART_FW-restore.bin").data() + 0x1fc, 4);
    EXPECT_TRUE(same_bytes_as(expected_fw, slice_of(after, 0, 0x41000)));
    EXPECT_TRUE(
        same_bytes_as(file_contents(saved + "/PART_FW-restore.bin"), slice_of(after, 0, 0x41000)));
    EXPECT_TRUE(same_bytes_as(slice_of(before, 0x41000, 480), slice_of(after, 0x41000, 480)));
    EXPECT_TRUE(
        same_bytes_as(slice_of(before, 0x4a000, 0x80000), slice_of(after, 0x4a000, 0x80000)));
    // What the run said it could not save, and the PCS/PHY copy no command writes back, hold
    // the new image still.
    const std::vector<uint8_t> fw_full = file_contents(path("fw_full.bin"));
    EXPECT_TRUE(same_bytes_as(slice_of(fw_full, 0x411e0, 0x4a000 - 0x411e0),
                              slice_of(after, 0x411e0, 0x4a000 - 0x411e0)));
}

// A QX3 card has no PCS/PHY partition: its trim information, which a whole image overwrites,
// cannot be read at all, and the run names just that and the rest of the record's area.
TEST_F(Backup, a_whole_qx3_image_names_the_trim_information_as_not_saved) {
    start();
    const std::string fw = file("fw_qx3_full.bin", firmware_image(true, 0x80000, 3));
    const run_result r = tool({"-d", "eth5", "-f", fw, "--backup", dir_, "--write-card-areas"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" saved in ")),
              "backup: PART_FW, IPXE, PART_MAC_ADDR, PART_CFG");
    EXPECT_EQ(lines[2], "backup: flash bytes 0x1e1e0-0x1ffff that the firmware file covers are "
                        "not saved: the driver returns no copy of them");
}

// The serial number is the card's to choose: a line break and a terminal escape in it stay
// inside their value in the MANIFEST and in the JSON account. The directory was given relative
// to one working directory; the printed commands, run from another, put the card back.
TEST_F(Backup, hostile_serial_stays_in_its_line_and_commands_work_from_anywhere) {
    const std::string serial = "SN-9\nrestore --reset-cfg\x1b[2J";
    std::vector<uint8_t> flash = qx7_flash();
    put_record(flash, QX7_UCFG_OFFSET,
               make_ucfg({{"00:a0:c9:00:00:10", "00:a0:c9:00:00:11"}, serial, "PN-1", "P"}));
    start(flash);
    const std::vector<uint8_t> before = sim_->flash(0);
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    const run_result r = sim_->run_in_sysfs(
        {"/bin/sh", "-c",
         "cd " + path("a") + " && exec " QX_TOOL_PATH " -q -d eth1 --pn PN-NEW --backup bk"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> made = entries_of(path("a/bk"));
    ASSERT_EQ(made.size(), 1u);
    const std::string saved = path("a/bk/" + made[0]);
    EXPECT_EQ(made[0].substr(0, made[0].rfind('-')), "0000_01_00.0-SN-9_restore_--reset-cfg__2J");

    const std::vector<uint8_t> bytes = file_contents(saved + "/MANIFEST");
    const std::string manifest(bytes.begin(), bytes.end());
    const std::vector<std::string> lines = lines_of(manifest);
    for (const std::string& line : lines)
        for (const char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << int(c) << " in: " << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "identity SN-9\\nrestore --reset-cfg\\033[2J"),
              lines.end())
        << manifest;
    std::vector<std::string> restore_lines;
    for (const std::string& line : lines)
        if (line.rfind("restore ", 0) == 0)
            restore_lines.push_back(line);
    const std::vector<std::string> commands = restore_commands(r.out);
    ASSERT_EQ(commands.size(), 1u) << r.out;
    EXPECT_EQ(commands[0],
              "qxupdate_tool --slot 0000:01:00.0 --restore-cfg " + saved + "/PART_MAC_ADDR.bin");
    EXPECT_EQ(restore_lines, std::vector<std::string>{"restore " + commands[0]});

    ASSERT_FALSE(same_bytes_as(before, sim_->flash(0)));
    const run_result back = sim_->run_in_sysfs(
        {"/bin/sh", "-c", "cd " + path("b") + " && exec " QX_TOOL_PATH + commands[0].substr(13)});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));

    // The JSON account gives the same serial escaped as every report shows it: the line break
    // and the terminal's escape byte as \xHH, which JSON then writes with a doubled backslash.
    const run_result json = tool({"--json", "-d", "eth1", "--sn-show"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char c : json.out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_NE(json.out.find("SN-9\\\\x0arestore --reset-cfg\\\\x1b[2J"), std::string::npos) << json.out;
}

TEST_F(Backup, a_backup_that_cannot_be_made_stops_the_run_before_any_write) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    write_contents(path("plain"), {1});
    const std::string fw = path("fw.bin");
    const struct {
        const char* name;
        std::vector<std::string> argv; // with the tool's path in front unless a shell runs it
        const char* fault;
        std::string message; // a pattern for the last line printed; "" when nothing is
        std::string before;  // a pattern for the line before it; "" when any
    } cases[] = {
        {"not_a_directory",
         {"-d", "eth1", "-f", fw, "--backup", path("plain") + "/backups"},
         "",
         "backup failed: cannot open " + path("plain") + "/backups: Not a directory",
         ""},
        {"disk_full",
         {"/bin/sh", "-c",
          // The listing of the backup directory after the run goes to standard error.
          "mount -t tmpfs -o size=64k none " + path("small") + " && { " QX_TOOL_PATH
              " -q -d eth1 -f " + fw + " --backup " + path("small") + "; s=$?; ls -A " +
              path("small") + " >&2; exit $s; }"},
         "",
         "backup failed: cannot write " + path("small") +
             R"(/0000_01_00\.0-SN-0001-\d{8}T\d{6}Z/PART_FW\.bin: No space left on device)",
         // A truncated copy must never pass for a backup.
         "backup: the incomplete backup " + path("small") +
             R"(/0000_01_00\.0-SN-0001-\d{8}T\d{6}Z was removed)"},
        {"card_unreadable",
         {"-d", "eth1", "--reset-cfg", "--backup", dir_},
         "eth1 fail_reads 1\n",
         "eth1 port0",
         ""},
    };
    fs::create_directory(path("small"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fault)
            sim_->control(c.fault);
        new_log_lines();
        const run_result r =
            c.argv[0] == "/bin/sh" ? sim_->run_in_sysfs(c.argv) : tool(c.argv);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.message))) << r.out;
        EXPECT_EQ(r.err.find("0000_01_00"), std::string::npos) << r.err;
        if (!c.before.empty()) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex(c.before))) << r.out;
        }
        EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
        EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));
    }
}

// A file of a backup goes back to the card only as it was saved: one flipped bit (a MAC with
// another maker's prefix) is refused, whichever option names the file, before any write.
TEST_F(Backup, a_damaged_backup_file_is_refused_before_any_write) {
    start();
    ASSERT_EQ(tool({"-d", "eth1", "-f", path("fw.bin"), "--pxe", path("pxe.bin"), "--sn", "SN-NEW",
                    "--backup", dir_})
                  .status,
              0);
    const std::string saved = only_backup("SN-0001");
    const std::vector<uint8_t> card = sim_->flash(0);
    const struct {
        const char* file;
        size_t byte; // flipped in the file
        std::vector<std::string> args;
        std::string message; // the last line printed, from its start
    } cases[] = {
        {"PART_MAC_ADDR.bin", offsetof(ucfg_mac_sn, macaddr),
         {"--restore-cfg", saved + "/PART_MAC_ADDR.bin", "--replace-identity"},
         "--restore-cfg " + saved +
             "/PART_MAC_ADDR.bin refused: the file has 480 bytes with CRC-32 "},
        {"PART_FW.bin", 0x1000, {"-f", saved + "/PART_FW.bin", "--overwrite_all_usr_cfg"},
         saved + "/PART_FW.bin refused: the file has 266240 bytes with CRC-32 "},
        {"IPXE.bin", 7, {"--pxe", saved + "/IPXE.bin"},
         saved + "/IPXE.bin refused: the file has 524288 bytes with CRC-32 "},
        {"IPXE.bin", 7, {"--restore-backup", saved, "--replace-identity"},
         "--restore-backup " + saved + " refused: " + saved + "/IPXE.bin: the file has 524288 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.args[0]);
        const std::string file = saved + "/" + c.file;
        std::vector<uint8_t> bytes = file_contents(file);
        bytes[c.byte] ^= 0x02;
        write_contents(file, bytes);
        new_log_lines();
        std::vector<std::string> args = {"-d", "eth1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = tool(args);
        EXPECT_EQ(r.status, 255) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.message, 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find("the backup's MANIFEST lists"), std::string::npos);
        EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
        EXPECT_TRUE(same_bytes_as(card, sim_->flash(0)));
        bytes[c.byte] ^= 0x02;
        write_contents(file, bytes);
    }
    // Undamaged, the same file goes back (an erased PXE area carries no option ROM signature:
    // the backup's restore command gives the override, as here).
    EXPECT_EQ(tool({"-d", "eth1", "--pxe", saved + "/IPXE.bin", "--no-image-check"}).status, 0);
}

// One pass brings the card back to what it held before a firmware, PXE and settings run, after
// the checks of --restore-cfg: the card's identity and the chip.
TEST_F(Backup, restore_backup_brings_the_card_back_byte_for_byte) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    ASSERT_EQ(tool({"-d", "eth1", "-f", path("fw.bin"), "--pxe", path("pxe.bin"), "--sn", "SN-NEW",
                    "--led", "1 1 1 1", "--backup", dir_})
                  .status,
              0);
    const std::string saved = only_backup("SN-0001");
    const std::vector<uint8_t> changed = sim_->flash(0);
    ASSERT_FALSE(same_bytes_as(before, changed));

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message; // the start of the last line printed
    } refused[] = {
        {"another_identity", {"-d", "eth1", "--restore-backup", saved},
         "--restore-cfg " + saved + "/PART_MAC_ADDR.bin refused: the record is another card's"},
        {"another_chip", {"-d", "eth5", "--restore-backup", saved, "--replace-identity"},
         "--restore-backup refused: the backup was taken from a QX7 card, eth5 is on a QX3 card"},
        {"beside_a_file_of_its_own",
         {"-d", "eth1", "--restore-backup", saved, "-f", path("fw.bin")},
         "--restore-backup writes back one card's backup and does not go with -f"},
        {"not_a_backup",
         {"-d", "eth1", "--restore-backup", work_},
         "--restore-backup " + work_ + " refused: " + work_ + "/MANIFEST cannot be read"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        new_log_lines();
        const run_result r = tool(c.args);
        EXPECT_EQ(r.status, 255) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.message, 0), 0u) << r.out;
        EXPECT_TRUE(writes_in_log(new_log_lines()).empty());
    }
    EXPECT_TRUE(same_bytes_as(changed, sim_->flash(0)));

    const run_result r = tool({"-d", "eth1", "--restore-backup", saved, "--replace-identity"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lines_of(r.out).at(0), "restore backup: " + saved +
                                         " checked against its MANIFEST; writing back "
                                         "PART_FW.bin, IPXE.bin, PART_MAC_ADDR.bin");
    const std::string diff = hex_diff(before, sim_->flash(0));
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(Backup, every_card_is_saved_before_its_own_first_write) {
    start();
    const std::vector<uint8_t> qx3_before = sim_->flash(1);
    new_log_lines();
    const run_result r = tool({"-a", "--pn", "PN-ALL", "--backup", dir_});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> names = entries_of(dir_);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("0000_01_00.0-SN-0001-", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("0000_02_00.0-SN-QX3-", 0), 0u) << names[1];
    EXPECT_TRUE(same_bytes_as(slice_of(qx3_before, 0x1e000, 480),
                              file_contents(dir_ + "/" + names[1] + "/PART_MAC_ADDR.bin")));
    // eth5's record is read for its backup only after eth1 was written.
    const std::vector<std::string> log = new_log_lines();
    size_t eth1_write = log.size(), eth5_first = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (eth1_write == log.size() && log[i].rfind("eth1 cmd=write", 0) == 0)
            eth1_write = i;
        if (eth5_first == log.size() && log[i].rfind("eth5 ", 0) == 0)
            eth5_first = i;
    }
    EXPECT_LT(eth1_write, eth5_first);
}

TEST_F(Backup, dry_runs_save_too_and_runs_that_write_nothing_save_nothing) {
    start();
    const std::vector<uint8_t> before = sim_->flash(0);
    run_result r = tool({"-d", "eth1", "--sn", "X", "--dry-run", "--backup", dir_});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = only_backup("SN-0001");
    EXPECT_TRUE(
        same_bytes_as(slice_of(before, 0x41000, 480), file_contents(saved + "/PART_MAC_ADDR.bin")));
    EXPECT_TRUE(same_bytes_as(before, sim_->flash(0)));

    fs::remove_all(dir_);
    r = tool({"-d", "eth1", "--sn-show", "--backup", dir_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "eth1 port0\nsn: SN-0001\nbackup: nothing saved, the run wrote nothing to eth1\n");
    EXPECT_FALSE(fs::exists(dir_));
}

} // namespace
