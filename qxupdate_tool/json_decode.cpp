/*
 * Turns the flash records and the port records into nlohmann::json values for the --json account.
 * decode_user_config builds its object from helpers that each walk all MAX_PORT_CNT rows, and
 * decode_net_config descends from the partition record through its phy and lane records down to
 * pins and LED bitmaps. Fields read through byte_or_null or int_or_null become null when they hold
 * all ones. Bit fields are split with bit and bits and shown next to the raw word, and coded
 * values appear as code/name pairs whose name is null for codes without one.
 */
#include "json_decode.h"

#include <cstdio>
#include <cstring>

#include "images.h"
#include "reports.h"

using nlohmann::json;

namespace {

// Erased flash reads back as all ones: a byte of 0xff, or -1 when a 32-bit word is read signed.
constexpr uint8_t UNSET_BYTE = 0xff;
constexpr int32_t UNSET_INT = -1;
constexpr int TEXT_FIELD_LEN = 32;

// A byte cannot tell a stored 255 from a never-set one, so a stored 255 also comes out as null.
json byte_or_null(uint8_t v) {
    return v == UNSET_BYTE ? json(nullptr) : json(v);
}

// The reports print a set 32-bit value unsigned; the document gives the same number.
json int_or_null(int32_t v) {
    // -1 gives null; -2 gives 4294967294, not -2.
    return v == UNSET_INT ? json(nullptr) : json(static_cast<uint32_t>(v));
}

// True when every byte is 0xff; a length of zero also gives true.
bool all_ones(const uint8_t* bytes, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (bytes[i] != UNSET_BYTE)
            return false;
    }
    return true;
}

// For example, bit(0x28, 3) is true and bit(0x28, 4) is false.
bool bit(unsigned word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}

// The mask needs count below 32 for its shift to be defined; calls here pass 2 to 7. Example:
// bits(0x2c0, 6, 3) is 0xb & 7 = 3.
unsigned bits(unsigned word, unsigned first, unsigned count) {
    return (word >> first) & ((1u << count) - 1u);
}

// Reads exactly six bytes. The 17 characters and a terminator fill the 18-byte buffer.
std::string mac_text(const uint8_t* b) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return text;
}

// A text field as the show reports print it, or null when the field was never written.
json text_field(const uint8_t* field) {
    // The buffer is one byte longer than the field and zeroed, so the copy ends in a terminator as
    // long as pn_sn_dlen gives no more than 32.
    char text[TEXT_FIELD_LEN + 1] = {};
    std::memcpy(text, field, static_cast<size_t>(pn_sn_dlen(field, TEXT_FIELD_LEN)));
    // Hex always covers all 32 bytes, so bytes past the printed text stay visible even when text
    // is null.
    return {{"text", all_ones(field, TEXT_FIELD_LEN) ? json(nullptr) : json(text)},
            {"hex", hex_bytes(field, TEXT_FIELD_LEN)}};
}

json pin_value(const pin& p) {
    return {{"group", byte_or_null(p.group)}, {"pin", byte_or_null(p.pin)}};
}

json led_value(const led_bitmap_t& led) {
    static const char* const names[12] = {"led0_1000M", "led0_100M", "led0_10M", "led0_act",
                                          "led1_1000M", "led1_100M", "led1_10M", "led1_act",
                                          "led2_1000M", "led2_100M", "led2_10M", "led2_act"};
    json flags = json::object();
    // flag index i pairs with names[i]: LED k takes indices 4k to 4k+3 in the order 1000M, 100M,
    // 10M, act.
    for (int i = 0; i < 12; ++i)
        flags[names[i]] = led.flag(i);
    return {{"led_ctrl", led.led_ctrl},
            {"active_timeout_thre", led.active_timeout_thre},
            {"blink_high_thre", led.blink_high_thre},
            {"blink_low_thre", led.blink_low_thre},
            {"v", led.v()},
            {"flags", flags}};
}

