// --dry-run against the simulator: the run reads what it would read and sends no write request,
// and its plan is what the same run without --dry-run then writes: the same requests in the same
// order with the same lengths, and the record fields it names are exactly the ones whose bytes
// change. Everything else it prints is what the real run prints, reports included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ops_bed.h"
#include "record_fields.h"
#include "report_records.h"

namespace {

using namespace qxtest;

// The pieces of a dry run's printed plan that the tests compare with what a real run writes and
// changes.
struct plan {
    std::vector<std::string> passes; // interface names, in order
    // One entry per planned write, in the order printed, each pairing the interface of the current
    // pass with the part number in parentheses and the byte count, so it can be compared against
    // writes_in_log.
    std::vector<logged_write> writes;
    // Keyed by interface; every pass gets an entry, even an empty one, so a card that was visited
    // but changes no record field differs from a card that was never visited.
    std::map<std::string, std::set<std::string>> fields;
};

// Reads the output line by line; field lines count only while they follow the fields header
// without a break, so any other line ends that block.
plan parse_plan(const std::string& out) {
    // Each pass header names the interface, followed by a space and a port; "eth1 port0" yields
    // "eth1".
    static const std::regex pass_line(R"(^(\S+) port\d+$)");
    // "dry run: would write IPXE (5): 65536 bytes from ..." yields part 5 and 65536 bytes; the
    // text after the byte count is ignored.
    static const std::regex write_line(R"(^dry run: would write \S+ \((\d+)\): (\d+) bytes.*)");
    // The name must follow three spaces and contain no colon or space: "sn" and
    // "wol_info[1].wol_en" match, while "keeps the card's user configuration: 480 bytes ..." does
    // not.
    static const std::regex field_line(R"(^dry run:   ([^: ]+): .* -> .*$)");
    const std::string fields_header =
        "dry run: user configuration record, before -> after this run:";
    plan p;
    bool in_fields = false;
    std::smatch m;
    for (const std::string& line : lines_of(out)) {
        if (std::regex_match(line, m, pass_line)) {
            p.passes.push_back(m[1]);
            // operator[] creates the empty field set for this pass.
            p.fields[m[1]];
        } else if (std::regex_match(line, m, write_line)) {
            // The write is charged to the most recent pass line.
            p.writes.push_back({p.passes.back(), std::stoi(m[1]), std::stol(m[2])});
        } else if (line == fields_header) {
            in_fields = true;
            // continue skips the reset below, so the next line may be a field line.
            continue;
        } else if (in_fields && std::regex_match(line, m, field_line)) {
            p.fields[p.passes.back()].insert(m[1]);
            // Staying in the block lets consecutive field lines all be collected.
            continue;
        }
        // Reached by a pass line, a write line or any unmatched line, each of which closes the
        // fields block.
        in_fields = false;
    }
    return p;
}

// What the two runs print besides the plan and the progress of the writes.
std::vector<std::string> without_write_lines(const std::string& out) {
    // rfind with position 0 is a prefix test: lines starting "dry run:" or "--restore-cfg " go,
    // and two exact lines are dropped.
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(out))
        if (line.rfind("dry run:", 0) != 0 && line != "writing flash.... Done" &&
            line != "reset_ucfg_mac_sn" && line.rfind("--restore-cfg ", 0) != 0)
            kept.push_back(line);
    return kept;
}

// One parameterised run: the tool's arguments and some lines its dry run must print; placeholders
// are expanded in both.
struct plan_case {
    const char* name;
    std::vector<std::string> args;     // {name} stands for a file of the fixture
    std::vector<std::string> expected; // lines the dry run prints, among others
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const plan_case& c, std::ostream* os) {
    *os << c.name;
}

