// Flash requests of qxupdate_tool against the simulated driver: partition dumps, replies the
// tool must not trust, the erase, load and verified save of the user configuration record, the
// maintain file's lock, and image files used in place of an adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/lock_holder.h"
#include "discovery/discovery.h"
#include "file_bytes.h"
#include "flash/flash_port.h"
#include "flash/maintain.h"
#include "sim_testbed.h"

namespace {

using namespace qxtest;
using clock_type = std::chrono::steady_clock;

std::vector<uint8_t> patterned(size_t len, uint8_t seed) {
    std::vector<uint8_t> b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16) ^ seed);
    return b;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t offset, size_t len) {
    return {b.begin() + static_cast<std::ptrdiff_t>(offset),
            b.begin() + static_cast<std::ptrdiff_t>(offset + len)};
}

std::vector<uint8_t> bytes_of(const ucfg_mac_sn& rec) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return {p, p + sizeof rec};
}

::testing::AssertionResult same(const std::vector<uint8_t>& expected,
                                const std::vector<uint8_t>& actual) {
    const std::string diff = hex_diff(expected, actual);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

std::string read_line(int part, int reply_bytes, int data_bytes,
                      const std::string& ifname = "eth1") {
    return ifname + " cmd=read part=" + std::to_string(part) +
           " req_data_bytes=0 reply_bytes=" + std::to_string(reply_bytes) +
           " outcome=ok data_bytes=" + std::to_string(data_bytes);
}

const std::string LOAD_LINE = read_line(3, 500, 480);

std::string write_line(int part, int bytes, const char* outcome = "ok") {
    return "eth1 cmd=write part=" + std::to_string(part) +
           " req_data_bytes=" + std::to_string(bytes) + " reply_bytes=0 outcome=" + outcome;
}

// The record the QX7 card starts with.
const ucfg_mac_sn STORED =
    make_ucfg({{"00:a0:c9:00:00:10", "00:a0:c9:00:00:11", "00:a0:c9:00:00:12", "00:a0:c9:00:00:13"},
               "SN-0001",
               "PN-42",
               "Quad port adapter"});

class FlashOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
        work_ = sim_->dir() + "/work";
        std::filesystem::create_directory(work_);
    }

    // Patterned bytes everywhere, so an area read from the wrong place shows, and a valid record.
    static std::vector<uint8_t> qx7_flash() {
        std::vector<uint8_t> flash = patterned(QX7_FLASH_SIZE, 0x3c);
        put_record(flash, QX7_UCFG_OFFSET, STORED);
        return flash;
    }

    void start(const std::vector<uint8_t>& flash) {
        add_demo_cards(*sim_, flash);
        sim_->start();
    }

    run_result tool(std::vector<std::string> args, int timeout_s = 120) {
        args.insert(args.begin(), "-q");
        return sim_->run_tool(args, timeout_s);
    }

    // The request log lines added since the last call.
    std::vector<std::string> new_log_lines() { return log_.new_lines(*sim_); }

    std::string path(const std::string& name) const { return work_ + "/" + name; }

    std::optional<simulator> sim_;
    std::string work_;
    log_cursor log_;
};

// ---- partition dumps ----------------------------------------------------------------------