json mac_rows(const ucfg_mac_sn& cfg) {
    json rows = json::array();
    // Every row is listed regardless of ports_on_card; the reader uses that count to pick the rows
    // that apply.
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        const uint8_t* row = cfg.macaddr[p];
        // mac is null only when the first six bytes are all ones, while raw always carries
        // MAC_ADDR_LEN bytes.
        rows.push_back({{"port", p},
                        {"mac", all_ones(row, 6) ? json(nullptr) : json(mac_text(row))},
                        {"raw", hex_bytes(row, MAC_ADDR_LEN)}});
    }
    return rows;
}

json si_rows(const ucfg_mac_sn& cfg) {
    json rows = json::array();
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        const struct si& v = cfg.si[p];
        // Each port owns one nibble of si_valid_flags: port 2 reads bits 8 to 11. The values and
        // their valid bits are reported independently, so a set value can sit beside a clear bit.
        const unsigned valid = bits(cfg.si_valid_flags, 4u * static_cast<unsigned>(p), 4);
        rows.push_back({{"port", p},
                        {"main", byte_or_null(v.tx_eq_main)},
                        {"pre", byte_or_null(v.tx_eq_pre)},
                        {"post", byte_or_null(v.tx_eq_post)},
                        {"boost", byte_or_null(v.boost)},
                        {"valid",
                         {{"main", bit(valid, SI_MAIN_BIT)},
                          {"pre", bit(valid, SI_PRE_BIT)},
                          {"post", bit(valid, SI_POST_BIT)},
                          {"boost", bit(valid, SI_BOOST_BIT)}}}});
    }
    return rows;
}

// A lane feature the user never chose is null; a chosen one is its on/off value.
json lane_feature(uint8_t valid, uint8_t flags, uint8_t mask) {
    // Example: valid 0b101 and flags 0b001 give true for mask 1, null for mask 2 (not valid) and
    // false for mask 4.
    return (valid & mask) ? json((flags & mask) != 0) : json(nullptr);
}

json lane_rows(const ucfg_mac_sn& cfg) {
    json rows = json::array();
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        // The raw bytes go out beside the three decoded features, so bits outside LANE_AN_EN,
        // LANE_LINK_TRAING and LANE_FEC_EN stay visible.
        const uint8_t valid = cfg.fun_valid[p].bits;
        const uint8_t flags = cfg.fun_flags[p].bits;
        rows.push_back({{"port", p},
                        {"fun_valid", valid},
                        {"fun_flags", flags},
                        {"an_en", lane_feature(valid, flags, LANE_AN_EN)},
                        {"link_traing", lane_feature(valid, flags, LANE_LINK_TRAING)},
                        {"fec_en", lane_feature(valid, flags, LANE_FEC_EN)}});
    }
    return rows;
}

json pcfg_value(const usr_pci_cfg& pcfg) {
    // The table covers values 0 to 3; value 3 has no name and comes out as null, with the number
    // still given in force_speed_by_user.
    static const char* const speeds[4] = {"none", "1G", "10G", nullptr};
    const char* speed = speeds[pcfg.force_speed_by_user()];
    return {{"word", pcfg.v},
            {"valid", pcfg.valid()},
            {"valid_setting", pcfg.valid() == PCI_CFG_VALID},
            {"force_speed_by_user", pcfg.force_speed_by_user()},
            {"force_speed", speed ? json(speed) : json(nullptr)},
            {"pci_preset", pcfg.pci_preset()}};
}

