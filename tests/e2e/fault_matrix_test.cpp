// qxupdate_tool against a card whose driver misbehaves: every fault the simulator can inject,
// aimed at every stage of a run that touches flash. For each cell the run must end with the
// message and status the tool gives for that failure (or run exactly as without the fault), never
// by a signal, send no request after the failure, and leave the card's whole flash holding what
// the stages before the failure wrote and nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "fault_bed.h"
#include "file_bytes.h"

namespace {

using namespace qxtest;

// ---- what a cell expects --------------------------------------------------------------------

// What the card's flash holds after the run, as changes to the start image.
enum class flash_after {
    start,               // unchanged
    ucfg_erased,         // the record area erased by --reset-cfg
    ucfg_erased_flipped, // ... with the injected bit inverted
    ucfg_saved,          // the start record with the new serial number
    ucfg_saved_flipped,  // ... with the injected bit inverted
    pxe,                 // the PXE file in the PXE area
    pxe_flipped,         // ... with the injected bit inverted
    pxe_fw,              // the PXE file, then the firmware file carrying the start record
    pxe_fw_flipped,      // ... with the injected bit inverted in the firmware
};

struct outcome {
    int status;
    std::string out;      // standard output of a -q run; @DIR@ is the test's directory
    std::string err;      // standard error
    std::string requests; // the request log as request_tokens gives it
    flash_after flash;
    bool dumped = false; // the --dp file was written and holds the partition
};

struct stage {
    std::vector<std::string> args;
    int before; // requests of the run that come before this stage's own: faults wait for them
    outcome normal;
};

const std::string PORT = "eth1 port0\n";
const std::string DONE = "writing flash.... Done\n";
const std::string FAILD = "writing flash.... Faild\n";
const std::string SAVE_FAILED = "flash write faild!\n";
const std::string NOT_SUPPORTED = " show fw version not supported!\n";
const std::string LOAD_FAILED = "io eeprom error!canot load mac-sn from flash\n";
// A read request the driver refuses ends the process at once, through the system error report,
// and a line that names the file the request went to.
const std::string SEND_FAILED = "send req faild!\n: Input/output error\n"
                                "qxupdate_tool: /sys/class/net/eth1/maintain: Input/output error\n";
// A refused write request: the classic " Faild" gives no reason, standard error does.
const std::string WRITE_REFUSED =
    "qxupdate_tool: /sys/class/net/eth1/maintain: Input/output error\n";

// The injected bit: bit 1 of byte 64 of the written data (the serial number's first byte in a
// user configuration record).
constexpr int FLIP_BIT = 513;
constexpr size_t FLIP_BYTE = FLIP_BIT / 8;
constexpr uint8_t FLIP_MASK = 1u << (FLIP_BIT % 8);
// Larger than the request size of every partition (0x80000 for the PXE area).
constexpr int OVERSIZED = 0x80001;

constexpr uint32_t PXE_OFFSET = 0x4a000;
constexpr uint32_t CFG_OFFSET = 0x40000;
const char* const NEW_SN = "SN-NEW-0002";

std::string bad_reply(int data_bytes, int part, int max) {
    return "bad reply: " + std::to_string(data_bytes) + " data bytes for partition " +
           std::to_string(part) + ", at most " + std::to_string(max) + " expected\n";
}

std::string times(int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

// --dumpcfg of a configuration record whose PCI and PHY fields are zero but the device ids.
std::string cfg_report(const net_config& cfg) {
    char head[160], pci[120];
    std::snprintf(head, sizeof head, "magic:0x%08x csum:0x%08x len:%d version:%08x\n\n",
                  static_cast<unsigned>(cfg.magic), static_cast<unsigned>(cfg.csum), cfg.len,
                  static_cast<unsigned>(cfg.version));
    std::snprintf(pci, sizeof pci, "pci: gen0x0  pf0:%04x pf1:%04x subsys:0000:0000 pci-disable-\n",
                  cfg.pci.pf0_device, cfg.pci.pf1_device);
    std::string out = std::string(head) + pci + "     uid:0000 preset:0\n" +
                      "     no-bar0- no-bar2- nobar4- novf- novfbar0- novfbar2- novfbar4-\n" +
                      "     rpu- pxe- pxe-efi- none-pretchable-  qx5- fastlink- enable_8MB-\n";
    for (int phy = 0; phy < 2; ++phy)
        out += "phy" + std::to_string(phy) +
               "\n    speed:0 lane_mask:0 main:00000000 pre:00000000 post:00000000 "
               "boost:0000-0000-0000-0000\n";
    return out;
}

const std::string CARD_CFG_REPORT = cfg_report(make_net_config({}));
// The card is a four-port one; the start record has addresses for the first two.
const std::string CARD_MACS = "0 00:a0:c9:00:00:10\n1 00:a0:c9:00:00:11\n"
                              "2 ff:ff:ff:ff:ff:ff\n3 ff:ff:ff:ff:ff:ff\n";
const std::string LOAD_INVALID = "io eeprom error!invalid ucfg-mac-sn magic:0x0\n";

// A read-back that differs: what the card holds (no backup was taken), the next step, and the
// first difference.
std::string no_copy(const std::string& area) {
    return "eth1: the " + area +
           " does not hold the new image; no copy of the old one was kept to compare with "
           "(--backup keeps one)\n"
           "run the same command again; a card that fails the read-back again does not keep "
           "what it is sent\n";
}
// The PXE file starts 0x55 0xaa where the card's start image holds 0xff, the firmware file
// differs from the start image at its first byte, and bit 1 of byte 64 is the injected one.
const std::string PXE_IGNORED =
    "verify IPXE failed: first difference at offset 0x0 (written 0x55, read 0xff)\n";
const std::string PXE_FLIPPED =
    "verify IPXE failed: first difference at offset 0x40 (written 0x40, read 0x42)\n";
const std::string FW_IGNORED =
    "verify PART_FW failed: first difference at offset 0x0 (written 0x07, read 0x01)\n";
const std::string FW_FLIPPED =
    "verify PART_FW failed: first difference at offset 0x40 (written 0x47, read 0x45)\n";
// The erase read back by the load after it: the record starts with port 0's MAC address.
const std::string ERASE_IGNORED =
    "eth1: the user configuration record is not erased; no copy of the old one was kept to "
    "compare with (--backup keeps one)\n"
    "run the same command again; a card that fails the read-back again does not keep what it is "
    "sent\n"
    "verify PART_MAC_ADDR failed: first difference at offset 0x0 (written 0xff, read 0x00)\n";
const std::string ERASE_FLIPPED =
    "eth1: the user configuration record is not erased; no copy of the old one was kept to "
    "compare with (--backup keeps one)\n"
    "run the same command again; a card that fails the read-back again does not keep what it is "
    "sent\n"
    "verify PART_MAC_ADDR failed: first difference at offset 0x40 (written 0xff, read 0xfd)\n";
const std::string pxe_unreadable =
    "eth1: what the PXE area holds is not known\n"
    "run the same command again; a card that fails the read-back again does not keep what it is "
    "sent\n"
    "verify IPXE failed: the partition could not be read back\n";

// A save that never read back equal.
std::string save_failed(const std::string& why) {
    return "eth1: the user configuration record did not read back as written after 3 attempts (" +
           why + ")\n";
}
std::string sn_held(const std::string& held) {
    return "eth1: the card now holds, in place of what this run asked for:\n  sn: \"" + held +
           "\" (asked \"" + NEW_SN + "\")\n";
}
const std::string SAVE_AGAIN =
    "run the same command again; a card that fails again does not keep what it is sent\n";

const std::map<std::string, stage>& stages() {
    static const std::map<std::string, stage> all = {
        {"reset",
         {{"-d", "eth1", "--reset-cfg"},
          0,
          {0, PORT + "reset_ucfg_mac_sn\n" + DONE, "", "W3 R3", flash_after::ucfg_erased}}},
        {"load", {{"-d", "eth1"}, 0, {0, PORT, "", "R3", flash_after::start}}},
        // The load of a run that then saves: what a bad load would put into flash shows here.
        {"load_then_save",
         {{"-d", "eth1", "--sn", NEW_SN},
          0,
          {0, PORT + DONE, "", "R3 W3 R3", flash_after::ucfg_saved}}},
        {"pxe",
         {{"-d", "eth1", "--pxe", "@DIR@/pxe.bin"},
          1,
          {0, PORT + DONE, "", "R3 W5 R5", flash_after::pxe}}},
        {"dump",
         {{"-d", "eth1", "--dp", "2", "-o", "@DIR@/dump.bin"},
          1,
          {0, PORT + "out to: @DIR@/dump.bin\n", "", "R3 R2", flash_after::start, true}}},
        // Read back: the firmware code (R1) and the record the image carries (R3).
        {"firmware",
         {{"-d", "eth1", "--pxe", "@DIR@/pxe.bin", "-f", "@DIR@/fw.bin"},
          3,
          {0, PORT + DONE + DONE, "", "R3 W5 R5 R3 W1 R1 R3", flash_after::pxe_fw}}},
        // A report that ends the run when the record cannot be read, and two that go on.
        {"report_stops",
         {{"-d", "eth1", "--sn-show"},
          1,
          {0, PORT + "sn: SN-OLD-0001\n", "", "R3 R3", flash_after::start}}},
        {"reports_go_on",
         {{"-d", "eth1", "--dumpcfg", "--mac-show"},
          1,
          {0, PORT + CARD_CFG_REPORT + CARD_MACS, "", "R3 R2 R3", flash_after::start}}},
        {"version",
         {{"-d", "eth1", "--fw-version"},
          1,
          {0, PORT + " FW\t: 1.4.2.0\n PXE\t: 2.1.0\n Flashed\t: FW 1.4.2.0, PXE 2.1.0\n", "", "R3 R10", flash_after::start}}},
        {"save",
         {{"-d", "eth1", "--sn", NEW_SN},
          1,
          {0, PORT + DONE, "", "R3 W3 R3", flash_after::ucfg_saved}}},
    };
    return all;
}

struct cell {
    std::string stage;
    std::string fault; // control-file setting for eth1, aimed at the stage's first request
    std::optional<outcome> expected; // none: the run is the stage's normal run
};

// The cells where the fault changes the run. A fault aimed at a stage also stays set for the
// stages after it, so a read fault aimed at a writing stage shows in the reads that follow.
std::vector<cell> cells_with_effect() {
    using fa = flash_after;
    const std::string reset_out = PORT + "reset_ucfg_mac_sn\n" + DONE;
    const std::string verify3 = "R3 W3 R3 W3 R3 W3 R3";
    auto bad_save = [&](int n) {
        return outcome{255,
                       PORT + times(3, DONE + bad_reply(n, 3, 480) + "io eeprom error!") +
                           save_failed("the last read-back failed") + SAVE_AGAIN + SAVE_FAILED,
                       "", verify3, fa::ucfg_saved};
    };
    return {
        // The load after the erase reads it back: an ignored or corrupted erase ends the run
        // before anything else is written.
        {"reset", "ignore_writes on",
         outcome{255, reset_out + ERASE_IGNORED, "", "W3~ R3", fa::start}},
        {"reset", "flip_bit 513",
         outcome{255, reset_out + ERASE_FLIPPED, "", "W3 R3", fa::ucfg_erased_flipped}},
        {"reset", "fail_writes 99",
         outcome{255, PORT + "reset_ucfg_mac_sn\n" + FAILD + "do_reset_cfg failed \n",
                 WRITE_REFUSED, "W3!",
                 fa::start}},
        {"reset", "fail_reads 99", outcome{255, reset_out, SEND_FAILED, "W3 R3!", fa::ucfg_erased}},
        {"reset", "reply_data_bytes -1",
         outcome{255, reset_out + bad_reply(-1, 3, 480) + LOAD_FAILED, "", "W3 R3",
                 fa::ucfg_erased}},
        {"reset", "reply_data_bytes 0",
         outcome{255, reset_out + LOAD_FAILED, "", "W3 R3", fa::ucfg_erased}},
        {"reset", "reply_data_bytes 524289",
         outcome{255, reset_out + bad_reply(OVERSIZED, 3, 480) + LOAD_FAILED, "", "W3 R3",
                 fa::ucfg_erased}},

        {"load", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3!", fa::start}},
        {"load", "reply_data_bytes -1",
         outcome{255, PORT + bad_reply(-1, 3, 480) + LOAD_FAILED, "", "R3", fa::start}},
        {"load", "reply_data_bytes 0", outcome{255, PORT + LOAD_FAILED, "", "R3", fa::start}},
        {"load", "reply_data_bytes 524289",
         outcome{255, PORT + bad_reply(OVERSIZED, 3, 480) + LOAD_FAILED, "", "R3", fa::start}},

        // Only read faults are aimed at this stage's load; write faults are the save stage's.
        {"load_then_save", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3!", fa::start}},
        {"load_then_save", "reply_data_bytes -1",
         outcome{255, PORT + bad_reply(-1, 3, 480) + LOAD_FAILED, "", "R3", fa::start}},
        {"load_then_save", "reply_data_bytes 524289",
         outcome{255, PORT + bad_reply(OVERSIZED, 3, 480) + LOAD_FAILED, "", "R3", fa::start}},
        // Less than a whole record is no record: saving defaults or zeros in place of the card's
        // MACs and settings would lose them.
        {"load_then_save", "reply_data_bytes 0",
         outcome{255, PORT + LOAD_FAILED, "", "R3", fa::start}},
        {"load_then_save", "reply_data_bytes 100",
         outcome{255, PORT + LOAD_FAILED, "", "R3", fa::start}},

        // Image writes are read back: a write the card ignored or changed ends the run, and so
        // does a read-back that returns nothing to compare.
        {"pxe", "ignore_writes on",
         outcome{255, PORT + DONE + no_copy("PXE area") + PXE_IGNORED, "", "R3 W5~ R5", fa::start}},
        {"pxe", "flip_bit 513",
         outcome{255, PORT + DONE + no_copy("PXE area") + PXE_FLIPPED, "", "R3 W5 R5",
                 fa::pxe_flipped}},
        {"pxe", "fail_writes 99",
         outcome{255, PORT + FAILD + "write PXE to flash failed \n", WRITE_REFUSED, "R3 W5!",
                 fa::start}},
        {"pxe", "fail_reads 99", outcome{255, PORT + DONE, SEND_FAILED, "R3 W5 R5!", fa::pxe}},
        {"pxe", "reply_data_bytes -1",
         outcome{255, PORT + DONE + bad_reply(-1, 5, 0x80000) + pxe_unreadable, "", "R3 W5 R5",
                 fa::pxe}},
        {"pxe", "reply_data_bytes 524289",
         outcome{255, PORT + DONE + bad_reply(OVERSIZED, 5, 0x80000) + pxe_unreadable, "",
                 "R3 W5 R5", fa::pxe}},
        {"pxe", "reply_data_bytes 0",
         outcome{255, PORT + DONE + pxe_unreadable, "", "R3 W5 R5", fa::pxe}},

        // The firmware stage starts after the PXE write, which stays written whatever follows.
        {"firmware", "ignore_writes on",
         outcome{255, PORT + DONE + DONE + no_copy("firmware area") + FW_IGNORED, "",
                 "R3 W5 R5 R3 W1~ R1", fa::pxe}},
        {"firmware", "flip_bit 513",
         outcome{255, PORT + DONE + DONE + no_copy("firmware area") + FW_FLIPPED, "",
                 "R3 W5 R5 R3 W1 R1", fa::pxe_fw_flipped}},
        {"firmware", "fail_writes 99",
         outcome{255, PORT + DONE + FAILD + "write Firmware to flash faile \n", WRITE_REFUSED,
                 "R3 W5 R5 R3 W1!", fa::pxe}},
        {"firmware", "fail_reads 99",
         outcome{255, PORT + DONE, SEND_FAILED, "R3 W5 R5 R3!", fa::pxe}},
        {"firmware", "reply_data_bytes -1",
         outcome{255, PORT + DONE + bad_reply(-1, 3, 480) + "io eeprom error!", "",
                 "R3 W5 R5 R3", fa::pxe}},
        {"firmware", "reply_data_bytes 524289",
         outcome{255, PORT + DONE + bad_reply(OVERSIZED, 3, 480) + "io eeprom error!", "",
                 "R3 W5 R5 R3", fa::pxe}},
        // Without the card's record there is nothing to keep: the firmware is not written.
        {"firmware", "reply_data_bytes 0",
         outcome{255, PORT + DONE + "io eeprom error!", "", "R3 W5 R5 R3", fa::pxe}},
        {"firmware", "reply_data_bytes 100",
         outcome{255, PORT + DONE + "io eeprom error!", "", "R3 W5 R5 R3", fa::pxe}},

        {"report_stops", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3 R3!", fa::start}},
        {"report_stops", "reply_data_bytes -1",
         outcome{255, PORT + bad_reply(-1, 3, 480) + LOAD_INVALID, "", "R3 R3", fa::start}},
        {"report_stops", "reply_data_bytes 524289",
         outcome{255, PORT + bad_reply(OVERSIZED, 3, 480) + LOAD_INVALID, "", "R3 R3", fa::start}},
        // A reply with less than a whole record fails the load like any failed read.
        {"report_stops", "reply_data_bytes 0",
         outcome{255, PORT + LOAD_INVALID, "", "R3 R3", fa::start}},

        {"reports_go_on", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3 R2!", fa::start}},
        {"reports_go_on", "reply_data_bytes -1",
         outcome{0, PORT + bad_reply(-1, 2, 4096) + bad_reply(-1, 3, 480) + LOAD_INVALID, "",
                 "R3 R2 R3", fa::start}},
        {"reports_go_on", "reply_data_bytes 524289",
         outcome{0,
                 PORT + bad_reply(OVERSIZED, 2, 4096) + bad_reply(OVERSIZED, 3, 480) + LOAD_INVALID,
                 "", "R3 R2 R3", fa::start}},
        // An empty configuration partition shows as a record of zeros.
        {"reports_go_on", "reply_data_bytes 0",
         outcome{0, PORT + cfg_report(net_config{}) + LOAD_INVALID, "", "R3 R2 R3", fa::start}},

        {"version", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3 R10!", fa::start}},
        {"version", "reply_data_bytes -1",
         outcome{0, PORT + bad_reply(-1, 10, 32) + NOT_SUPPORTED, "", "R3 R10", fa::start}},
        {"version", "reply_data_bytes 524289",
         outcome{0, PORT + bad_reply(OVERSIZED, 10, 32) + NOT_SUPPORTED, "", "R3 R10", fa::start}},
        {"version", "reply_data_bytes 0",
         outcome{0, PORT + NOT_SUPPORTED, "", "R3 R10", fa::start}},
        {"version", "no_version on", outcome{0, PORT + NOT_SUPPORTED, "", "R3 R10", fa::start}},

        {"dump", "fail_reads 99", outcome{255, PORT, SEND_FAILED, "R3 R2!", fa::start}},
        {"dump", "reply_data_bytes -1",
         outcome{255, PORT + bad_reply(-1, 2, 4096) + "read flash dump_para failed \n", "", "R3 R2",
                 fa::start}},
        {"dump", "reply_data_bytes 524289",
         outcome{255, PORT + bad_reply(OVERSIZED, 2, 4096) + "read flash dump_para failed \n", "",
                 "R3 R2", fa::start}},
        // A reply without data dumps nothing, which fails the dump.
        {"dump", "reply_data_bytes 0",
         outcome{255, PORT + "read flash dump_para failed \n", "", "R3 R2", fa::start}},

        // The save reads every write back and tries three times.
        {"save", "ignore_writes on",
         outcome{255,
                 PORT + times(3, DONE) + save_failed("first difference at offset 0x43") +
                     sn_held("SN-OLD-0001") + SAVE_AGAIN + SAVE_FAILED,
                 "", "R3 W3~ R3 W3~ R3 W3~ R3", fa::start}},
        {"save", "flip_bit 513",
         outcome{255,
                 PORT + times(3, DONE) + save_failed("first difference at offset 0x40") +
                     sn_held("QN-NEW-0002") + SAVE_AGAIN + SAVE_FAILED,
                 "", verify3, fa::ucfg_saved_flipped}},
        {"save", "fail_writes 99",
         outcome{255,
                 PORT + times(3, FAILD) + save_failed("the last write request failed") +
                     SAVE_AGAIN + SAVE_FAILED,
                 times(3, WRITE_REFUSED), "R3 W3! W3! W3!", fa::start}},
        {"save", "fail_writes 1",
         outcome{0, PORT + FAILD + DONE, WRITE_REFUSED, "R3 W3! W3 R3", fa::ucfg_saved}},
        {"save", "fail_reads 99",
         outcome{255, PORT + DONE, SEND_FAILED, "R3 W3 R3!", fa::ucfg_saved}},
        {"save", "reply_data_bytes -1", bad_save(-1)},
        {"save", "reply_data_bytes 524289", bad_save(OVERSIZED)},
        {"save", "reply_data_bytes 0",
         outcome{255,
                 PORT + times(3, DONE + "io eeprom error!") +
                     save_failed("the last read-back failed") + SAVE_AGAIN + SAVE_FAILED,
                 "", verify3, fa::ucfg_saved}},
    };
}

// Faults that leave the stages named here exactly as without them. Cells left out of both lists:
// "fail_writes 1" is only worth a cell where a write is retried (the save); for every other stage
// it is "fail_writes 99". "reply_data_bytes 100" (less than a record) matters only where a record
// read from the card goes back into flash: the load before a save and the firmware write. The
// load_then_save stage takes only read faults; write faults aimed at its save are the save
// stage's cells.
std::vector<cell> cells_without_effect() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        // Requests arrive in pieces and wait, but complete.
        {"short_write 7",
         {"reset", "load", "pxe", "firmware", "dump", "report_stops", "reports_go_on", "version",
          "save"}},
        {"delay_ms 40",
         {"reset", "load", "pxe", "firmware", "dump", "report_stops", "reports_go_on", "version",
          "save"}},
        {"no_version on",
         {"reset", "load", "pxe", "firmware", "dump", "report_stops", "reports_go_on", "save"}},
        // Stages that write nothing.
        {"ignore_writes on", {"load", "dump", "report_stops", "reports_go_on", "version"}},
        {"flip_bit 513", {"load", "dump", "report_stops", "reports_go_on", "version"}},
        {"fail_writes 99", {"load", "dump", "report_stops", "reports_go_on", "version"}},
    };
    std::vector<cell> out;
    for (const auto& [fault, names] : lists)
        for (const auto& name : names)
            out.push_back({name, fault, std::nullopt});
    return out;
}

std::vector<cell> all_cells() {
    std::vector<cell> out = cells_with_effect();
    for (auto& c : cells_without_effect())
        out.push_back(std::move(c));
    return out;
}

void PrintTo(const cell& c, std::ostream* os) {
    *os << c.stage << " / " << c.fault;
}

std::string cell_name(const ::testing::TestParamInfo<cell>& info) {
    std::string name = info.param.stage + "_" + info.param.fault;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// ---- the files and images -------------------------------------------------------------------

std::vector<uint8_t> pxe_file() {
    std::vector<uint8_t> pxe(0x9000);
    for (size_t i = 0; i < pxe.size(); ++i)
        pxe[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    pxe[0] = 0x55;
    pxe[1] = 0xaa;
    return pxe;
}

// Code, configuration partition and a user configuration area of its own (which the card's
// record replaces), with a CRC trailer.
std::vector<uint8_t> firmware_file() {
    firmware_desc fw;
    fw.size = 0x42000;
    fw.seed = 7;
    fw.cfg = make_net_config({});
    return make_firmware(fw);
}

// The firmware file with the card's start record at 0x41000 and its trailer stamped again.
std::vector<uint8_t> firmware_as_written() {
    std::vector<uint8_t> fw = firmware_file();
    put_bytes(fw, QX7_UCFG_OFFSET, raw_bytes(start_record()));
    std::memset(fw.data() + 504, 0, 8);
    const uint32_t crc = firmware_crc(fw);
    const uint32_t magic = 0x43524332;
    std::memcpy(fw.data() + 504, &magic, 4);
    std::memcpy(fw.data() + 508, &crc, 4);
    return fw;
}

std::vector<uint8_t> expected_flash(flash_after what) {
    std::vector<uint8_t> flash = start_flash();
    ucfg_mac_sn saved = start_record();
    std::memset(saved.sn, 0, sizeof saved.sn);
    std::memcpy(saved.sn, NEW_SN, std::strlen(NEW_SN));
    switch (what) {
    case flash_after::start:
        break;
    case flash_after::ucfg_erased:
    case flash_after::ucfg_erased_flipped:
        put_bytes(flash, QX7_UCFG_OFFSET, std::vector<uint8_t>(480, 0xff));
        break;
    case flash_after::ucfg_saved:
    case flash_after::ucfg_saved_flipped:
        put_bytes(flash, QX7_UCFG_OFFSET, raw_bytes(saved));
        break;
    case flash_after::pxe:
    case flash_after::pxe_flipped:
        put_bytes(flash, PXE_OFFSET, pxe_file());
        break;
    case flash_after::pxe_fw:
    case flash_after::pxe_fw_flipped:
        put_bytes(flash, PXE_OFFSET, pxe_file());
        put_bytes(flash, 0, firmware_as_written());
        break;
    }
    switch (what) {
    case flash_after::ucfg_erased_flipped:
    case flash_after::ucfg_saved_flipped:
        flash[QX7_UCFG_OFFSET + FLIP_BYTE] ^= FLIP_MASK;
        break;
    case flash_after::pxe_flipped:
        flash[PXE_OFFSET + FLIP_BYTE] ^= FLIP_MASK;
        break;
    case flash_after::pxe_fw_flipped:
        flash[FLIP_BYTE] ^= FLIP_MASK;
        break;
    default:
        break;
    }
    return flash;
}

// ---- the matrix -----------------------------------------------------------------------------

class FaultMatrix : public ::testing::TestWithParam<cell> {
  protected:
    void SetUp() override {
        if (auto why = start_one_card(sim_))
            GTEST_SKIP() << *why;
        qxtest::write_file_bytes(sim_->dir() + "/pxe.bin", pxe_file());
        qxtest::write_file_bytes(sim_->dir() + "/fw.bin", firmware_file());
    }
    std::optional<simulator> sim_;
};

TEST_P(FaultMatrix, ends_as_expected_and_flash_holds_only_completed_stages) {
    const cell& c = GetParam();
    const stage& s = stages().at(c.stage);
    const outcome& want = c.expected ? *c.expected : s.normal;
    const std::string dir = sim_->dir();

    sim_->control("eth1 after " + std::to_string(s.before) + "\neth1 " + c.fault + "\n");
    std::vector<std::string> args = {"-q"};
    for (const auto& a : s.args)
        args.push_back(in_dir(a, dir));
    const run_result run = sim_->run_tool(args);

    ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 255)
        << "ended by a signal or timed out: " << run.status << "\n"
        << run.out << run.err;
    EXPECT_EQ(run.status, want.status);
    EXPECT_EQ(run.out, in_dir(want.out, dir));
    EXPECT_EQ(run.err, want.err);
    EXPECT_EQ(request_tokens(sim_->log_lines()), want.requests)
        << "requests in order; nothing may be written after a failure";

    const std::vector<uint8_t> flash = sim_->flash(0);
    const std::string diff = hex_diff(expected_flash(want.flash), flash);
    EXPECT_TRUE(diff.empty()) << diff;

    const std::string dump_path = dir + "/dump.bin";
    if (want.dumped) {
        const std::vector<uint8_t> part(flash.begin() + CFG_OFFSET,
                                        flash.begin() + CFG_OFFSET + 4096);
        const std::string dump_diff = hex_diff(part, qxtest::read_file_bytes(dump_path));
        EXPECT_TRUE(dump_diff.empty()) << dump_diff;
    } else {
        EXPECT_FALSE(std::filesystem::exists(dump_path)) << "no dump file after a failed read";
    }
}

INSTANTIATE_TEST_SUITE_P(FaultByStage, FaultMatrix, ::testing::ValuesIn(all_cells()), cell_name);

} // namespace
