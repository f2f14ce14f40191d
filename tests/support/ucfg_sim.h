#pragma once

// End-to-end checks of the user configuration record: the demo cards of the simulator started
// with a factory record or with erased flash, the tool run on one of their ports, and the
// record the card's flash holds afterwards compared byte for byte with one built here from the
// flash layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_bytes.h"
#include "sim_testbed.h"

namespace qxtest {

// ---- records built from the layout ----------------------------------------------------------

inline std::array<uint8_t, 6> mac_bytes(const std::string& text) {
    unsigned v[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        throw std::invalid_argument("not a MAC address: " + text);
    std::array<uint8_t, 6> out;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(v[i]);
    return out;
}

// Bytes 0-5 of row `row` of the MAC table; bytes 6 and 7 of the row stay as they are.
inline void put_mac(record_bytes& b, int row, const std::string& text) {
    const auto mac = mac_bytes(text);
    for (int i = 0; i < 6; ++i)
        b.at(OFF_MACADDR + 8 * row + i) = mac[i];
}

inline void or_le32(record_bytes& b, size_t off, uint32_t mask) {
    for (int i = 0; i < 4; ++i)
        b.at(off + i) |= static_cast<uint8_t>(mask >> (8 * i));
}

// SI entry n: main, pre, post, boost.
inline void put_si(record_bytes& b, int entry, std::array<uint8_t, 4> values) {
    for (int i = 0; i < 4; ++i)
        b.at(OFF_SI + 4 * entry + i) = values[i];
}

// A lane feature (bit 0 autonegotiation, 1 link training, 2 FEC) chosen for a port.
inline void choose_lane_feature(record_bytes& b, int port, int bit, bool on) {
    b.at(OFF_FUN_VALID + port) |= static_cast<uint8_t>(1u << bit);
    uint8_t& flags = b.at(OFF_FUN_FLAGS + port);
    flags =
        on ? static_cast<uint8_t>(flags | (1u << bit)) : static_cast<uint8_t>(flags & ~(1u << bit));
}

// A factory record: valid magic, the card's MACs, identity texts, and every other byte
// (including bytes 6-7 of the MAC rows and the rows of absent ports) patterned, so that a
// write to a byte no option names shows up.
inline record_bytes factory_record(const std::vector<std::string>& macs, const std::string& sn,
                                   const std::string& pn, const std::string& product) {
    record_bytes b = patterned_bytes();
    for (size_t row = 0; row < macs.size(); ++row)
        put_mac(b, static_cast<int>(row), macs[row]);
    put_text32(b, OFF_SN, sn);
    put_text32(b, OFF_PN, pn);
    put_text32(b, OFF_PNAME, product);
    put_magic(b);
    return b;
}

// What a card with erased flash holds in memory after the load: the defaults, and the MAC table
// as read (all ones).
inline record_bytes defaults_on_erased_flash() {
    record_bytes b;
    b.fill(0xff);
    auto zero = [&b](size_t off, size_t n) {
        for (size_t i = 0; i < n; ++i)
            b.at(off + i) = 0;
    };
    zero(OFF_SN, 32);
    put_magic(b);
    zero(OFF_SI_VALID, 4);
    zero(OFF_FUN_VALID, 8);
    zero(OFF_FUN_FLAGS, 8);
    zero(OFF_PN, 32);
    zero(184, 4); // user PCI setting
    zero(OFF_LED, 16);
    zero(OFF_PNAME, 32);
    return b;
}

// ---- the demo cards ---------------------------------------------------------------------------

struct demo_port {
    const char* ifname;
    int port_id;
    size_t card; // 0: the 4-port QX7 card, 1: the 1-port QX3 card
};

inline demo_port port_named(const std::string& ifname) {
    static const demo_port ports[] = {
        {"eth1", 0, 0}, {"eth2", 1, 0}, {"eth3", 2, 0}, {"eth4", 3, 0}, {"eth5", 0, 1}};
    for (const demo_port& p : ports)
        if (ifname == p.ifname)
            return p;
    throw std::invalid_argument("no demo port " + ifname);
}

inline size_t ucfg_offset(size_t card) {
    return card == 0 ? QX7_UCFG_OFFSET : QX3_UCFG_OFFSET;
}

enum class start { factory, erased };

inline const char* start_name(start s) {
    return s == start::factory ? "factory" : "erased";
}

inline void PrintTo(start s, std::ostream* os) {
    *os << start_name(s);
}

inline record_bytes factory_record_of(size_t card) {
    if (card == 0)
        return factory_record(
            {"00:a0:c9:00:00:10", "00:a0:c9:00:00:11", "00:a0:c9:00:00:12", "00:a0:c9:00:00:13"},
            "QX7-SN-000123", "PN-7788-A", "Ostrel QX7 4x10G");
    return factory_record({"00:a0:c9:00:00:20"}, "QX3-SN-000456", "PN-3311-B", "Ostrel QX3 1x1G");
}

// The record a card starts with in memory: its factory record, or the defaults on erased flash.
inline record_bytes start_record(start s, size_t card) {
    return s == start::factory ? factory_record_of(card) : defaults_on_erased_flash();
}

inline std::vector<uint8_t> erased_flash(size_t card) {
    return erased_image(card == 1 ? QX3_FLASH_SIZE
                                               : QX7_FLASH_SIZE);
}

// A whole flash: a firmware image of the card's layout, then the record at the user
// configuration offset.
inline std::vector<uint8_t> flash_with(size_t card, const record_bytes& record) {
    std::vector<uint8_t> flash = erased_flash(card);
    firmware_desc desc;
    desc.qx3 = card == 1;
    desc.seed = card == 1 ? 3 : 7;
    const auto firmware = make_firmware(desc);
    std::copy(firmware.begin(), firmware.end(), flash.begin());
    std::copy(record.begin(), record.end(), flash.begin() + ucfg_offset(card));
    return flash;
}

// The factory record in a flash with firmware, or nothing but 0xFF bytes.
inline std::vector<uint8_t> start_flash(start s, size_t card) {
    return s == start::factory ? flash_with(card, factory_record_of(card)) : erased_flash(card);
}

inline std::string pass_line(const demo_port& p) {
    return std::string(p.ifname) + " port" + std::to_string(p.port_id) + "\n";
}

// ---- the request log ----------------------------------------------------------------------------

inline std::string record_read(const std::string& ifname) {
    return ifname + " cmd=read part=3 req_data_bytes=0 reply_bytes=500 outcome=ok data_bytes=480";
}

inline std::string record_write(const std::string& ifname) {
    return ifname + " cmd=write part=3 req_data_bytes=480 reply_bytes=0 outcome=ok";
}

inline bool has_write(const std::vector<std::string>& log) {
    for (const std::string& line : log)
        if (line.find(" cmd=write ") != std::string::npos)
            return true;
    return false;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += "  " + l + "\n";
    return out;
}

// The progress line of one verified save.
inline const std::string SAVED = "writing flash.... Done\n";

// ---- fixture ------------------------------------------------------------------------------------

// Cards in the simulator with the flash each starts with; by default the demo cards, starting
// with a factory record or with erased flash.
class demo_cards : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = simulator::unavailable())
            GTEST_SKIP() << *why;
        sim_.emplace();
    }

    void start_cards(start s) { start_cards(start_flash(s, 0), start_flash(s, 1)); }

    void start_cards(std::vector<uint8_t> qx7_flash, std::vector<uint8_t> qx3_flash) {
        cards_ = {{std::move(qx7_flash), QX7_UCFG_OFFSET},
                  {std::move(qx3_flash), QX3_UCFG_OFFSET}};
        add_demo_cards(*sim_, cards_[0].before, cards_[1].before);
        sim_->start();
    }

    // A card of another description, erased; the simulator is started by the caller.
    void add_erased_card(const nlohmann::json& card) {
        const bool qx3 = card.value("device", "") == "0x8208";
        const size_t size = qx3 ? QX3_FLASH_SIZE : QX7_FLASH_SIZE;
        cards_.push_back({erased_image(size),
                          qx3 ? QX3_UCFG_OFFSET : QX7_UCFG_OFFSET});
        sim_->add_card(card, cards_.back().before);
    }

    // Runs the tool quietly with the arguments.
    run_result run(std::vector<std::string> args) {
        args.insert(args.begin(), "-q");
        return sim_->run_tool(args);
    }

    // The card's whole flash is what it started with, apart from the record, which is `expected`.
    ::testing::AssertionResult flash_holds(size_t card, const record_bytes& expected) const {
        const size_t off = cards_.at(card).ucfg_offset;
        std::vector<uint8_t> want = cards_[card].before;
        std::copy(expected.begin(), expected.end(), want.begin() + off);
        const std::vector<uint8_t> got = sim_->flash(card);
        if (got == want)
            return ::testing::AssertionSuccess();
        if (got.size() == want.size() && std::equal(got.begin(), got.begin() + off, want.begin()) &&
            std::equal(got.begin() + off + expected.size(), got.end(),
                       want.begin() + off + expected.size())) {
            ucfg_mac_sn actual;
            std::memcpy(&actual, got.data() + off, sizeof actual);
            return same_record(expected, actual) << "(card " << card << ")";
        }
        return ::testing::AssertionFailure() << "card " << card << " changed outside its record:\n"
                                             << hex_diff(want, got);
    }

    ::testing::AssertionResult flash_unchanged(size_t card) const {
        const std::vector<uint8_t> got = sim_->flash(card);
        if (got == cards_.at(card).before)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "card " << card << " changed:\n"
                                             << hex_diff(cards_[card].before, got);
    }

    struct card_state {
        std::vector<uint8_t> before;
        size_t ucfg_offset;
    };

    std::optional<simulator> sim_;
    std::vector<card_state> cards_;
};

} // namespace qxtest