// The three arrays are filled in one pass over the ports; decode_user_config merges them into its
// top level as lldp, wol and force_status.
json per_port_settings(const ucfg_mac_sn& cfg) {
    json lldp = json::array(), wol = json::array(), force = json::array();
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        lldp.push_back({{"port", p},
                        {"admStatus", byte_or_null(cfg.lldp_admStatus[p])},
                        {"txIntval", byte_or_null(cfg.lldp_txIntval[p])}});
        wol.push_back({{"port", p},
                       {"wol_en", int_or_null(cfg.wol_info[p].wol_en)},
                       {"wol_mode", int_or_null(cfg.wol_info[p].wol_mode)}});
        // force_status goes through int_or_null, so -1 gives null and any other value is shown
        // unsigned.
        force.push_back({{"port", p}, {"state", int_or_null(cfg.force_status[p])}});
    }
    return {{"lldp", lldp}, {"wol", wol}, {"force_status", force}};
}

// ---- configuration partition ----------------------------------------------------------------

const char* pma_name(unsigned code) {
    // Codes absent from the switch (14 to 31, 38 to 58, 61, 62 and anything above 63) give null.
    switch (code) {
    case 0:
        return "PMA_10GBASE_CX4";
    case 1:
        return "PMA_10GBASE_EW";
    case 2:
        return "PMA_10GBASE_LW";
    case 3:
        return "PMA_10GBASE_SW";
    case 4:
        return "PMA_10GBASE_LX4";
    case 5:
        return "PMA_10GBASE_ER";
    case 6:
        return "PMA_10GBASE_LR";
    case 7:
        return "PMA_10GBASE_SR";
    case 8:
        return "PMA_10GBASE_LRM";
    case 9:
        return "PMA_10GBASE_T";
    case 10:
        return "PMA_10GBASE_KX4";
    case 11:
        return "PMA_10GBASE_KR";
    case 12:
        return "PMA_1000BASE_T";
    case 13:
        return "PMA_1000BASE_KX";
    case 32:
        return "PMA_40GBASE_KR4";
    case 33:
        return "PMA_40GBASE_CR4";
    case 34:
        return "PMA_40GBASE_SR4";
    case 35:
        return "PMA_40GBASE_LR4";
    case 36:
        return "PMA_40GBASE_FR";
    case 37:
        return "PMA_40GBASE_ER4";
    case 59:
        return "PMA_2_5GBASE_KX";
    case 60:
        return "PMA_5BASE_KR";
    case 63:
        return "PMA_UNKNOWN";
    default:
        return nullptr;
    }
}

// The code is kept even when the name is null, so an unnamed value is still reported.
json named_code(unsigned code, const char* name) {
    return {{"code", code}, {"name", name ? json(name) : json(nullptr)}};
}

json ctrl_iface_value(unsigned code) {
    static const char* const names[] = {"IF_GPIO", "IF_CPLD", "IF_EXT_PHY", "IF_BACKPLANE",
                                        "IF_SF1204_PHY"};
    // Callers pass a three-bit field; codes 0 to 4 are named, while 5 to 7 give a null name.
    return named_code(code, code < 5 ? names[code] : nullptr);
}

json axi_clk_value(unsigned code) {
    static const char* const names[8] = {"AXI_CLK_AUTO",     "AXI_CLK_500MHZ", "AXI_CLK_250MHZ",
                                         "AXI_CLK_166_6MHZ", "AXI_CLK_125MHZ", "AXI_CLK_100MHZ",
                                         "AXI_CLK_83_3MHZ",  "AXI_CLK_71_4MHZ"};
    // The mask keeps the index inside the eight names, so with the three-bit field callers pass,
    // every code has a name.
    return named_code(code, names[code & 7u]);
}

