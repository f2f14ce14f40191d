#pragma once

// Shared ground for the end-to-end tests of the operator options (--dry-run, --verify,
// --backup, --restore-cfg): the demo cards on the simulator with flash that shows where every
// byte came from, image files made from a few lines of description, and the tool's writes as
// the simulator's request log saw them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim_testbed.h"

namespace qxtest {

inline std::vector<uint8_t> patterned_bytes(size_t len, uint8_t seed) {
    std::vector<uint8_t> b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16) ^ seed);
    return b;
}

// A PXE option ROM: the signature the tool checks for, then patterned bytes.
inline std::vector<uint8_t> option_rom_bytes(size_t len, uint8_t seed) {
    std::vector<uint8_t> rom = patterned_bytes(len, seed);
    rom.at(0) = 0x55;
    rom.at(1) = 0xaa;
    return rom;
}

inline std::vector<uint8_t> slice_of(const std::vector<uint8_t>& b, size_t offset, size_t len) {
    return {b.begin() + static_cast<std::ptrdiff_t>(offset),
            b.begin() + static_cast<std::ptrdiff_t>(offset + len)};
}

inline std::vector<uint8_t> file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_contents(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline ::testing::AssertionResult same_bytes_as(const std::vector<uint8_t>& expected,
                                                const std::vector<uint8_t>& actual) {
    const std::string diff = hex_diff(expected, actual);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

// One write request as the simulator logged it, or as a dry run planned it.
struct logged_write {
    std::string ifname;
    int part = 0;
    long bytes = 0;
    bool operator==(const logged_write&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const logged_write& w) {
    return os << w.ifname << " part " << w.part << " " << w.bytes << " bytes";
}

inline std::vector<logged_write> writes_in_log(const std::vector<std::string>& log) {
    static const std::regex write_line(R"(^(\S+) cmd=write part=(\d+) req_data_bytes=(\d+) .*)");
    std::vector<logged_write> writes;
    std::smatch m;
    for (const std::string& line : log)
        if (std::regex_match(line, m, write_line))
            writes.push_back({m[1], std::stoi(m[2]), std::stol(m[3])});
    return writes;
}

// The cards of the demo, each with a valid record in flash; every other byte is patterned so
// that an area read from or written to the wrong place shows.
class ops_bed : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
        work_ = sim_->dir() + "/work";
        std::filesystem::create_directory(work_);
    }

    static ucfg_mac_sn qx7_record() {
        return make_ucfg(
            {{"00:a0:c9:00:00:10", "00:a0:c9:00:00:11", "00:a0:c9:00:00:12", "00:a0:c9:00:00:13"},
             "SN-0001",
             "PN-42",
             "Quad port adapter"});
    }
    static ucfg_mac_sn qx3_record() {
        return make_ucfg({{"00:a0:c9:00:00:20"}, "SN-QX3", "PN-3", "Single"});
    }

    // The firmware in a card's flash was built for its chip, so that a saved copy can be written
    // back with -f.
    static void put_chip_group(std::vector<uint8_t>& flash, uint32_t group) {
        for (int i = 0; i < 4; ++i)
            flash[60 + i] = static_cast<uint8_t>(group >> (8 * i));
    }
    static std::vector<uint8_t> qx7_flash() {
        std::vector<uint8_t> flash = patterned_bytes(QX7_FLASH_SIZE, 0x3c);
        put_record(flash, QX7_UCFG_OFFSET, qx7_record());
        put_chip_group(flash, 0x88488308);
        return flash;
    }
    static std::vector<uint8_t> qx3_flash() {
        std::vector<uint8_t> flash = patterned_bytes(QX3_FLASH_SIZE, 0x5a);
        put_record(flash, QX3_UCFG_OFFSET, qx3_record());
        put_chip_group(flash, 0x88488208);
        return flash;
    }

    void start(const std::vector<uint8_t>& qx7 = qx7_flash(),
               const std::vector<uint8_t>& qx3 = qx3_flash()) {
        add_demo_cards(*sim_, qx7, qx3);
        sim_->start();
    }

    run_result tool(std::vector<std::string> args) {
        args.insert(args.begin(), "-q");
        return sim_->run_tool(args);
    }

    // The request log lines added since the last call.
    std::vector<std::string> new_log_lines() { return log_.new_lines(*sim_); }

    std::string path(const std::string& name) const { return work_ + "/" + name; }

    // Writes the bytes to a file of the work directory and gives its path.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        write_contents(path(name), bytes);
        return path(name);
    }

    std::optional<simulator> sim_;
    std::string work_;
    log_cursor log_;
};

// The demo cards with the images most runs write already in the work directory: a firmware of
// the layout (fw.bin), a whole QX7 flash (fw_full.bin) and an option ROM (pxe.bin). The
// simulator is not started yet, so that a test can give the cards flash of its own.
class ops_images_bed : public ops_bed {
  protected:
    void SetUp() override {
        ops_bed::SetUp();
        if (IsSkipped())
            return;
        file("fw.bin", firmware_image(false, 0, 9));
        file("fw_full.bin", firmware_image(false, 0xCA000, 7));
        file("pxe.bin", option_rom_bytes(0x10000, 0x77));
    }
};

} // namespace qxtest