// Cases cover eth1 (flash 0) and eth5 (flash 1), alone or through -a, with images, settings, a
// reset, a restore and reports only.
const plan_case CASES[] = {
    {"images_and_settings",
     {"-d",        "eth1",       "-f",           "{fw_full}",         "--pxe",   "{pxe}",
      "--sn",      "SN-NEW",     "--mac-p0",     "00:a0:c9:00:02:00", "--ports", "4",
      "--wol_en",  "1 0 1 1",    "-s",           "29 0 12 15",        "--an",    "1",
      "--sn-show", "--mac-show", "--fw-version", "--write-card-areas"},
     {"dry run: would write IPXE (5): 65536 bytes from {pxe}",
      "dry run: would write PART_FW (1): 827392 bytes from {fw_full}, flash 0x0-0xc9fff "
      "(firmware code, configuration partition, user configuration area, PCS/PHY area, PXE area)",
      "dry run:   keeps the card's user configuration: 480 bytes at 0x41000",
      "dry run:   CRC trailer computed again over the whole image",
      "dry run:   overwrites the card's own PCS/PHY area 0x42000-0x49fff (--write-card-areas)",
      "dry run: would write PART_MAC_ADDR (3): 480 bytes, the user configuration record, read "
      "back and compared",
      "dry run:   sn: \"SN-0001\" -> \"SN-NEW\"",
      "dry run:   macaddr[3]: 00:a0:c9:00:00:13 -> 00:a0:c9:00:02:03",
      "dry run:   wol_info[1].wol_en: - -> 0", "dry run: no write request sent to eth1"}},
    {"reset_alone",
     {"-d", "eth1", "--reset-cfg", "--mac-show", "--sn-show"},
     {"dry run: would write PART_MAC_ADDR (3): 480 bytes, every byte 0xff (--reset-cfg)",
      "dry run:   magic: 0x87654321 -> 0xffffffff", "dry run:   sn: \"SN-0001\" -> (all ff)",
      "0 ff:ff:ff:ff:ff:ff"}},
    {"reset_short_firmware_and_serial",
     {"-d", "eth1", "--reset-cfg", "-f", "{fw_short}", "--sn", "SN-AFTER-RESET", "--dump0"},
     {"dry run:   the file ends before the user configuration area at 0x41000",
      "dry run:   sn: \"SN-0001\" -> \"SN-AFTER-RESET\"",
      "dry run:   macaddr[0]: 00:a0:c9:00:00:10 -> ff:ff:ff:ff:ff:ff"}},
    {"firmware_overwriting_the_record",
     {"-d", "eth1", "-f", "{fw_full}", "--overwrite_all_usr_cfg", "--dump0", "--write-card-areas"},
     {"dry run:   --overwrite_all_usr_cfg: the file's bytes 0x41000-0x411df replace the card's "
      "user configuration",
      "dry run:   sn: \"SN-0001\" -> \"SN-IMAGE\""}},
    {"restored_record_with_a_setting_on_top",
     {"-d", "eth1", "--restore-cfg", "{record}", "--replace-identity", "--pn", "PN-NEW",
      "--pn-show"},
     {"dry run: --restore-cfg {record}: the card takes the file's identity: serial \"SN-0001\" "
      "-> \"SN-SAVED\", port0 MAC 00:a0:c9:00:00:10 -> 00:a0:c9:00:09:00",
      "dry run: would write PART_MAC_ADDR (3): 480 bytes, the record of {record} (--restore-cfg)",
      "dry run:   pn: \"PN-42\" -> \"PN-NEW\"", "dry run:   sn: \"SN-0001\" -> \"SN-SAVED\""}},
    {"qx3_firmware_and_serial",
     {"-d", "eth5", "-f", "{fw_qx3}", "--sn", "QX3-NEW", "--sn-show", "--write-card-areas"},
     {"dry run: would write PART_FW (1): 524288 bytes from {fw_qx3}, flash 0x0-0x7ffff "
      "(firmware code, configuration partition, user configuration area, trim information area, "
      "PXE area)",
      "dry run:   keeps the card's user configuration: 480 bytes at 0x1e000",
      "dry run:   overwrites the card's own trim information area 0x1f000-0x1ffff "
      "(--write-card-areas)"}},
    {"reports_only",
     {"-d", "eth1", "--sn-show", "--dumpcfg", "--dp", "2", "-o", "{dump}"},
     {"dry run: nothing would be written", "dry run: no write request sent to eth1"}},
    {"every_card",
     {"-a", "--pn", "PN-ALL"},
     {"dry run: no write request sent to eth1", "dry run: no write request sent to eth5",
      "dry run:   pn: \"PN-3\" -> \"PN-ALL\""}},
};

