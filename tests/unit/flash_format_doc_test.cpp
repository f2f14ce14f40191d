// docs/flash-format.md against the code: the partition tables against area_of, the record tables
// against the structs' offsets and sizes, the constants against their values. A row that
// disagrees, a field the page lacks and a row the code does not know are all reported.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "layout/cfg.h"
#include "layout/flash_layout.h"

namespace {

// The data rows of every table, by the heading the table stands under.
using doc_tables = std::map<std::string, std::vector<std::vector<std::string>>>;

// Strips spaces, tabs and backticks from both ends, so a cell written as `pn` in code style
// compares equal to the plain name pn. A cell of nothing but those characters gives an empty
// string, because find_first_not_of returns npos.
std::string trimmed(std::string text) {
    const char* blank = " \t`";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Reads the page line by line. A line starting with # sets the current heading, a line starting
// with | is a table row, and any other line ends the table and resets the row count. Rows under
// one heading all go to the same list, so two tables under one heading merge.
doc_tables tables_of(const std::string& page) {
    doc_tables tables;
    std::istringstream in(page);
    std::string heading;
    int row_in_table = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            // Takes the text after the first space, so "## QX7 layout" gives "QX7 layout". In a #
            // line with no space, npos + 1 wraps to 0 and the whole line becomes the heading.
            heading = trimmed(line.substr(line.find(' ') + 1));
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            row_in_table = 0;
            continue;
        }
        // The header row and the separator below it carry no data.
        if (++row_in_table <= 2)
            continue;
        std::vector<std::string> cells;
        // Dropping the leading | makes the first cell the first column. A trailing | ends the last
        // getline without adding an empty cell.
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(trimmed(cell));
        tables[heading].push_back(cells);
    }
    return tables;
}

// Offset and size of one record member as the compiler lays it out. For the CRC trailer, the
// offset already includes CRC_OFFSET, its place in the flash.
struct field {
    std::string name;
    uint64_t offset;
    uint64_t size;
};

