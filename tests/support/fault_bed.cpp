/*
 * Sets up fault tests around the simulator. One card is added: a two-port QX7 whose flash holds a
 * firmware image with a default net configuration at offset 0 and a user record at
 * QX7_UCFG_OFFSET. request_tokens condenses the simulator's request log into a short string for
 * comparison. in_dir puts a directory into text that holds the @DIR@ placeholder.
 */
#include "fault_bed.h"

#include <cstring>
#include <sstream>

namespace qxtest {

using nlohmann::json;

void add_card(simulator& sim, const std::vector<uint8_t>& flash) {
    auto port = [](const char* ifname, int idx, const char* mac) {
        // These interface MACs are the same two written into start_record.
        return json{{"ifname", ifname}, {"port_idx", idx}, {"carrier", 1}, {"mac", mac}};
    };
    sim.add_card(
        {{"name", "qx7-2port"},
         {"device", "0x8308"},
         {"fw_version", {{"fw", "1.4.2.0"}, {"pxe", "2.1.0"}}},
         {"functions",
          {{{"pci", "0000:01:00.0"},
            {"ports",
             {port("eth1", 0, "00:a0:c9:00:00:10"), port("eth2", 1, "00:a0:c9:00:00:11")}}}}}},
        flash);
}

std::optional<std::string> start_one_card(std::optional<simulator>& sim) {
    // When the simulator cannot run, the reason is returned and sim stays empty, letting the
    // caller skip.
    if (auto why = simulator::unavailable())
        return why;
    sim.emplace();
    add_card(*sim, start_flash());
    sim->start();
    return std::nullopt;
}

ucfg_mac_sn start_record() {
    ucfg_desc card;
    card.macs = {"00:a0:c9:00:00:10", "00:a0:c9:00:00:11"};
    card.sn = "SN-OLD-0001";
    card.pn = "PN-7";
    card.product = "lab card";
    return make_ucfg(card);
}

std::vector<uint8_t> start_flash() {
    // The image starts erased at the full QX7 flash size before firmware and record are laid over
    // it.
    std::vector<uint8_t> flash = erased_image(QX7_FLASH_SIZE);
    firmware_desc fw;
    fw.cfg = make_net_config({});
    put_bytes(flash, 0, make_firmware(fw));
    put_record(flash, QX7_UCFG_OFFSET, start_record());
    return flash;
}

void put_bytes(std::vector<uint8_t>& image, size_t offset, const std::vector<uint8_t>& bytes) {
    // If the bytes reach past the image's end, it grows and the new space is filled with 0xff, as
    // erased flash.
    if (image.size() < offset + bytes.size())
        image.resize(offset + bytes.size(), 0xff);
    std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}

namespace {

// The value of "key=" in a log line, empty when absent.
std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    // Skips the leading space, the key and the '='. With no later space, find gives npos and
    // substr takes the rest of the line.
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

} // namespace

std::string request_tokens(const std::vector<std::string>& log_lines) {
    std::string out;
    for (const auto& line : log_lines) {
        const std::string cmd = field(line, "cmd");
        const std::string outcome = field(line, "outcome");
        // Each line becomes cmd letter, part and outcome mark. A read of part 3 that is ok gives
        // "R3"; an ignored write of part 1 gives "W1~"; eio adds "!"; einval gives "W3?einval".
        std::string token = cmd == "read" ? "R" : cmd == "write" ? "W" : "?" + cmd;
        token += field(line, "part");
        if (outcome == "ignored")
            token += "~";
        else if (outcome == "eio")
            token += "!";
        else if (outcome != "ok")
            token += "?" + outcome;
        out += (out.empty() ? "" : " ") + token;
    }
    return out;
}

std::string in_dir(std::string text, const std::string& dir) {
    // Replaces every "@DIR@" (five characters) until none is left.
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

} // namespace qxtest