class DryRun : public ops_bed, public ::testing::WithParamInterface<plan_case> {
  protected:
    // Builds the fixture files after the base setup; a skipped bed gets none.
    void SetUp() override {
        ops_bed::SetUp();
        if (IsSkipped())
            return;
        // Each placeholder maps to the path of a file created here; {dump} maps to a path only,
        // for the report output.
        files_["{fw_full}"] = file("fw_full.bin", full_firmware());
        files_["{fw_short}"] = file("fw_short.bin", firmware_image(false, 0, 9));
        files_["{fw_qx3}"] = file("fw_qx3.bin", firmware_image(true, 0x80000, 1));
        files_["{pxe}"] = file("pxe.bin", option_rom_bytes(0x10000, 0x77));
        ucfg_mac_sn saved = make_ucfg(
            {{"00:a0:c9:00:09:00", "00:a0:c9:00:09:01"}, "SN-SAVED", "PN-SAVED", "Saved"});
        // A field set apart from make_ucfg's arguments, so the saved record differs from a freshly
        // built one in more than its identity.
        saved.force_status[1] = 1;
        files_["{record}"] = file("record.bin", raw_bytes(saved));
        files_["{dump}"] = path("dump.bin");
    }

    // A whole QX7 image with a record of its own in the user configuration area and a CRC
    // trailer over all of it.
    static std::vector<uint8_t> full_firmware() {
        // 0xCA000 bytes is the 827392-byte length, flash 0x0-0xc9fff, that the images_and_settings
        // case expects.
        std::vector<uint8_t> image = firmware_image(false, 0xCA000, 7, false);
        // Serial "SN-IMAGE" is what firmware_overwriting_the_record expects the card to take from
        // this image.
        put_record(image, 0x41000, make_ucfg({{"00:a0:c9:00:07:00"}, "SN-IMAGE", "", ""}));
        // The trailer's 8 bytes are zeroed before firmware_crc runs, then filled with the magic at
        // 504 and the CRC at 508.
        std::memset(image.data() + 504, 0, 8);
        const uint32_t magic = 0x43524332, crc = firmware_crc(image);
        std::memcpy(image.data() + 504, &magic, 4);
        std::memcpy(image.data() + 508, &crc, 4);
        return image;
    }

    // After each replacement the search restarts from the front, so it ends only because no
    // substituted path contains a placeholder.
    std::string expand(std::string text) const {
        for (const auto& [name, value] : files_)
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        return text;
    }

    std::map<std::string, std::string> files_;
};