// #member makes the name text, so the key matches the page's first column once trimmed strips its
// backticks.
#define FIELD(record, member)                                                                      \
    field { #member, offsetof(record, member), sizeof(record::member) }

// Each field listed under a heading must have a row in that heading's table. Rows naming fields
// not listed here are reported as unknown. For the boot configuration page only reserved1 is
// checked.
const std::map<std::string, std::vector<field>> RECORDS = {
    {"Boot configuration page", {FIELD(config_page_st, reserved1)}},
    {"CRC trailer",
     {{"magic", CRC_OFFSET + offsetof(crc32_info, magic), sizeof(crc32_info::magic)},
      {"crc32", CRC_OFFSET + offsetof(crc32_info, crc32), sizeof(crc32_info::crc32)}}},
    {"User configuration record",
     {FIELD(ucfg_mac_sn, macaddr), FIELD(ucfg_mac_sn, sn), FIELD(ucfg_mac_sn, magic),
      FIELD(ucfg_mac_sn, si_valid_flags), FIELD(ucfg_mac_sn, si), FIELD(ucfg_mac_sn, fun_valid),
      FIELD(ucfg_mac_sn, fun_flags), FIELD(ucfg_mac_sn, pn), FIELD(ucfg_mac_sn, pcfg),
      FIELD(ucfg_mac_sn, led_bitmap), FIELD(ucfg_mac_sn, pName),
      FIELD(ucfg_mac_sn, lldp_admStatus), FIELD(ucfg_mac_sn, lldp_txIntval),
      FIELD(ucfg_mac_sn, wol_info), FIELD(ucfg_mac_sn, pack_id), FIELD(ucfg_mac_sn, force_status),
      FIELD(ucfg_mac_sn, resv)}},
    {"Configuration partition record",
     {FIELD(net_config, magic), FIELD(net_config, csum), FIELD(net_config, len),
      FIELD(net_config, version), FIELD(net_config, pci), FIELD(net_config, phy),
      FIELD(net_config, net_uid), FIELD(net_config, ncsi), FIELD(net_config, slot_id0),
      FIELD(net_config, slot_id1)}},
    {"Version record",
     {FIELD(fw_version, cur_fw_version), FIELD(fw_version, cur_pxe_version),
      FIELD(fw_version, magic), FIELD(fw_version, availble_fw_version),
      FIELD(fw_version, availble_pxe_version)}},
};

#undef FIELD

// Only these names are checked; extra rows in the page's Constants table pass unreported. The cast
// to uint32_t makes MAC_SN_MAGIC widen to 64 bits with zero high bits.
const std::map<std::string, uint64_t> CONSTANTS = {
    {"MAC_SN_MAGIC", static_cast<uint32_t>(MAC_SN_MAGIC)},
    {"NET_CFG_MAGIC", NET_CFG_MAGIC},
    {"NET_CFG_VERSION", NET_CFG_VERSION},
    {"CRC32_MAGIC", CRC32_MAGIC},
    {"CRC32_SEED_INIT", CRC32_SEED_INIT},
    {"CRC32_POLY_LE", CRC32_POLY_LE},
    {"CRC_OFFSET", CRC_OFFSET},
    {"CHIP_GROUP_OFFSET", CHIP_GROUP_OFFSET},
    {"FW_VERSION_MAGIC", FW_VERSION_MAGIC},
    {"QX7_CHIP_GROUP", QX7_CHIP_GROUP},
    {"QX3_CHIP_GROUP", QX3_CHIP_GROUP},
};

// Lowercase hex with a 0x prefix, e.g. 266240 gives "0x41000". It is used only in the report text.
std::string number_text(uint64_t n) {
    return "0x" + [&] {
        std::ostringstream hex;
        hex << std::hex << n;
        return hex.str();
    }();
}

// A cell as a number ("0x41000", "480"); a cell that is none gives a value no field has.
uint64_t number_of(const std::string& cell) {
    // With base 0, stoull reads "0x41000" as hex, "480" as decimal and a leading 0 as octal.
    // Requiring all characters to be used rejects cells such as "480 bytes".
    try {
        size_t used = 0;
        const uint64_t n = std::stoull(cell, &used, 0);
        return used == cell.size() ? n : ~0ull;
    } catch (const std::exception&) {
        return ~0ull;
    }
}

// Every disagreement between the page and the code, one line each; empty when they agree.
std::vector<std::string> differences(const std::string& page) {
    const doc_tables tables = tables_of(page);
    std::vector<std::string> found;
    // Returns a copy, or an empty list for an absent heading. A missing table then reports each
    // expected entry as missing.
    auto rows_of = [&](const std::string& heading) {
        const auto t = tables.find(heading);
        return t == tables.end() ? std::vector<std::vector<std::string>>{} : t->second;
    };

    // Rows are keyed by the number in their first cell. Rows with fewer than five cells are
    // skipped, and a repeated identifier keeps its last row.
    for (const auto& [heading, layout] :
         {std::pair<std::string, const flash_layout*>{"QX7 layout", &QX7_LAYOUT},
          {"QX3 layout", &QX3_LAYOUT}}) {
        std::map<uint64_t, std::vector<std::string>> by_id;
        for (const auto& row : rows_of(heading))
            if (row.size() >= 5)
                by_id[number_of(row[0])] = row;
        // Goes one past PART_MAX, so a page row for an identifier that has no area is still
        // reported. An identifier with an area but no row is reported as missing.
        for (int id = 0; id <= PART_MAX + 1; ++id) {
            const auto area = area_of(*layout, static_cast<FLASH_PART>(id));
            const auto row = by_id.find(static_cast<uint64_t>(id));
            if (!area) {
                if (row != by_id.end())
                    found.push_back(heading + ": partition " + std::to_string(id) +
                                    " has no area in the code");
                continue;
            }
            if (row == by_id.end()) {
                found.push_back(heading + ": partition " + std::to_string(id) + " missing");
                continue;
            }
            // Cells 2 to 4 counted from zero are the third to fifth columns named in the message.
            // For example, QX7 partition 3's third column must equal area->offset, 0x41000.
            const uint64_t want[] = {area->offset, area->read_len, area->write_limit};
            for (int k = 0; k < 3; ++k)
                if (number_of(row->second[static_cast<size_t>(2 + k)]) != want[k])
                    found.push_back(heading + ": partition " + std::to_string(id) + " column " +
                                    std::to_string(3 + k) + " should be " + number_text(want[k]));
        }
    }

    // Offset is the second column and size the third, reported in decimal. Each matched row is
    // erased, so the rows left afterwards are exactly the names the record does not have.
    for (const auto& [heading, fields] : RECORDS) {
        std::map<std::string, std::vector<std::string>> by_name;
        for (const auto& row : rows_of(heading))
            if (row.size() >= 3)
                by_name[row[0]] = row;
        for (const field& f : fields) {
            const auto row = by_name.find(f.name);
            if (row == by_name.end()) {
                found.push_back(heading + ": " + f.name + " missing");
                continue;
            }
            if (number_of(row->second[1]) != f.offset)
                found.push_back(heading + ": " + f.name + " offset should be " +
                                std::to_string(f.offset));
            if (number_of(row->second[2]) != f.size)
                found.push_back(heading + ": " + f.name + " size should be " +
                                std::to_string(f.size));
            by_name.erase(row);
        }
        for (const auto& [name, row] : by_name)
            found.push_back(heading + ": " + name + " is no field of the record");
    }

    // The second column holds the value. A repeated name keeps its last row.
    std::map<std::string, std::string> constants;
    for (const auto& row : rows_of("Constants"))
        if (row.size() >= 2)
            constants[row[0]] = row[1];
    for (const auto& [name, value] : CONSTANTS) {
        const auto row = constants.find(name);
        if (row == constants.end())
            found.push_back("Constants: " + name + " missing");
        else if (number_of(row->second) != value)
            found.push_back("Constants: " + name + " should be " + number_text(value));
    }
    return found;
}

// The page is read from QX_SOURCE_DIR. A file that cannot be opened gives an empty string, which
// the first test rejects.
std::string page_text() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/docs/flash-format.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FlashFormatDoc, TablesAgreeWithTheCode) {
    const std::string page = page_text();
    ASSERT_FALSE(page.empty());
    // Joins all differences into one string, so a failing run shows every disagreement at once.
    std::string report;
    for (const std::string& line : differences(page))
        report += line + "\n";
    EXPECT_EQ(report, "");
}