json pci_value(const pci_cfg& pci) {
    static const char* const flag_names[16] = {"pci_flags_no_vf",
                                               "pci_flags_no_bar0",
                                               "pci_flags_no_bar2",
                                               "pci_flags_no_bar4",
                                               "pci_flags_no_vf_bar0",
                                               "pci_flags_no_vf_bar2",
                                               "pci_flags_no_vf_bar4",
                                               "pxe_enable",
                                               "pxe_uefi",
                                               "disable",
                                               "split_pf",
                                               "none_prefetchable",
                                               "rpu",
                                               "is_qx5",
                                               "fast_link",
                                               "enable_bar0_8MB"};
    json flags = json::object();
    // Bit i of pci.flags goes under flag_names[i]; all sixteen keys are present whatever the word
    // holds.
    for (unsigned i = 0; i < 16; ++i)
        flags[flag_names[i]] = bit(pci.flags, i);
    // misc holds preset in bits 0 to 3, the AXI clock divider in bits 6 to 8 and rev2 in bits 13
    // to 15, with single flags in the other bits. For example, misc 0x43 gives preset 3 and
    // axi_clk_div 1, which is AXI_CLK_500MHZ.
    const unsigned misc = pci.misc;
    return {{"pci_lanes", pci.pci_lanes},       {"pci_gen_speed", pci.pci_gen_speed},
            {"flags_word", pci.flags},          {"flags", flags},
            {"pf0_device", pci.pf0_device},     {"pf1_device", pci.pf1_device},
            {"subsystem_id", pci.subsystem_id}, {"subsystem_vendor", pci.subsystem_vendor},
            {"pci_uid", pci.pci_uid},           {"misc_word", pci.misc},
            {"preset", bits(misc, 0, 4)},       {"preset_runtime_repaire", bit(misc, 4)},
            {"sfp_tx_rx_detech", bit(misc, 5)}, {"axi_clk_div", axi_clk_value(bits(misc, 6, 3))},
            {"dev_ext_power", bit(misc, 9)},    {"no_pf1", bit(misc, 10)},
            {"bar4_2MB", bit(misc, 11)},        {"qxc_velmor", bit(misc, 12)},
            {"rev2", bits(misc, 13, 3)}};
}

json ext_phy_value(const ext_phy_cfg& e) {
    return {{"mdio_sda", pin_value(e.mdio_sda)},
            {"mdio_sdc", pin_value(e.mdio_sdc)},
            {"phy_intr", pin_value(e.phy_intr)},
            {"reset", pin_value(e.reset)},
            {"led_bitmap", led_value(e.led_bitmap)},
            {"addr", e.addr},
            {"flags", e.flags},
            {"is_sgmii_no_phy", bit(e.flags, 0)}};
}

json lane_value(const lane_cfg& lane) {
    // pak is copied out as bytes, so raw shows its memory order beside the elements read as 16-bit
    // values.
    uint8_t pins[sizeof(lane.pak)];
    std::memcpy(pins, lane.pak, sizeof(pins));
    json pak = json::array();
    for (uint16_t half : lane.pak)
        pak.push_back(half);
    // The lane MAC is always formatted, with no all-ones test. iface splits into ctrl_iface (bits
    // 0 to 2), is_fiber (3), wol_en (4) and lldp_admStatus (5 and 6). For example, iface 0x2a
    // gives IF_EXT_PHY, fiber set, wol clear and lldp_admStatus 1.
    return {{"macaddr", mac_text(lane.macaddr)},
            {"macaddr_raw", hex_bytes(lane.macaddr, sizeof(lane.macaddr))},
            {"port_id", lane.port_id},
            {"flags_byte", lane.flags},
            {"sgmii", bit(lane.flags, 0)},
            {"an", bit(lane.flags, 1)},
            {"fec", bit(lane.flags, 2)},
            {"link_traning", bit(lane.flags, 3)},
            {"hidden", bit(lane.flags, 4)},
            {"not_used_any_more_enable_ncsi_over_rmii", bit(lane.flags, 5)},
            {"dandao_txonly", bit(lane.flags, 6)},
            {"dandao_rxonly", bit(lane.flags, 7)},
            {"pma_type", named_code(lane.pma_type, pma_name(lane.pma_type))},
            {"iface_byte", lane.iface},
            {"ctrl_iface", ctrl_iface_value(bits(lane.iface, 0, 3))},
            {"is_fiber", bit(lane.iface, 3)},
            {"wol_en", bit(lane.iface, 4)},
            {"lldp_admStatus", bits(lane.iface, 5, 2)},
            {"lldp_txIntval", lane.lldp_txIntval},
            {"rev", hex_bytes(lane.rev, sizeof(lane.rev))},
            {"wol_mode", lane.wol_mode},
            {"pins", {{"raw", hex_bytes(pins, sizeof(pins))}, {"pak", pak}}},
            {"ext_phy", ext_phy_value(lane.ext_phy)}};
}

