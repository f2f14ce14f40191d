/*
 * Turns user configuration and network configuration records that were already read into
 * plain-text reports on a caller-given stream. Each public table printer writes its own header,
 * then hands off to a row helper whose loop is bounded by report_rows, so a card's port count
 * never indexes past the record's per-port arrays. Most per-port fields print a dash when unset,
 * marked by an all-ones byte or a -1 integer. si_entry_of and si_place_of map transmit
 * equalisation entries to port and lane. print_ucfg_dump chains the same row helpers under its own
 * titles, and format_buf_dump builds a hex dump as a string.
 */
#include "report/report_format.h"

#include <cstring>

#include "record/record_text.h"

namespace {

// Flash records mark a value that was never set with all ones.
constexpr uint8_t UNSET_BYTE = 0xff;
// All-ones bytes across a 32-bit signed field read as -1, so this is UNSET_BYTE's form for the
// integer fields of the WoL and force-state entries.
constexpr int32_t UNSET_INT = -1;

void print_text_field(std::FILE* out, const char* label, const uint8_t* field) {
    std::fprintf(out, "%s: %s\n", label, record_text(field).c_str());
}

// Prints RECORD_TEXT_LEN bytes as two hex digits each, with no separator and no newline; the
// caller ends the line.
void print_hex_bytes(std::FILE* out, const uint8_t* field) {
    for (size_t i = 0; i < RECORD_TEXT_LEN; ++i)
        std::fprintf(out, "%02x", field[i]);
}

// The hex line shows every byte; the text line ends at the first zero byte, so the dump stays
// text that grep and a terminal take as such.
void print_raw_text(std::FILE* out, const uint8_t* field) {
    std::fprintf(out, "%s\n", record_text(field).c_str());
}

// A lane feature as chosen: "on" or "off", or a dash when the user never chose it (its valid
// bit clear, or the byte never written).
const char* lane_feature_text(uint8_t valid, uint8_t flags, uint8_t mask) {
    // The whole-byte checks come first: a byte of all ones has every mask bit set and would
    // otherwise show every feature as chosen and on.
    if (valid == UNSET_BYTE || flags == UNSET_BYTE || (valid & mask) == 0)
        return "-";
    return (flags & mask) ? "on" : "off";
}

void print_lane_feature_rows(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    // Only ports within report_rows are read, so a negative port count prints no rows.
    for (int p = 0; p < report_rows(ports); ++p) {
        const uint8_t valid = cfg.fun_valid[p].bits;
        const uint8_t flags = cfg.fun_flags[p].bits;
        // The widths 4, 12 and 4 line the values up under the dump's header "lane  :   an
        // link_traing  fec".
        std::fprintf(out, "port%d: %4s %12s %4s\n", p, lane_feature_text(valid, flags, LANE_AN_EN),
                     lane_feature_text(valid, flags, LANE_LINK_TRAING),
                     lane_feature_text(valid, flags, LANE_FEC_EN));
    }
}

void print_si_values(std::FILE* out, const struct si& v) {
    // The main value alone says whether the entry was ever set.
    if (v.tx_eq_main == UNSET_BYTE)
        std::fprintf(out, " %4s %4s %4s %4s\n", "-", "-", "-", "-");
    else
        std::fprintf(out, " %4u %4u %4u %4u\n", unsigned{v.tx_eq_main}, unsigned{v.tx_eq_pre},
                     unsigned{v.tx_eq_post}, unsigned{v.boost});
}

// With one lane per port, row p shows entry p. Otherwise each port's lanes go through si_entry_of,
// and the first -1 ends that port's rows. For example, ports=2 and lanes_per_port=4 print eight
// rows, and port1 lane2 shows entry 6. Port 2 and above, and any lane past 3, print nothing.
void print_si_rows(std::FILE* out, const ucfg_mac_sn& cfg, int ports, int lanes_per_port) {
    if (lanes_per_port <= 1) {
        for (int p = 0; p < report_rows(ports); ++p) {
            std::fprintf(out, "port%d:", p);
            print_si_values(out, cfg.si[p]);
        }
        return;
    }
    for (int p = 0; p < report_rows(ports); ++p) {
        for (int l = 0; l < lanes_per_port; ++l) {
            const int entry = si_entry_of(p, l, lanes_per_port);
            if (entry < 0)
                break;
            std::fprintf(out, "port%d lane%d:", p, l);
            print_si_values(out, cfg.si[entry]);
        }
    }
}

// A set value keeps a blank before the newline and a dash does not, so the line endings differ by
// case.
void print_lldp_rows(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    for (int p = 0; p < report_rows(ports); ++p) {
        std::fprintf(out, "port%d:", p);
        if (cfg.lldp_admStatus[p] == UNSET_BYTE)
            std::fprintf(out, " %5s", "-");
        else
            std::fprintf(out, " %5u", unsigned{cfg.lldp_admStatus[p]});
        if (cfg.lldp_txIntval[p] == UNSET_BYTE)
            std::fprintf(out, " %5s\n", "-");
        else
            std::fprintf(out, " %5u \n", unsigned{cfg.lldp_txIntval[p]});
    }
}

// Enable comes first on the row although the record keeps the mode first.
void print_wol_rows(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    for (int p = 0; p < report_rows(ports); ++p) {
        const wol_cfg& w = cfg.wol_info[p];
        std::fprintf(out, "port%d:", p);
        // The integer is printed unsigned, so any negative value other than -1 appears as a large
        // number rather than a dash.
        if (w.wol_en == UNSET_INT)
            std::fprintf(out, " %6s", "-");
        else
            std::fprintf(out, " %6u", static_cast<unsigned>(w.wol_en));
        if (w.wol_mode == UNSET_INT)
            std::fprintf(out, " %6s\n", "-");
        else
            std::fprintf(out, " %6u \n", static_cast<unsigned>(w.wol_mode));
    }
}

void print_force_state_rows(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    for (int p = 0; p < report_rows(ports); ++p) {
        std::fprintf(out, "port%d:", p);
        if (cfg.force_status[p] == UNSET_INT)
            std::fprintf(out, " %8s\n", "-");
        else
            std::fprintf(out, " %8u\n", static_cast<unsigned>(cfg.force_status[p]));
    }
}

// The pack id has two entries whatever the card's port count.
void print_pack_id_rows(std::FILE* out, const ucfg_mac_sn& cfg, const char* row_label) {
    // Rows are labelled by the caller: "port" in the topic report and "id" in the full dump.
    for (int i = 0; i < 2; ++i) {
        const struct pin& id = cfg.pack_id[i];
        std::fprintf(out, "%s%d:", row_label, i);
        if (id.group == UNSET_BYTE)
            std::fprintf(out, " %6s", "-");
        else
            std::fprintf(out, " %6u", unsigned{id.group});
        if (id.pin == UNSET_BYTE)
            std::fprintf(out, " %6s\n", "-");
        else
            std::fprintf(out, " %6u \n", unsigned{id.pin});
    }
}

// The label is followed by the field's bytes in hex, then before_text, then the field as text. For
// sn and pn the separator "\n   " puts the text on an indented line under the hex.
void print_dump_text_field(std::FILE* out, const char* label, const uint8_t* field,
                           const char* before_text) {
    std::fputs(label, out);
    print_hex_bytes(out, field);
    std::fputs(before_text, out);
    print_raw_text(out, field);
}

// The sign is printed straight after the flag name, as in "pxe+" or "novf-".
const char* flag_str(const pci_cfg& pci, pci_flag_bit bit) {
    return pci.flag(bit) ? "+" : "-";
}

void print_phy(std::FILE* out, int index, const net_phy_cfg& phy) {
    std::fprintf(out,
                 "phy%d\n    speed:%d lane_mask:%x main:%08x pre:%08x post:%08x "
                 "boost:%04x-%04x-%04x-%04x\n",
                 index, static_cast<int>(phy.speed), unsigned{phy.used_lane_bitmap},
                 phy.tx_eq_mains, phy.tx_eq_pres, phy.tx_eq_posts, unsigned{phy.tx_boost[0]},
                 unsigned{phy.tx_boost[1]}, unsigned{phy.tx_boost[2]}, unsigned{phy.tx_boost[3]});
}

} // namespace