// Runs the case with --dry-run, checks it only read and left both flashes as they were, then runs
// it for real on the same cards and holds the dry plan against what happened.
TEST_P(DryRun, writes_nothing_and_plans_exactly_what_the_run_then_writes) {
    const plan_case& c = GetParam();
    start();
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(expand(a));
    // Snapshots taken before either run; the dry run must leave them intact and the real run is
    // measured against them.
    const std::vector<uint8_t> qx7_before = sim_->flash(0), qx3_before = sim_->flash(1);

    std::vector<std::string> dry_args = args;
    dry_args.push_back("--dry-run");
    const run_result dry = tool(dry_args);
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    // Every log line gathered here, after the dry run, must be a read request.
    for (const std::string& line : new_log_lines())
        EXPECT_NE(line.find(" cmd=read "), std::string::npos) << "not a read: " << line;
    EXPECT_TRUE(same_bytes_as(qx7_before, sim_->flash(0)));
    EXPECT_TRUE(same_bytes_as(qx3_before, sim_->flash(1)));
    const std::vector<std::string> dry_lines = lines_of(dry.out);
    for (const std::string& expected : c.expected)
        EXPECT_NE(std::find(dry_lines.begin(), dry_lines.end(), expand(expected)), dry_lines.end())
            << "missing: " << expand(expected) << "\n"
            << dry.out;

    // Same arguments without --dry-run, on flash the dry run was shown not to change.
    const run_result real = tool(args);
    ASSERT_EQ(real.status, 0) << real.out << real.err;
    const plan p = parse_plan(dry.out);
    // Same requests, same parts, same lengths, same order.
    EXPECT_EQ(p.writes, writes_in_log(new_log_lines())) << dry.out;
    // All other output, reports included, must match line for line.
    EXPECT_EQ(without_write_lines(dry.out), without_write_lines(real.out));

    // Flash index and user configuration offset per card; the record is 480 bytes at either
    // offset.
    struct card {
        const char* ifname;
        size_t index, ucfg;
        const std::vector<uint8_t>& before;
    } const cards[] = {{"eth1", 0, 0x41000, qx7_before}, {"eth5", 1, 0x1e000, qx3_before}};
    for (const card& k : cards) {
        // Cards the dry run never named in a pass are not checked.
        if (!p.fields.count(k.ifname))
            continue;
        const auto after = sim_->flash(k.index);
        // The field names the plan lists must be exactly the fields whose bytes differ in the
        // record before and after the real run.
        EXPECT_EQ(p.fields.at(k.ifname),
                  qxtest::changed_record_fields(slice_of(k.before, k.ucfg, 480),
                                                slice_of(after, k.ucfg, 480)))
            << k.ifname << "\n"
            << dry.out;
    }
}