json phy_value(const net_phy_cfg& phy) {
    json lanes = json::array();
    for (const lane_cfg& lane : phy.lane)
        lanes.push_back(lane_value(lane));
    // ext_pll carries the external PLL flag in bit 0 and rev0 in bits 1 to 7.
    return {{"speed", phy.speed},
            {"used_lane_bitmap", phy.used_lane_bitmap},
            {"using_ext_pll", bit(phy.ext_pll, 0)},
            {"rev0", bits(phy.ext_pll, 1, 7)},
            {"rev", hex_bytes(phy.rev, sizeof(phy.rev))},
            {"tx_eq_mains", phy.tx_eq_mains},
            {"tx_eq_pres", phy.tx_eq_pres},
            {"tx_eq_posts", phy.tx_eq_posts},
            {"tx_boost", {phy.tx_boost[0], phy.tx_boost[1], phy.tx_boost[2], phy.tx_boost[3]}},
            {"lane", lanes}};
}

// The XOR of the covered words, the stored checksum included, is zero for a record whose
// checksum is right.
bool checksum_holds(const net_config& cfg) {
    uint8_t bytes[sizeof(net_config)];
    std::memcpy(bytes, &cfg, sizeof(bytes));
    // len is clamped to the record's size, so a stored len larger than the structure never reaches
    // past the copy.
    const int covered = cfg.len <= sizeof(bytes) ? cfg.len : static_cast<int>(sizeof(bytes));
    return crxsum(bytes, covered) == 0;
}

} // namespace