// This reverses si_entry_of. With four lanes, entry 6 gives port 1, lane 2. With one lane, entry 5
// gives port 5, lane 0.
si_place si_place_of(int entry, int lanes_per_port) {
    if (lanes_per_port <= 1)
        return {entry, 0};
    return {entry / 4, entry % 4};
}

// With one lane per port, only lane 0 of a port in 0..MAX_PORT_CNT-1 has an entry, and that entry
// is the port itself.
int si_entry_of(int port, int lane, int lanes_per_port) {
    if (lanes_per_port <= 1)
        return port >= 0 && port < MAX_PORT_CNT && lane == 0 ? port : -1;
    // The record holds lanes for two ports: port 0 and the card's other port.
    if (port < 0 || port > 1 || lane < 0 || lane >= 4)
        return -1;
    // Port 1, lane 3 gives 4 + 3 = 7, the last of the eight lane entries.
    return (port == 0 ? 0 : 4) + lane;
}

// The count is clamped to 0..MAX_PORT_CNT. For example, -3 gives 0, and a port count above the
// record's gives MAX_PORT_CNT.
int report_rows(int ports) {
    if (ports < 0)
        return 0;
    return ports < MAX_PORT_CNT ? ports : MAX_PORT_CNT;
}

void print_mac_list(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    for (int p = 0; p < report_rows(ports); ++p) {
        std::fprintf(out, "%d %s\n", p, mac_text(cfg.macaddr[p]).c_str());
    }
}