// Instances are named after the case, as in Runs/DryRun.images_and_settings/...
INSTANTIATE_TEST_SUITE_P(Runs, DryRun, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace qxtest;

class DryRunImageFile : public ops_bed {};

// A dry run on an image file plans what the run would write into the image, the same plan as
// on a card holding that image, and writes no output.
TEST_F(DryRunImageFile, plans_as_on_a_card_and_writes_no_output) {
    start();
    // The image file holds the same flash contents the card starts with, so both plans should
    // agree.
    const std::string image = file("image.bin", qx7_flash());
    const std::string out = path("out.bin");
    const std::vector<std::string> writes = {"--reset-cfg", "--sn", "SN-NEW", "--sn-show",
                                             "--dry-run"};
    std::vector<std::string> on_image = {"--eeprom", image, "--eeprom-out", out};
    on_image.insert(on_image.end(), writes.begin(), writes.end());
    std::vector<std::string> on_card = {"-d", "eth1"};
    on_card.insert(on_card.end(), writes.begin(), writes.end());
    // Both runs are dry runs; neither writes anything.
    const run_result dry = sim_->run_tool(on_image);
    const run_result card = sim_->run_tool(on_card);
    ASSERT_EQ(dry.status, 0) << dry.out;
    ASSERT_EQ(card.status, 0) << card.out;
    const plan image_plan = parse_plan(dry.out);
    const plan card_plan = parse_plan(card.out);
    // Working on an image file yields a single pass named "fake".
    ASSERT_EQ(image_plan.passes, std::vector<std::string>{"fake"});
    ASSERT_EQ(image_plan.writes.size(), 2u) << dry.out;
    ASSERT_EQ(card_plan.writes.size(), image_plan.writes.size()) << card.out;
    // Interfaces differ between the two plans, so only parts and byte counts are compared.
    for (size_t i = 0; i < card_plan.writes.size(); ++i) {
        EXPECT_EQ(image_plan.writes[i].part, card_plan.writes[i].part);
        EXPECT_EQ(image_plan.writes[i].bytes, card_plan.writes[i].bytes);
    }
    // Same record fields, from the image's pass and from eth1's.
    EXPECT_EQ(image_plan.fields.at("fake"), card_plan.fields.at("eth1"));
    // The output path is reported as not written, and neither it nor the input image may change.
    EXPECT_NE(dry.out.find("dry run: " + out + " not written\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(file_contents(image), qx7_flash());

    // Without an output a dry run goes ahead all the same: it writes nothing either way.
    on_image.erase(on_image.begin() + 2, on_image.begin() + 4);
    const run_result no_output = sim_->run_tool(on_image);
    EXPECT_EQ(no_output.status, 0) << no_output.out;
    // The plan without an output names the same fields as with one.
    EXPECT_EQ(parse_plan(no_output.out).fields, image_plan.fields);
}

} // namespace

namespace {

using namespace qxtest;

class DryRunFirmwareConfig : public ops_bed {};

// A firmware image brings a configuration partition of its own: the plan names the PCI fields
// it would change (here the card's gen3x4 would become gen3x8, with other flags), read from the
// card, and says so when they stay.
TEST_F(DryRunFirmwareConfig, plan_names_the_pci_fields_the_image_changes) {
    // No SetUp override here, so the skip check comes before building the card.
    if (IsSkipped())
        return;
    net_config on_card = full_net_config();
    // The card's configuration partition at 0x40000 starts at 4 lanes with only the PXE flag,
    // unlike full_net_config.
    on_card.pci.pci_lanes = 4;
    on_card.pci.flags = 0x0080; // PXE alone
    std::vector<uint8_t> flash = qx7_flash();
    put_record(flash, 0x40000, on_card);
    start(flash);

    auto firmware_with = [&](const net_config& cfg, const char* name) {
        // An image of 0x41000 bytes ends where the user configuration area begins, so the plan can
        // report that record unchanged.
        std::vector<uint8_t> image = firmware_image(false, 0x41000, 7, false);
        put_record(image, 0x40000, cfg);
        // Same trailer build as full_firmware: zero the 8 bytes, compute the CRC, then write magic
        // and CRC.
        std::memset(image.data() + 504, 0, 8);
        const uint32_t magic = 0x43524332, crc = firmware_crc(image);
        std::memcpy(image.data() + 504, &magic, 4);
        std::memcpy(image.data() + 508, &crc, 4);
        return file(name, image);
    };
    const run_result changed =
        tool({"-d", "eth1", "-f", firmware_with(full_net_config(), "gen3x8.bin"), "--dry-run"});
    ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
    EXPECT_NE(changed.out.find("dry run:   configuration partition, before -> after this write:\n"
                               "dry run:     pci: gen3x4 -> gen3x8\n"
                               "dry run:     pci.flags: 0x0080 (pxe) -> 0xffff (novf no-bar0 "
                               "no-bar2 nobar4 novfbar0 novfbar2 novfbar4 pxe pxe-efi pci-disable "
                               "split-pf none-pretchable rpu qx5 fastlink enable_8MB)\n"
                               "dry run: user configuration record unchanged\n"),
              std::string::npos)
        << changed.out;
    // Looking at the changes is still read-only.
    for (const std::string& line : new_log_lines())
        EXPECT_NE(line.find(" cmd=read "), std::string::npos) << "not a read: " << line;

    // An image carrying the card's own configuration must report the PCI settings and ids as
    // unchanged.
    const run_result same =
        tool({"-d", "eth1", "-f", firmware_with(on_card, "same.bin"), "--dry-run"});
    ASSERT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("dry run:   configuration partition: PCI settings and ids unchanged\n"),
              std::string::npos)
        << same.out;
}

} // namespace