TEST_F(FlashOnSim, dump_writes_each_partition_to_the_output_file) {
    const std::vector<uint8_t> flash = qx7_flash();
    start(flash);
    const std::vector<uint8_t> version = read_partition(sim_->maintain_path("eth1"), 10, 52).data;
    ASSERT_EQ(version.size(), 20u);
    new_log_lines();

    struct {
        int part;
        int reply_bytes;
        std::vector<uint8_t> data; // empty: the driver has nothing for the identifier
    } const cases[] = {
        {1, 0x41000 + 20, slice(flash, 0, 0x41000)},
        {2, 4116, slice(flash, 0x40000, 4096)},
        {3, 500, bytes_of(STORED)},
        {4, 4116, slice(flash, 0x42000, 4096)},
        {5, 0x80000 + 20, slice(flash, 0x4a000, 0x80000)},
        {10, 52, version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("partion " + std::to_string(c.part));
        const std::string out = path("dump" + std::to_string(c.part) + ".bin");
        run_result r = tool({"-d", "eth1", "--dp", std::to_string(c.part), "-o", out});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(new_log_lines(), (std::vector<std::string>{
                                       LOAD_LINE, read_line(c.part, c.reply_bytes,
                                                            static_cast<int>(c.data.size()))}));
        EXPECT_EQ(r.out, "eth1 port0\nout to: " + out + "\n");
        EXPECT_TRUE(same(c.data, qxtest::read_file_bytes(out)));
    }
    EXPECT_TRUE(same(flash, sim_->flash(0))) << "dumps write nothing";
}

// A dump that leaves no file fails the run. Identifiers no request can carry are refused before
// the pass sends anything; the others fail when the card's reply brings no data.
TEST_F(FlashOnSim, dump_that_writes_no_file_fails) {
    start(qx7_flash());
    const std::string out = path("dump.bin");
    const std::string QX3_LOAD = read_line(3, 500, 480, "eth5");
    const struct {
        const char* name;
        const char* port;
        const char* part;
        const char* fault; // simulator control commands
        std::vector<std::string> requests;
    } cases[] = {
        {"identifier_0", "eth1", "0", "", {}},
        {"identifier_past_the_last", "eth1", "12", "", {}},
        {"unnamed_identifier", "eth1", "6", "", {LOAD_LINE, read_line(6, 4116, 0)}},
        {"highest_identifier", "eth1", "11", "", {LOAD_LINE, read_line(11, 4116, 0)}},
        {"pcs_phy_of_a_qx3_card", "eth5", "4", "", {QX3_LOAD, read_line(4, 4116, 0, "eth5")}},
        {"empty_reply", "eth1", "3", "eth1 after 1\neth1 reply_data_bytes 0\n",
         {LOAD_LINE, read_line(3, 500, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fault)
            sim_->control(c.fault);
        new_log_lines();
        run_result r = tool({"-d", c.port, "--dp", c.part, "-o", out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, std::string(c.port) + " port0\nread flash dump_para failed \n");
        EXPECT_EQ(new_log_lines(), c.requests);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A reply announcing more data than the partition holds, or a negative amount, is refused as a
// whole: nothing is copied and no file is written.
TEST_F(FlashOnSim, reply_with_an_impossible_length_fails_the_read) {
    start(qx7_flash());
    const std::string out = path("dump.bin");
    struct {
        int data_bytes;
        const char* dump;
        int after; // requests served before the lie: 1 aims it past the record's load
        std::string printed;
    } const cases[] = {
        {33, "10", 1,
         "eth1 port0\nbad reply: 33 data bytes for partition 10, at most 32 expected\n"
         "read flash dump_para failed \n"},
        {481, "3", 0,
         "eth1 port0\nbad reply: 481 data bytes for partition 3, at most 480 expected\n"
         "io eeprom error!canot load mac-sn from flash\n"},
        {-1, "3", 0,
         "eth1 port0\nbad reply: -1 data bytes for partition 3, at most 480 expected\n"
         "io eeprom error!canot load mac-sn from flash\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_bytes);
        sim_->control("eth1 after " + std::to_string(c.after) + "\neth1 reply_data_bytes " +
                      std::to_string(c.data_bytes) + "\n");
        run_result r = tool({"-d", "eth1", "--dp", c.dump, "-o", out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(FlashOnSim, dump_file_that_cannot_be_written_fails_the_stage) {
    start(qx7_flash());
    struct {
        std::string out;
        const char* reason;
    } const cases[] = {
        {"", "Is a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        const std::string out = c.out.empty() ? work_ : c.out;
        SCOPED_TRACE(out);
        run_result r = tool({"-d", "eth1", "--dp", "3", "-o", out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "eth1 port0\nread flash dump_para failed \n");
        // The classic report leaves the file out; the line after it names the file.
        EXPECT_EQ(r.err, std::string("save faild!\n: ") + c.reason + "\nqxupdate_tool: " + out +
                             ": " + c.reason + "\n");
    }
}

// An output name where no file can be made is found with the other inputs, before the pass
// sends anything: an erase or a firmware write never goes out ahead of a dump that cannot work.
TEST_F(FlashOnSim, dump_output_that_cannot_be_made_is_refused_before_any_request) {
    const std::vector<uint8_t> flash = qx7_flash();
    start(flash);
    const std::string fw = qxtest::write_file_bytes(path("fw.bin"), make_firmware({}));
    qxtest::write_file_bytes(path("plain"), {1});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        {"missing_directory_after_an_erase",
         {"--reset-cfg", "--pn", "PN-X", "--dp", "3", "-o", path("no/such/dir/f")},
         "save faild!\n: No such file or directory\nqxupdate_tool: " + path("no/such/dir/f") +
             ": No such file or directory\n"},
        {"missing_directory_after_a_firmware_write",
         {"-f", fw, "--sn", "SN-X", "--dp", "1", "-o", path("no/dir/f")},
         "save faild!\n: No such file or directory\nqxupdate_tool: " + path("no/dir/f") +
             ": No such file or directory\n"},
        {"a_directory_at_the_name", {"--reset-cfg", "--dp", "3", "-o", work_},
         "save faild!\n: Is a directory\nqxupdate_tool: " + work_ + ": Is a directory\n"},
        {"a_file_as_its_directory", {"-f", fw, "--dp", "3", "-o", path("plain/f")},
         "save faild!\n: Not a directory\nqxupdate_tool: " + path("plain/f") +
             ": Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-d", "eth1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        new_log_lines();
        const run_result r = tool(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "eth1 port0\nread flash dump_para failed \n");
        EXPECT_EQ(r.err, c.report);
        EXPECT_TRUE(new_log_lines().empty());
        EXPECT_TRUE(same(flash, sim_->flash(0)));
    }
}

// A dump that fails once the pass has written (the file size limit, the card's reply) still
// lets the pass save the record it changed, then ends the run with the dump's failure: the
// erased record or the firmware write does not leave the card without its MACs and serial.
TEST_F(FlashOnSim, dump_failing_after_a_write_still_saves_the_record) {
    const std::string fw = qxtest::write_file_bytes(path("fw.bin"), make_firmware({}));
    const std::string out = path("dump.bin");
    const std::string written = "writing flash.... Done\n";
    const std::string dump_failed = "read flash dump_para failed \n";
    const struct {
        const char* name;
        const char* shell_prefix; // before the tool, in a shell
        const char* fault;        // simulator control commands
        std::string args;
        std::string out, err;
        const char* sn; // the serial number and port 0's MAC the saved record holds
        const char* mac;
        const char* pn;
    } cases[] = {
        {"file_size_limit_after_an_erase", "ulimit -f 64;", "",
         "--reset-cfg --pn PN-X --dp 1 -o " + out,
         "reset_ucfg_mac_sn\n" + written + dump_failed + written,
         "save faild!\n: File too large\nqxupdate_tool: " + out + ": File too large\n", "",
         "ff:ff:ff:ff:ff:ff", "PN-X"},
        // The limit lets the firmware request through, not the PXE area's dump.
        {"file_size_limit_after_a_firmware_write", "ulimit -f 600;", "",
         "-f " + fw + " --sn SN-X --dp 5 -o " + out, written + dump_failed + written,
         "save faild!\n: File too large\nqxupdate_tool: " + out + ": File too large\n", "SN-X",
         "00:a0:c9:00:00:10", "PN-42"},
        // Past the load, the firmware write and its read-back (a file of the default length
        // does not reach the record, so no record is read for it). A refused request ends
        // through the system error report.
        {"failed_read_after_a_firmware_write", "", "eth1 after 3\neth1 fail_reads 1\n",
         "-f " + fw + " --sn SN-X --dp 1 -o " + out, written + written,
         "send req faild!\n: Input/output error\n"
         "qxupdate_tool: /sys/class/net/eth1/maintain: Input/output error\n",
         "SN-X", "00:a0:c9:00:00:10", "PN-42"},
    };
    start(qx7_flash());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write_partition(sim_->maintain_path("eth1"), 3, bytes_of(STORED)), 0);
        if (*c.fault)
            sim_->control(c.fault);
        const run_result r = sim_->run_in_sysfs(
            {"/bin/sh", "-c", std::string(c.shell_prefix) + " exec " QX_TOOL_PATH " -q -d eth1 " +
                                  c.args});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "eth1 port0\n" + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(out));

        ucfg_mac_sn saved;
        const std::vector<uint8_t> now = slice(sim_->flash(0), QX7_UCFG_OFFSET, sizeof saved);
        std::memcpy(&saved, now.data(), sizeof saved);
        EXPECT_EQ(saved.magic, MAC_SN_MAGIC);
        const auto text = [](const uint8_t* field) {
            const auto* chars = reinterpret_cast<const char*>(field);
            return std::string(chars, strnlen(chars, 32));
        };
        EXPECT_EQ(text(saved.sn), c.sn);
        EXPECT_EQ(text(saved.pn), c.pn);
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", saved.macaddr[0][0],
                      saved.macaddr[0][1], saved.macaddr[0][2], saved.macaddr[0][3],
                      saved.macaddr[0][4], saved.macaddr[0][5]);
        EXPECT_EQ(std::string(mac), c.mac);
    }
}

// The whole image goes out as one request even when the driver takes it in small pieces.
TEST_F(FlashOnSim, full_image_write_survives_partial_writes) {
    start(qx7_flash());
    eth_dev port = {};
    std::strcpy(port.name, "eth1");
    const std::string saved_root = g_sysfs_root;
    g_sysfs_root = sim_->mount_dir();
    for (const char* pieces : {"off", "1000"}) {
        SCOPED_TRACE(std::string("short_write ") + pieces);
        sim_->control(std::string("eth1 short_write ") + pieces + "\n");
        const std::vector<uint8_t> image = patterned(QX7_FLASH_SIZE, pieces[0]);
        testing::internal::CaptureStdout();
        const int result =
            write_flash_partion(&port, PART_FW, image.data(), static_cast<int>(image.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing flash.... Done\n");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(new_log_lines(), std::vector<std::string>{write_line(1, 0xCA000)});
        EXPECT_TRUE(same(image, sim_->flash(0)));
    }
    g_sysfs_root = saved_root;
}

// ---- the user configuration record --------------------------------------------------------

TEST_F(FlashOnSim, reset_cfg_erases_the_record_and_nothing_else) {
    const std::vector<uint8_t> flash = qx7_flash();
    start(flash);
    run_result r = tool({"-d", "eth1", "--reset-cfg"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "eth1 port0\nreset_ucfg_mac_sn\nwriting flash.... Done\n");
    EXPECT_EQ(new_log_lines(), (std::vector<std::string>{write_line(3, 480), LOAD_LINE}));

    std::vector<uint8_t> expected = flash;
    std::fill_n(expected.begin() + QX7_UCFG_OFFSET, 480, 0xff);
    EXPECT_TRUE(same(expected, sim_->flash(0)));
}

// Erased flash holds no valid record: it loads as defaults, and nothing is written back unless
// a setting changes the record, which is then saved as defaults plus the change.
TEST_F(FlashOnSim, erased_flash_loads_as_defaults) {
    start({});
    const std::vector<uint8_t> erased = sim_->flash(0);
    run_result r = tool({"-d", "eth1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "eth1 port0\n");
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{LOAD_LINE});
    EXPECT_TRUE(same(erased, sim_->flash(0)));

    r = tool({"-d", "eth1", "--sn", "SN-NEW"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "eth1 port0\nwriting flash.... Done\n");
    ucfg_mac_sn expected;
    std::memset(&expected, 0xff, sizeof expected);
    std::memset(expected.sn, 0, sizeof expected.sn);
    std::memcpy(expected.sn, "SN-NEW", 6);
    expected.magic = MAC_SN_MAGIC;
    expected.si_valid_flags = 0;
    std::memset(expected.fun_valid, 0, sizeof expected.fun_valid);
    std::memset(expected.fun_flags, 0, sizeof expected.fun_flags);
    std::memset(expected.pn, 0, sizeof expected.pn);
    expected.pcfg.v = 0;
    std::memset(&expected.led_bitmap, 0, sizeof expected.led_bitmap);
    std::memset(expected.pName, 0, sizeof expected.pName);
    EXPECT_TRUE(same(bytes_of(expected), slice(sim_->flash(0), QX7_UCFG_OFFSET, 480)));
}

TEST_F(FlashOnSim, save_is_verified_and_given_up_after_three_attempts) {
    const std::vector<uint8_t> flash = qx7_flash();
    // What the card holds in place of what was asked, field by field.
    struct {
        const char* fault;
        const char* write_outcome;
        const char* offset;
        const char* holds;
    } const cases[] = {
        {"ignore_writes on", "ignored", "0x46", "  sn: \"SN-0001\" (asked \"SN-0002\")\n"},
        // first MAC byte
        {"flip_bit 0", "ok", "0x0", "  macaddr[0]: 01:a0:c9:00:00:10 (asked 00:a0:c9:00:00:10)\n"},
        // last byte of the reserved words
        {"flip_bit 3839", "ok", "0x1df", "  resv[31]: 0x7fffffff (asked 0xffffffff)\n"},
    };
    start(flash);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim_->control(std::string("eth1 ") + c.fault + "\n");
        run_result r = tool({"-d", "eth1", "--sn", "SN-0002"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, std::string("eth1 port0\nwriting flash.... Done\nwriting flash.... Done\n"
                                     "writing flash.... Done\n"
                                     "eth1: the user configuration record did not read back as "
                                     "written after 3 attempts (first difference at offset ") +
                             c.offset +
                             ")\neth1: the card now holds, in place of what this run asked "
                             "for:\n" +
                             c.holds +
                             "run the same command again; a card that fails again does not keep "
                             "what it is sent\nflash write faild!\n");
        const std::string w = write_line(3, 480, c.write_outcome);
        EXPECT_EQ(new_log_lines(),
                  (std::vector<std::string>{LOAD_LINE, w, LOAD_LINE, w, LOAD_LINE, w, LOAD_LINE}));
        sim_->control("eth1 ignore_writes off\neth1 flip_bit off\n");
    }
}

TEST_F(FlashOnSim, save_succeeds_once_the_record_reads_back) {
    start(qx7_flash());
    sim_->control("eth1 fail_writes 2\n");
    run_result r = tool({"-d", "eth1", "--sn", "SN-0002"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "eth1 port0\nwriting flash.... Faild\nwriting flash.... Faild\n"
                     "writing flash.... Done\n");
    ucfg_mac_sn expected = STORED;
    std::memset(expected.sn, 0, sizeof expected.sn);
    std::memcpy(expected.sn, "SN-0002", 7);
    EXPECT_TRUE(same(bytes_of(expected), slice(sim_->flash(0), QX7_UCFG_OFFSET, 480)));
}

// ---- the maintain file's lock -------------------------------------------------------------

// The reader names the process holding the lock on standard error as it starts to wait and
// again as it gives up; a reader with --json, waiting alongside, carries the holder in its
// failure.
TEST_F(FlashOnSim, Slow_reader_gives_up_on_a_lock_held_for_more_than_a_minute) {
    start(qx7_flash());
    qxtest::lock_holding_child holder(sim_->maintain_path("eth1"), "qx-lock-holder");
    const auto begin = clock_type::now();
    run_result with_json;
    std::thread json_reader([&] { with_json = tool({"--json", "-d", "eth1"}, 180); });
    run_result r = tool({"-d", "eth1"}, 180);
    json_reader.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "eth1 port0\nget lock timeout \n");
    const std::string named = "/sys/class/net/eth1/maintain is locked by pid " +
                              std::to_string(holder.pid()) + " (qx-lock-holder)";
    const std::string holder_line = named + ", waiting for it\n" + named + "\n";
    EXPECT_EQ(r.err, holder_line);
    EXPECT_GE(clock_type::now() - begin, std::chrono::seconds(59));
    EXPECT_TRUE(new_log_lines().empty());

    EXPECT_EQ(with_json.status, 1);
    EXPECT_EQ(with_json.err, "eth1 port0\n" + holder_line + "get lock timeout \n");
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(with_json.out)) << with_json.out;
    EXPECT_EQ(
        doc["failure"],
        (nlohmann::json{{"code", "lock_timeout"},
                        {"message", "get lock timeout "},
                        {"status", 1},
                        {"option", nullptr},
                        {"value", nullptr},
                        {"reason", nullptr},
                        {"interface", "eth1"},
                        {"port_id", 0},
                        {"lock_holder", {{"pid", holder.pid()}, {"command", "qx-lock-holder"}}}}));
}

// Writes wait for as long as the lock is held; reads retry until it is free. The lock is let go
// once the tool says it waits, so the order of events, not the clock, shows that it waited.
TEST_F(FlashOnSim, requests_wait_for_a_lock_held_by_another_process) {
    start(qx7_flash());
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        const std::string err_file = path(write ? "err-write" : "err-read");
        maintain_file holder(sim_->maintain_path("eth1"));
        ASSERT_TRUE(holder.lock(false));
        bool said_it_waits = false;
        size_t requests_while_held = 0;
        std::atomic<bool> ended = false;
        // Also once the run ended, or after two minutes, so that a tool that never says it
        // waits still ends the test.
        std::thread release([&] {
            const auto give_up = clock_type::now() + std::chrono::minutes(2);
            while (!said_it_waits && !ended && clock_type::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                said_it_waits = read_whole_file(err_file).ends_with(", waiting for it\n");
            }
            requests_while_held = new_log_lines().size();
            holder.unlock();
        });
        const run_result r = sim_->run_in_sysfs(
            {"/bin/sh", "-c",
             std::string("exec " QX_TOOL_PATH " -q -d eth1 ") + (write ? "--reset-cfg " : "") +
                 "2>" + err_file});
        ended = true;
        release.join();
        EXPECT_EQ(r.status, 0) << r.out << read_whole_file(err_file);
        EXPECT_TRUE(said_it_waits) << read_whole_file(err_file);
        EXPECT_EQ(requests_while_held, 0u) << "a request was carried out under another's lock";
        EXPECT_EQ(new_log_lines().size(), write ? 2u : 1u);
    }
    EXPECT_TRUE(same(std::vector<uint8_t>(480, 0xff), slice(sim_->flash(0), QX7_UCFG_OFFSET, 480)));
}

// ---- image files in place of an adapter ---------------------------------------------------

class ImageFileMode : public FlashOnSim {
  protected:
    // Patterned bytes with the chip-group word at 60 and a record at the given offset.
    std::string make_image(const char* name, size_t len, uint32_t chip_group, size_t ucfg_off,
                           const ucfg_mac_sn& rec) {
        std::vector<uint8_t> image = patterned(len, 0x5a);
        std::memcpy(image.data() + 60, &chip_group, sizeof chip_group);
        if (ucfg_off + sizeof rec <= len)
            put_record(image, ucfg_off, rec);
        const std::string p = path(name);
        qxtest::write_file_bytes(p, image);
        return p;
    }
};

// The adapters stay untouched: no request reaches the driver in image-file mode. A dump writes
// the image's area to its file; the version record is no area of an image.
TEST_F(ImageFileMode, dump_comes_from_the_image_and_version_does_not) {
    start(qx7_flash());
    const std::string image = make_image("qx7.bin", 0xCA000, 0x88488308, 0x41000, STORED);
    const std::string out = path("dump.bin");
    run_result r = tool({"--eeprom", image, "--dp", "3", "-o", out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "fake port0\nout to: " + out + "\n");
    EXPECT_TRUE(same(slice(qxtest::read_file_bytes(image), 0x41000, 480),
                     qxtest::read_file_bytes(out)));

    r = tool({"--eeprom", image, "--fw-version"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "fake port0\ninvalid partion: 10 \n");
    EXPECT_TRUE(new_log_lines().empty());
}

// The pseudo-port takes the image's chip: a firmware file without a chip-group word, built for
// QX7, is refused for a QX3 image before anything is read from it.
TEST_F(ImageFileMode, firmware_without_a_chip_group_word_follows_the_images_chip) {
    start({});
    firmware_desc without_trailer;
    without_trailer.crc = false;
    std::vector<uint8_t> unmarked = make_firmware(without_trailer);
    std::fill(unmarked.begin() + 60, unmarked.begin() + 64, 0);
    const std::string fw = qxtest::write_file_bytes(path("fw.bin"), unmarked);
    const struct {
        const char* name;
        size_t len;
        uint32_t chip_group;
        size_t ucfg_off;
        int status;
        const char* out;
    } cases[] = {
        {"qx3.bin", 0x80000, 0x88488208, 0x1e000, 255, "fake port0\nfw bin is not for QX3 !\n"},
        {"qx7.bin", 0xCA000, 0x88488308, 0x41000, 0, "fake port0\n"},
        {"unmarked.bin", 0xCA000, 0, 0x41000, 0, "fake port0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = make_image(c.name, c.len, c.chip_group, c.ucfg_off, STORED);
        const run_result r = tool(
            {"--eeprom", image, "--eeprom-out", path("out.bin"), "-f", fw, "--no-image-check"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out);
    }
    EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(ImageFileMode, short_image_loads_defaults) {
    start({});
    const std::string image = make_image("short.bin", 0x41000, 0x88488308, 0x41000, STORED);
    run_result r = tool({"--eeprom", image});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "fake port0\nabove eeprom size: part:3 in-size:266240\n");
}

// The save goes to the record at the offset of the image's own layout: the output differs from
// the input there and nowhere else, and reads back with the new serial number.
TEST_F(ImageFileMode, save_goes_to_the_record_at_the_layouts_offset) {
    start({});
    const ucfg_mac_sn rec = STORED;
    struct {
        const char* name;
        size_t len;
        uint32_t chip_group;
        size_t ucfg_off;   // where the image holds its record
        size_t layout_off; // where the layout puts it
        const char* sn;
    } const cases[] = {
        {"qx7-same.bin", 0xCA000, 0x88488308, 0x41000, 0x41000, "SN-0001"},
        {"qx7-changed.bin", 0xCA000, 0x88488308, 0x41000, 0x41000, "SN-0002"},
        {"qx3-same.bin", 0x80000, 0x88488208, 0x1e000, 0x1e000, "SN-0001"},
        {"qx3-at-qx7-offset.bin", 0x80000, 0x88488208, 0x41000, 0x1e000, "SN-0001"},
        {"qx7-at-qx3-offset.bin", 0xCA000, 0x88488308, 0x1e000, 0x41000, "SN-0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = make_image(c.name, c.len, c.chip_group, c.ucfg_off, rec);
        const std::string out = path(std::string("out-") + c.name);
        const std::vector<uint8_t> before = qxtest::read_file_bytes(image);
        run_result r = tool({"--eeprom", image, "--eeprom-out", out, "--sn", c.sn});
        // The layout's own area holds the image's other bytes there, no record: a save would
        // replace them with defaults, so the run is refused and writes no image.
        if (c.ucfg_off != c.layout_off) {
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.out.find("fake: user configuration record invalid"), std::string::npos)
                << r.out;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "fake port0\neeprom out: " + out + " " + std::to_string(c.len) +
                             " bytes\n");
        std::vector<uint8_t> after = qxtest::read_file_bytes(out);
        ASSERT_EQ(after.size(), before.size());
        std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(c.layout_off), 480,
                    after.begin() + static_cast<std::ptrdiff_t>(c.layout_off));
        EXPECT_TRUE(same(before, after)) << "only the layout's record area changes";
        EXPECT_TRUE(same(before, qxtest::read_file_bytes(image))) << "the input stays as it was";
        r = tool({"--eeprom", out, "--sn-show"});
        EXPECT_EQ(r.out, std::string("fake port0\nsn: ") + c.sn + "\n");
    }
    EXPECT_TRUE(new_log_lines().empty());
}

} // namespace