void print_sn_pn(std::FILE* out, const ucfg_mac_sn& cfg, bool show_sn, bool show_pn) {
    if (show_sn)
        print_text_field(out, "sn", cfg.sn);
    if (show_pn)
        print_text_field(out, "pn", cfg.pn);
}

void print_pName(std::FILE* out, const ucfg_mac_sn& cfg) {
    print_text_field(out, "pName", cfg.pName);
}

void print_si_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports, int lanes_per_port) {
    // The flags are a 32-bit word shown in sixteen digits.
    std::fprintf(out, "si_valid:0x%016x\n", cfg.si_valid_flags);
    // The wider header in the lane form leaves room for the longer "portN laneM:" labels.
    std::fputs(lanes_per_port <= 1 ? "lane  : main  pre  post boost\n"
                                   : "lane        : main  pre  post boost\n",
               out);
    print_si_rows(out, cfg, ports, lanes_per_port);
}

void print_lldp_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    std::fputs("lldp  : status  txVal\n", out);
    print_lldp_rows(out, cfg, ports);
}

void print_wol_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    std::fputs("wol  : enable  mode\n", out);
    print_wol_rows(out, cfg, ports);
}

void print_force_state_table(std::FILE* out, const ucfg_mac_sn& cfg, int ports) {
    std::fputs("force state: enable \n", out);
    print_force_state_rows(out, cfg, ports);
}

void print_pack_id_table(std::FILE* out, const ucfg_mac_sn& cfg) {
    std::fputs("pack_id  : group  pin\n", out);
    print_pack_id_rows(out, cfg, "port");
}

// The whole record; its titles differ in places from those of the single-topic reports.
void print_ucfg_dump(std::FILE* out, const ucfg_mac_sn& cfg, int ports, int lanes_per_port) {
    print_mac_list(out, cfg, ports);
    std::fprintf(out, "\nmagic: 0x%08x\n", static_cast<unsigned>(cfg.magic));
    print_dump_text_field(out, "sn:", cfg.sn, "\n   ");
    print_dump_text_field(out, "pn:", cfg.pn, "\n   ");
    print_si_table(out, cfg, ports, lanes_per_port);

    std::fputs("\nlldp  : status  txIntval\n", out);
    print_lldp_rows(out, cfg, ports);
    std::fputs("\nwol  : enable  mode\n", out);
    print_wol_rows(out, cfg, ports);
    std::fputs("\nforce state: enable\n", out);
    print_force_state_rows(out, cfg, ports);
    std::fputs("\nlane  :   an  link_traing  fec\n", out);
    print_lane_feature_rows(out, cfg, ports);

    std::fprintf(out, "\npcfg:0x%08x\n", cfg.pcfg.v);
    // The pcfg accessors are cast to int so that they match the %d conversions.
    std::fprintf(out, "pcfg-valid:0x%x, force_1g:%d preset:%d\n", cfg.pcfg.valid(),
                 static_cast<int>(cfg.pcfg.force_speed_by_user()),
                 static_cast<int>(cfg.pcfg.pci_preset()));

    const led_bitmap_t& led = cfg.led_bitmap;
    // The four LED thresholds are printed in hex without a 0x-width padding, so their widths vary
    // with value.
    std::fprintf(out, "\nled_ctrl:0x%x, act_tmout:0x%x, blk_thre_h:0x%x, blk_thre_l:0x%x\n",
                 led.led_ctrl, led.active_timeout_thre, led.blink_high_thre, led.blink_low_thre);

    std::fputs("\n", out);
    print_dump_text_field(out, "pName:", cfg.pName, "\n");

    std::fputs("pack_id  : group  pin\n", out);
    print_pack_id_rows(out, cfg, "id");
    std::fputs("\n", out);
}