// The comparison itself: one changed number in each kind of table, a dropped field and an
// invented one are each caught.
TEST(FlashFormatDoc, AChangedRowIsCaught) {
    const std::string page = page_text();
    struct change {
        std::string from, to;
    };
    // Each pair must match the page text exactly, or ASSERT_NE stops the test. Renaming resv both
    // drops a known field and adds an unknown one.
    const change changes[] = {
        {"| 3 | `PART_MAC_ADDR` user configuration record, first 480 bytes of a 4 KiB area | "
         "0x41000 |",
         "| 3 | `PART_MAC_ADDR` user configuration record, first 480 bytes of a 4 KiB area | "
         "0x41001 |"},
        {"| 1 | `PART_FW` firmware code (0x1D000) and configuration partition | 0x0 | 0x1E000 |",
         "| 1 | `PART_FW` firmware code (0x1D000) and configuration partition | 0x0 | 0x1D000 |"},
        {"| `pn` | 152 | 32 |", "| `pn` | 156 | 32 |"},
        {"| `len` | 8 | 2 |", "| `len` | 8 | 4 |"},
        {"| `crc32` | 508 |", "| `crc32` | 504 |"},
        {"| `CRC32_MAGIC` | 0x43524332 |", "| `CRC32_MAGIC` | 0x43524333 |"},
        {"| `resv` | 352 | 128 |", "| `reserved` | 352 | 128 |"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.to);
        const size_t at = page.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // Each change is applied alone to a fresh copy of the page, so every kind of row is shown
        // to be caught by itself.
        std::string changed = page;
        changed.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(differences(changed).empty());
    }
}

} // namespace