std::string hex_bytes(const uint8_t* bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

json decode_user_config(const ucfg_mac_sn& cfg, int ports_on_card) {
    uint8_t resv[sizeof(cfg.resv)];
    std::memcpy(resv, cfg.resv, sizeof(resv));
    json pack = json::array();
    // Both pack_id pins are listed, with a 0xff group or pin shown as null.
    for (int i = 0; i < 2; ++i)
        pack.push_back({{"id", i},
                        {"group", byte_or_null(cfg.pack_id[i].group)},
                        {"pin", byte_or_null(cfg.pack_id[i].pin)}});
    json out = {{"magic", static_cast<uint32_t>(cfg.magic)},
                {"ports_on_card", ports_on_card},
                {"macaddr", mac_rows(cfg)},
                {"sn", text_field(cfg.sn)},
                {"pn", text_field(cfg.pn)},
                {"pName", text_field(cfg.pName)},
                {"si_valid_flags", cfg.si_valid_flags},
                {"si", si_rows(cfg)},
                {"lanes", lane_rows(cfg)},
                {"pcfg", pcfg_value(cfg.pcfg)},
                {"led_bitmap", led_value(cfg.led_bitmap)},
                {"pack_id", pack},
                {"resv", hex_bytes(resv, sizeof(resv))}};
    // Adds the lldp, wol and force_status arrays as top-level members; none of their keys clash
    // with those already set.
    out.update(per_port_settings(cfg));
    return out;
}

json decode_net_config(const net_config& cfg, int bytes_read) {
    json phys = json::array();
    for (const net_phy_cfg& phy : cfg.phy)
        phys.push_back(phy_value(phy));
    const unsigned ncsi = cfg.ncsi;
    // magic_valid and csum_valid are computed here, and the stored values go out beside them. rev
    // is the ncsi word shifted up 16 bits and ORed with net_uid; for example, net_uid 5 and ncsi 9
    // give 0x90005.
    return {{"bytes_read", bytes_read},
            {"magic", cfg.magic},
            {"magic_valid", cfg.magic == NET_CFG_MAGIC},
            {"csum", cfg.csum},
            {"csum_valid", checksum_holds(cfg)},
            {"len", cfg.len},
            {"version", cfg.version},
            {"pci", pci_value(cfg.pci)},
            {"phy", phys},
            {"net_uid", cfg.net_uid},
            {"rev", static_cast<uint32_t>(cfg.net_uid) | (static_cast<uint32_t>(ncsi) << 16)},
            {"ncsi_word", cfg.ncsi},
            {"ncsi_port", bits(ncsi, 0, 3)},
            {"ncsi_en", bit(ncsi, 3)},
            {"mctp_en", bit(ncsi, 4)},
            {"fec_linktraing_repaire_off", bit(ncsi, 5)},
            {"dandao_unused", bit(ncsi, 6)},
            {"slot_id0", pin_value(cfg.slot_id0)},
            {"slot_id1", pin_value(cfg.slot_id1)}};
}

json decode_fw_version(const fw_version* ver) {
    // Every key is still present, set to null, so a reader sees the same members whether or not
    // the adapter gives a version.
    if (ver == nullptr)
        return {{"supported", false},
                {"fw", nullptr},
                {"pxe", nullptr},
                {"cur_fw_version", nullptr},
                {"cur_pxe_version", nullptr},
                {"magic", nullptr},
                {"availble_fw_version", nullptr},
                {"availble_pxe_version", nullptr}};
    const uint32_t fw = ver->cur_fw_version;
    const uint32_t pxe = ver->cur_pxe_version;
    char fw_text[32], pxe_text[32];
    std::snprintf(fw_text, sizeof(fw_text), "%u.%u.%u.%u", (fw >> 24) & 0xff, (fw >> 16) & 0xff,
                  (fw >> 8) & 0xff, fw & 0xff);
    std::snprintf(pxe_text, sizeof(pxe_text), "%u.%u.%u", pxe & 0xff, (pxe >> 8) & 0xff,
                  (pxe >> 16) & 0xff);
    return {{"supported", true},
            {"fw", fw_text},
            {"pxe", pxe_text},
            {"cur_fw_version", fw},
            {"cur_pxe_version", pxe},
            {"magic", ver->magic},
            {"availble_fw_version", ver->availble_fw_version},
            {"availble_pxe_version", ver->availble_pxe_version}};
}

namespace {

json pci_slot_value(const eth_dev& port) {
    // A port without a slot text gives null rather than an object with zero bus numbers.
    if (port.pci_slot == nullptr)
        return nullptr;
    return {{"text", port.pci_slot},
            {"domain", port.domain},
            {"bus", port.bus},
            {"device", port.device},
            {"function", port.fun}};
}

} // namespace

json decode_table_row(const eth_dev& port, int idx) {
    // A negative port_id becomes null, as does a missing current MAC. link is the text "up" or
    // "down" taken from linkup.
    return {{"idx", idx},
            {"port", port.port_id < 0 ? json(nullptr) : json(port.port_id)},
            {"name", port.name},
            {"vendor", port.vendor},
            {"device", port.ddevice},
            {"pci_slot", pci_slot_value(port)},
            {"mac", port.cur_mac_address ? json(port.cur_mac_address) : json(nullptr)},
            {"link", port.linkup ? "up" : "down"}};
}

json decode_port(const eth_dev& port) {
    // Same port identity as a table row, without the index, MAC or link state.
    return {{"name", port.name},
            {"port_id", port.port_id < 0 ? json(nullptr) : json(port.port_id)},
            {"vendor", port.vendor},
            {"device", port.ddevice},
            {"pci_slot", pci_slot_value(port)}};
}