// Printed as found: the magic and the checksum are shown, not judged.
void print_net_config(std::FILE* out, const net_config& cfg) {
    const pci_cfg& pci = cfg.pci;
    std::fprintf(out, "magic:0x%08x csum:0x%08x len:%d version:%08x\n\n", cfg.magic, cfg.csum,
                 int{cfg.len}, unsigned{cfg.version});
    std::fprintf(out, "pci: gen%dx%d  pf0:%04x pf1:%04x subsys:%04x:%04x pci-disable%s\n",
                 int{pci.pci_gen_speed}, int{pci.pci_lanes}, unsigned{pci.pf0_device},
                 unsigned{pci.pf1_device}, unsigned{pci.subsystem_vendor},
                 unsigned{pci.subsystem_id}, flag_str(pci, PCI_DISABLE));
    std::fprintf(out, "     uid:%04x preset:%d\n", unsigned{pci.pci_uid},
                 static_cast<int>(pci.preset()));
    std::fprintf(out, "     no-bar0%s no-bar2%s nobar4%s novf%s novfbar0%s novfbar2%s novfbar4%s\n",
                 flag_str(pci, PCI_FLAGS_NO_BAR0), flag_str(pci, PCI_FLAGS_NO_BAR2),
                 flag_str(pci, PCI_FLAGS_NO_BAR4), flag_str(pci, PCI_FLAGS_NO_VF),
                 flag_str(pci, PCI_FLAGS_NO_VF_BAR0), flag_str(pci, PCI_FLAGS_NO_VF_BAR2),
                 flag_str(pci, PCI_FLAGS_NO_VF_BAR4));
    std::fprintf(out,
                 "     rpu%s pxe%s pxe-efi%s none-pretchable%s  qx5%s fastlink%s enable_8MB%s\n",
                 flag_str(pci, PCI_RPU), flag_str(pci, PCI_PXE_ENABLE), flag_str(pci, PCI_PXE_UEFI),
                 flag_str(pci, PCI_NONE_PREFETCHABLE), flag_str(pci, PCI_IS_QX5),
                 flag_str(pci, PCI_FAST_LINK), flag_str(pci, PCI_ENABLE_BAR0_8MB));
    // Only the first two PHY records are shown.
    for (int i = 0; i < 2; ++i)
        print_phy(out, i, cfg.phy[i]);
}

// For a call with len 20, the text is msg, then ": #20==", an empty line, "  0: " with 16 bytes,
// then " 16: " with 4 bytes. Every byte is followed by at least one blank, and there is no final
// newline. If len is zero or negative, only the header and the "  0: " label are produced.
std::string format_buf_dump(const char* msg, const uint8_t* buf, int len) {
    // Only the first 128 bytes are shown, whatever length the caller names.
    constexpr int MAX_DUMP_BYTES = 128;
    std::string text = msg;
    char piece[32];
    std::snprintf(piece, sizeof(piece), ": #%d==\n", len);
    text += piece;

    // For len 300, 128 bytes are shown in eight rows, while the header still reads #300.
    const int shown = len < MAX_DUMP_BYTES ? len : MAX_DUMP_BYTES;
    std::snprintf(piece, sizeof(piece), "\n%3d: ", 0);
    text += piece;
    for (int i = 0; i < shown; ++i) {
        // A new row starts every 16 bytes, labelled with its offset right-aligned in three
        // columns; the largest label is 112.
        if (i != 0 && i % 16 == 0) {
            std::snprintf(piece, sizeof(piece), "\n%3d: ", i);
            text += piece;
        }
        // An extra blank after the 8th and the 16th byte of a row.
        std::snprintf(piece, sizeof(piece), i % 8 == 7 ? "%02x  " : "%02x ", buf[i]);
        text += piece;
    }
    return text;
}
