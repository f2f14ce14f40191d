/*
 * Turns the tool's binary records into json_value trees for the machine-readable account: the user
 * configuration record, the configuration partition, the firmware version record and the port rows
 * of the device table. Bytes, words and signed fields that still hold the all-ones value erased
 * flash leaves become null through the UNSET_* constants. Packed words are split into named
 * members with bit() and bits(), and each is shown next to its raw value or hex_bytes text so a
 * consumer can check the decoding. decode_user_config first classifies the record with
 * record_state, then adds per-port arrays; decode_net_config walks every PHY and lane and checks
 * magic and checksum.
 */
#include "json/json_records.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "image/images.h"
#include "record/record_text.h"
#include "report/report_format.h"

namespace {

// The all-ones values of a byte, a signed 32-bit field and an unsigned word; each *_or_null helper
// below maps exactly its value to null and passes every other value through.
constexpr uint8_t UNSET_BYTE = 0xff;
constexpr int32_t UNSET_INT = -1;
constexpr uint32_t UNSET_WORD = 0xffffffffu;

// An empty optional becomes null, so the document keeps "not known" apart from false.
json_value optional_bool(std::optional<bool> v) {
    return v ? json_value(*v) : json_value(nullptr);
}

// Example: a pin group of 0xff gives null, a group of 0 gives 0.
json_value byte_or_null(uint8_t v) {
    return v == UNSET_BYTE ? json_value(nullptr) : json_value(v);
}

// The reports print a set 32-bit value unsigned; the document gives the same number.
json_value int_or_null(int32_t v) {
    // -1 is the all-ones pattern and gives null; any other negative value, such as -2, comes out
    // as 4294967294.
    return v == UNSET_INT ? json_value(nullptr) : json_value(static_cast<uint32_t>(v));
}

json_value word_or_null(uint32_t v) {
    return v == UNSET_WORD ? json_value(nullptr) : json_value(v);
}

// True for a length of zero as well; used for text fields, MAC rows and the whole record.
bool all_ones(const uint8_t* bytes, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (bytes[i] != UNSET_BYTE)
            return false;
    }
    return true;
}

// n must stay below the width of unsigned for the shift to be defined; bit(0x20, 5) is true.
bool bit(unsigned word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}

// first and count must both stay below 32 for the shifts to be defined; bits(0x1234, 8, 8) gives
// 0x12.
unsigned bits(unsigned word, unsigned first, unsigned count) {
    return (word >> first) & ((1u << count) - 1u);
}

// A text field as the show reports print it, or null when the field was never written.
json_value text_field(const uint8_t* field) {
    // Only a field whose every byte is 0xff gets a null text; a partly written field is still
    // given through record_text, and the hex is always given so the raw bytes stay visible.
    return json_value::object()
        .set("text", all_ones(field, RECORD_TEXT_LEN) ? json_value(nullptr)
                                                      : json_value(record_text(field)))
        .set("hex", hex_bytes(field, RECORD_TEXT_LEN));
}

json_value pin_value(const pin& p) {
    // group and pin turn null independently, each only when it is 0xff.
    return json_value::object().set("group", byte_or_null(p.group)).set("pin", byte_or_null(p.pin));
}

// The ext PHY's LED word of the configuration partition, with its one-bit view.
json_value ext_phy_led_value(const led_bitmap_t& led) {
    // Three LEDs by four conditions; names[i] is the member for led.flag(i), so the order must
    // match the bit order flag() uses.
    static const char* const names[12] = {"led0_1000M", "led0_100M", "led0_10M", "led0_act",
                                          "led1_1000M", "led1_100M", "led1_10M", "led1_act",
                                          "led2_1000M", "led2_100M", "led2_10M", "led2_act"};
    json_value flags = json_value::object();
    for (int i = 0; i < 12; ++i)
        flags.set(names[i], led.flag(i));
    return json_value::object()
        .set("led_ctrl", led.led_ctrl)
        .set("active_timeout_thre", led.active_timeout_thre)
        .set("blink_high_thre", led.blink_high_thre)
        .set("blink_low_thre", led.blink_low_thre)
        .set("v", led.v())
        .set("flags", std::move(flags));
}

// The codes --led takes for each LED; other codes are given without a name.
const char* led_mode_name(unsigned code) {
    switch (code) {
    case 0x47:
        return "1000M";
    case 0x46:
        return "100M";
    case 0xc4:
        return "ACT";
    case 0x42:
        return "LINK";
    default:
        return nullptr;
    }
}

// led_ctrl holds one mode code per LED, LED 0 in the low byte.
json_value led_modes(uint32_t led_ctrl) {
    json_value leds = json_value::array();
    // One byte per LED, LED 0 lowest: led_ctrl 0x42c44647 gives LED 0 code 0x47 "1000M", LED 1
    // 0x46 "100M", LED 2 0xc4 "ACT" and LED 3 0x42 "LINK".
    for (unsigned led = 0; led < 4; ++led) {
        const unsigned code = bits(led_ctrl, 8 * led, 8);
        leds.push_back(json_value::object()
                           .set("led", led)
                           .set("code", code)
                           .set("mode", led_mode_name(code)));
    }
    return leds;
}

// The user configuration's LED words; a word never set is null, and so are the modes of a
// control word never set.
json_value led_value(const led_bitmap_t& led) {
    // Only the control word decides whether modes are decoded; each threshold word turns null on
    // its own when it is all ones.
    const bool ctrl_set = led.led_ctrl != UNSET_WORD;
    return json_value::object()
        .set("led_ctrl", word_or_null(led.led_ctrl))
        .set("active_timeout_thre", word_or_null(led.active_timeout_thre))
        .set("blink_high_thre", word_or_null(led.blink_high_thre))
        .set("blink_low_thre", word_or_null(led.blink_low_thre))
        .set("modes", ctrl_set ? led_modes(led.led_ctrl) : json_value(nullptr));
}

json_value mac_rows(const ucfg_mac_sn& cfg) {
    json_value rows = json_value::array();
    // One row for every MAX_PORT_CNT slot, whatever ports_on_card says; mac is null only when the
    // first six bytes are all 0xff, while raw keeps the hex of MAC_ADDR_LEN bytes.
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        const uint8_t* row = cfg.macaddr[p];
        rows.push_back(
            json_value::object()
                .set("port", p)
                .set("mac", all_ones(row, 6) ? json_value(nullptr) : json_value(mac_text(row)))
                .set("raw", hex_bytes(row, MAC_ADDR_LEN)));
    }
    return rows;
}

// A valid-bit word never written (erased flash) says nothing about the values: null.
// A flag word is bits, not a value: all ones means every entry's values were set by the user (or
// an erased record, which the record's state tells), and is given as such.
json_value si_valid_bits(uint32_t flags, int port) {
    // Four valid bits per entry, entry n at bits 4n to 4n+3; entry 2 reads bits 8-11. The shift
    // stays defined only while 4n is below 32. These bits are booleans and never null.
    const unsigned valid = bits(flags, 4u * static_cast<unsigned>(port), 4);
    return json_value::object()
        .set("main", bit(valid, SI_MAIN_BIT))
        .set("pre", bit(valid, SI_PRE_BIT))
        .set("post", bit(valid, SI_POST_BIT))
        .set("boost", bit(valid, SI_BOOST_BIT));
}

// Every entry of the record, with the port and lane it serves on the card: on a card whose
// ports have four lanes, entries 0-3 are port 0's lanes and entries 4-7 the other port's.
json_value si_rows(const ucfg_mac_sn& cfg, int lanes_per_port) {
    json_value rows = json_value::array();
    // The tx_eq and boost bytes of each entry turn null independently, while its valid bits come
    // from the record's one shared flags word.
    for (int n = 0; n < MAX_PORT_CNT; ++n) {
        const struct si& v = cfg.si[n];
        const si_place at = si_place_of(n, lanes_per_port);
        rows.push_back(json_value::object()
                           .set("entry", n)
                           .set("port", at.port)
                           .set("lane", at.lane)
                           .set("main", byte_or_null(v.tx_eq_main))
                           .set("pre", byte_or_null(v.tx_eq_pre))
                           .set("post", byte_or_null(v.tx_eq_post))
                           .set("boost", byte_or_null(v.boost))
                           .set("valid", si_valid_bits(cfg.si_valid_flags, n)));
    }
    return rows;
}

// A lane feature the user never chose is null; a chosen one is its on/off value. The setter
// leaves bits 3-7 clear, so a byte of all ones was never written.
json_value lane_feature(uint8_t valid, uint8_t flags, uint8_t mask) {
    // Either byte erased makes the feature null. Otherwise, with valid 0x01 and flags 0x00 under
    // mask 0x01 the result is false; with valid 0x00 it is null whatever flags holds.
    if (valid == UNSET_BYTE || flags == UNSET_BYTE)
        return nullptr;
    return (valid & mask) ? json_value((flags & mask) != 0) : json_value(nullptr);
}

json_value lane_rows(const ucfg_mac_sn& cfg) {
    json_value rows = json_value::array();
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        // The raw bytes are given too, so a null feature can be traced back to the byte that
        // caused it.
        const uint8_t valid = cfg.fun_valid[p].bits;
        const uint8_t flags = cfg.fun_flags[p].bits;
        rows.push_back(json_value::object()
                           .set("port", p)
                           .set("fun_valid", byte_or_null(valid))
                           .set("fun_flags", byte_or_null(flags))
                           .set("an_en", lane_feature(valid, flags, LANE_AN_EN))
                           .set("link_traing", lane_feature(valid, flags, LANE_LINK_TRAING))
                           .set("fec_en", lane_feature(valid, flags, LANE_FEC_EN)));
    }
    return rows;
}

json_value pcfg_value(const usr_pci_cfg& pcfg) {
    // An all-ones word was never written: every derived member is null except valid_setting, which
    // is false.
    if (pcfg.v == UNSET_WORD)
        return json_value::object()
            .set("word", nullptr)
            .set("valid", nullptr)
            .set("valid_setting", false)
            .set("force_speed_by_user", nullptr)
            .set("force_speed", nullptr)
            .set("pci_preset", nullptr);
    // The table has four entries, so force_speed_by_user() must stay below 4; code 3 has no name.
    static const char* const speeds[4] = {"none", "1G", "10G", nullptr};
    const char* speed = speeds[pcfg.force_speed_by_user()];
    return json_value::object()
        .set("word", pcfg.v)
        .set("valid", pcfg.valid())
        .set("valid_setting", pcfg.valid() == PCI_CFG_VALID)
        .set("force_speed_by_user", pcfg.force_speed_by_user())
        .set("force_speed", speed)
        .set("pci_preset", pcfg.pci_preset());
}

// The per-port settings kept in arrays of their own, as members of the record's object.
void add_per_port_settings(json_value& out, const ucfg_mac_sn& cfg) {
    // The three arrays are filled in one pass over the ports, each entry carrying its port number.
    json_value lldp = json_value::array(), wol = json_value::array(), force = json_value::array();
    for (int p = 0; p < MAX_PORT_CNT; ++p) {
        lldp.push_back(json_value::object()
                           .set("port", p)
                           .set("admStatus", byte_or_null(cfg.lldp_admStatus[p]))
                           .set("txIntval", byte_or_null(cfg.lldp_txIntval[p])));
        wol.push_back(json_value::object()
                          .set("port", p)
                          .set("wol_en", int_or_null(cfg.wol_info[p].wol_en))
                          .set("wol_mode", int_or_null(cfg.wol_info[p].wol_mode)));
        force.push_back(
            json_value::object().set("port", p).set("state", int_or_null(cfg.force_status[p])));
    }
    out.set("lldp", std::move(lldp))
        .set("wol", std::move(wol))
        .set("force_status", std::move(force));
}

// ---- configuration partition ----------------------------------------------------------------

const char* pma_name(unsigned code) {
    // Codes outside the listed ones, such as 14-31 and 38-58, give nullptr.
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

// The numeric code is always present, so a code with no name in a table can still be read.
json_value named_code(unsigned code, const char* name) {
    return json_value::object().set("code", code).set("name", name);
}

// Only codes 0-4 have names; the caller passes three bits, so codes 5-7 come out with no name.
json_value ctrl_iface_value(unsigned code) {
    static const char* const names[] = {"IF_GPIO", "IF_CPLD", "IF_EXT_PHY", "IF_BACKPLANE",
                                        "IF_SF1204_PHY"};
    return named_code(code, code < 5 ? names[code] : nullptr);
}

json_value axi_clk_value(unsigned code) {
    static const char* const names[8] = {"AXI_CLK_AUTO",     "AXI_CLK_500MHZ", "AXI_CLK_250MHZ",
                                         "AXI_CLK_166_6MHZ", "AXI_CLK_125MHZ", "AXI_CLK_100MHZ",
                                         "AXI_CLK_83_3MHZ",  "AXI_CLK_71_4MHZ"};
    // Masking to three bits keeps the index inside the eight-entry table, even for a wider code.
    return named_code(code, names[code & 7u]);
}

json_value pci_value(const pci_cfg& pci) {
    // Bit i of the flags word is given under flag_names[i]; all sixteen bits are reported.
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
    json_value flags = json_value::object();
    for (unsigned i = 0; i < 16; ++i)
        flags.set(flag_names[i], bit(pci.flags, i));
    // misc packs the preset in bits 0-3 and the clock divider in bits 6-8, with flags and rev2
    // around them. For misc 0x85, preset is 5, bits 4 and 5 are clear, and axi_clk_div is (0x85 >>
    // 6) & 7 = 2, AXI_CLK_250MHZ.
    const unsigned misc = pci.misc;
    return json_value::object()
        .set("pci_lanes", pci.pci_lanes)
        .set("pci_gen_speed", pci.pci_gen_speed)
        .set("flags_word", pci.flags)
        .set("flags", std::move(flags))
        .set("pf0_device", pci.pf0_device)
        .set("pf1_device", pci.pf1_device)
        .set("subsystem_id", pci.subsystem_id)
        .set("subsystem_vendor", pci.subsystem_vendor)
        .set("pci_uid", pci.pci_uid)
        .set("misc_word", pci.misc)
        .set("preset", bits(misc, 0, 4))
        .set("preset_runtime_repaire", bit(misc, 4))
        .set("sfp_tx_rx_detech", bit(misc, 5))
        .set("axi_clk_div", axi_clk_value(bits(misc, 6, 3)))
        .set("dev_ext_power", bit(misc, 9))
        .set("no_pf1", bit(misc, 10))
        .set("bar4_2MB", bit(misc, 11))
        .set("qxc_velmor", bit(misc, 12))
        .set("rev2", bits(misc, 13, 3));
}

json_value ext_phy_value(const ext_phy_cfg& e) {
    // The flags byte is given whole, and its bit 0 is also given as is_sgmii_no_phy.
    return json_value::object()
        .set("mdio_sda", pin_value(e.mdio_sda))
        .set("mdio_sdc", pin_value(e.mdio_sdc))
        .set("phy_intr", pin_value(e.phy_intr))
        .set("reset", pin_value(e.reset))
        .set("led_bitmap", ext_phy_led_value(e.led_bitmap))
        .set("addr", e.addr)
        .set("flags", e.flags)
        .set("is_sgmii_no_phy", bit(e.flags, 0));
}

json_value lane_value(const lane_cfg& lane) {
    // The byte copy gives the raw hex in memory order, while pak lists each 16-bit element as a
    // number.
    uint8_t pins[sizeof(lane.pak)];
    std::memcpy(pins, lane.pak, sizeof(pins));
    json_value pak = json_value::array();
    for (uint16_t half : lane.pak)
        pak.push_back(half);
    return json_value::object()
        .set("macaddr", mac_text(lane.macaddr))
        .set("macaddr_raw", hex_bytes(lane.macaddr, sizeof(lane.macaddr)))
        .set("port_id", lane.port_id)
        .set("flags_byte", lane.flags)
        .set("sgmii", bit(lane.flags, 0))
        .set("an", bit(lane.flags, 1))
        .set("fec", bit(lane.flags, 2))
        .set("link_traning", bit(lane.flags, 3))
        .set("hidden", bit(lane.flags, 4))
        .set("not_used_any_more_enable_ncsi_over_rmii", bit(lane.flags, 5))
        .set("dandao_txonly", bit(lane.flags, 6))
        .set("dandao_rxonly", bit(lane.flags, 7))
        .set("pma_type", named_code(lane.pma_type, pma_name(lane.pma_type)))
        .set("iface_byte", lane.iface)
        .set("ctrl_iface", ctrl_iface_value(bits(lane.iface, 0, 3)))
        .set("is_fiber", bit(lane.iface, 3))
        .set("wol_en", bit(lane.iface, 4))
        .set("lldp_admStatus", bits(lane.iface, 5, 2))
        .set("lldp_txIntval", lane.lldp_txIntval)
        .set("rev", hex_bytes(lane.rev, sizeof(lane.rev)))
        .set("wol_mode", lane.wol_mode)
        .set("pins", json_value::object()
                         .set("raw", hex_bytes(pins, sizeof(pins)))
                         .set("pak", std::move(pak)))
        .set("ext_phy", ext_phy_value(lane.ext_phy));
}

json_value phy_value(const net_phy_cfg& phy) {
    json_value lanes = json_value::array();
    // One object per lane, in array order.
    for (const lane_cfg& lane : phy.lane)
        lanes.push_back(lane_value(lane));
    json_value boost = json_value::array();
    for (uint16_t b : phy.tx_boost)
        boost.push_back(b);
    return json_value::object()
        .set("speed", phy.speed)
        .set("used_lane_bitmap", phy.used_lane_bitmap)
        .set("using_ext_pll", bit(phy.ext_pll, 0))
        .set("rev0", bits(phy.ext_pll, 1, 7))
        .set("rev", hex_bytes(phy.rev, sizeof(phy.rev)))
        .set("tx_eq_mains", phy.tx_eq_mains)
        .set("tx_eq_pres", phy.tx_eq_pres)
        .set("tx_eq_posts", phy.tx_eq_posts)
        .set("tx_boost", std::move(boost))
        .set("lane", std::move(lanes));
}

// The XOR of the covered words, the stored checksum included, is zero for a record whose
// checksum is right.
bool checksum_holds(const net_config& cfg) {
    uint8_t bytes[sizeof(net_config)];
    std::memcpy(bytes, &cfg, sizeof(bytes));
    // len is clamped to the size of the copy, so a corrupt length larger than the structure cannot
    // make crxsum read past the buffer.
    const int covered = cfg.len <= sizeof(bytes) ? cfg.len : static_cast<int>(sizeof(bytes));
    return crxsum(bytes, covered) == 0;
}

} // namespace

std::string hex_bytes(const uint8_t* bytes, size_t len) {
    // Two lowercase digits per byte, high nibble first: 0xab gives "ab", and a length of 0 gives
    // an empty string.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

const char* record_state(const ucfg_mac_sn& cfg) {
    // A matching magic alone makes a record valid; otherwise it is "erased" only when every byte
    // of the whole record is 0xff, and "invalid" for anything else.
    if (cfg.magic == MAC_SN_MAGIC)
        return "valid";
    return all_ones(reinterpret_cast<const uint8_t*>(&cfg), sizeof(cfg)) ? "erased" : "invalid";
}

json_value decode_user_config(const ucfg_mac_sn& cfg, int ports_on_card, int lanes_per_port) {
    // resv is copied into a plain byte buffer before it is hex-encoded.
    uint8_t resv[sizeof(cfg.resv)];
    std::memcpy(resv, cfg.resv, sizeof(resv));
    json_value pack = json_value::array();
    // The record holds two pack_id pins, each given with its index and with null for an erased
    // byte.
    for (int i = 0; i < 2; ++i)
        pack.push_back(json_value::object()
                           .set("id", i)
                           .set("group", byte_or_null(cfg.pack_id[i].group))
                           .set("pin", byte_or_null(cfg.pack_id[i].pin)));
    // defaults_used is true for both "erased" and "invalid".
    const char* state = record_state(cfg);
    json_value out = json_value::object()
                         .set("state", state)
                         .set("defaults_used", std::strcmp(state, "valid") != 0)
                         .set("magic", static_cast<uint32_t>(cfg.magic))
                         .set("ports_on_card", ports_on_card)
                         .set("lanes_per_port", lanes_per_port)
                         .set("macaddr", mac_rows(cfg))
                         .set("sn", text_field(cfg.sn))
                         .set("pn", text_field(cfg.pn))
                         .set("pName", text_field(cfg.pName))
                         .set("si_valid_flags", cfg.si_valid_flags)
                         .set("si", si_rows(cfg, lanes_per_port))
                         .set("lanes", lane_rows(cfg))
                         .set("pcfg", pcfg_value(cfg.pcfg))
                         .set("led_bitmap", led_value(cfg.led_bitmap))
                         .set("pack_id", std::move(pack))
                         .set("resv", hex_bytes(resv, sizeof(resv)));
    add_per_port_settings(out, cfg);
    return out;
}

json_value decode_net_config(const net_config& cfg, int bytes_read) {
    // Every field of cfg is decoded whatever bytes_read says; bytes_read is only reported.
    json_value phys = json_value::array();
    for (const net_phy_cfg& phy : cfg.phy)
        phys.push_back(phy_value(phy));
    const unsigned ncsi = cfg.ncsi;
    return json_value::object()
        .set("bytes_read", bytes_read)
        .set("magic", cfg.magic)
        .set("magic_valid", cfg.magic == NET_CFG_MAGIC)
        .set("csum", cfg.csum)
        .set("csum_valid", checksum_holds(cfg))
        .set("len", cfg.len)
        .set("version", cfg.version)
        .set("pci", pci_value(cfg.pci))
        .set("phy", std::move(phys))
        .set("net_uid", cfg.net_uid)
        .set("rev", static_cast<uint32_t>(cfg.net_uid) | (static_cast<uint32_t>(ncsi) << 16))
        .set("ncsi_word", cfg.ncsi)
        .set("ncsi_port", bits(ncsi, 0, 3))
        .set("ncsi_en", bit(ncsi, 3))
        .set("mctp_en", bit(ncsi, 4))
        .set("fec_linktraing_repaire_off", bit(ncsi, 5))
        .set("dandao_unused", bit(ncsi, 6))
        .set("slot_id0", pin_value(cfg.slot_id0))
        .set("slot_id1", pin_value(cfg.slot_id1));
}

json_value decode_fw_version(const fw_version* ver) {
    // With no record, the object has the same members as a decoded one, all null except supported,
    // so consumers see one shape.
    if (ver == nullptr)
        return json_value::object()
            .set("supported", false)
            .set("fw", nullptr)
            .set("pxe", nullptr)
            .set("cur_fw_version", nullptr)
            .set("cur_pxe_version", nullptr)
            .set("magic", nullptr)
            .set("availble_fw_version", nullptr)
            .set("availble_pxe_version", nullptr)
            .set("flashed_fw", nullptr)
            .set("flashed_pxe", nullptr)
            .set("reboot_required", nullptr);
    const uint32_t fw = ver->cur_fw_version;
    const uint32_t pxe = ver->cur_pxe_version;
    return json_value::object()
        .set("supported", true)
        .set("fw", fw_version_text(fw))
        .set("pxe", pxe_version_text(pxe))
        .set("cur_fw_version", fw)
        .set("cur_pxe_version", pxe)
        .set("magic", ver->magic)
        .set("availble_fw_version", ver->availble_fw_version)
        .set("availble_pxe_version", ver->availble_pxe_version)
        .set("flashed_fw", ver->availble_fw_version != 0
                               ? json_value(fw_version_text(ver->availble_fw_version))
                               : json_value(nullptr))
        .set("flashed_pxe", ver->availble_pxe_version != 0
                                ? json_value(pxe_version_text(ver->availble_pxe_version))
                                : json_value(nullptr))
        .set("reboot_required", optional_bool(restart_pending(*ver)));
}

namespace {

json_value pci_slot_value(const eth_dev& port) {
    // With no slot text the whole member is null, and the numeric address is left out too.
    if (port.pci_slot == nullptr)
        return nullptr;
    return json_value::object()
        .set("text", port.pci_slot)
        .set("domain", port.domain)
        .set("bus", port.bus)
        .set("device", port.device)
        .set("function", port.fun);
}

// The ids as the device table prints them.
std::string vendor_device_text(const eth_dev& port) {
    // Four hex digits each, zero-padded: vendor 0x1234 with device 0x1 gives "1234:0001".
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%04x", port.vendor, port.ddevice);
    return text;
}

} // namespace

// idx is the caller's row number; a negative port_id is given as null.
json_value decode_table_row(const eth_dev& port, int idx) {
    return json_value::object()
        .set("idx", idx)
        .set("port", port.port_id < 0 ? json_value(nullptr) : json_value(port.port_id))
        .set("name", port.name)
        .set("vendor", port.vendor)
        .set("device", port.ddevice)
        .set("vendor_device", vendor_device_text(port))
        .set("pci_slot", pci_slot_value(port))
        .set("mac", port.cur_mac_address)
        .set("link", port.linkup ? "up" : "down");
}

// The same identity members as a device table row, without idx, mac and link.
json_value decode_port(const eth_dev& port) {
    return json_value::object()
        .set("name", port.name)
        .set("port_id", port.port_id < 0 ? json_value(nullptr) : json_value(port.port_id))
        .set("vendor", port.vendor)
        .set("device", port.ddevice)
        .set("vendor_device", vendor_device_text(port))
        .set("pci_slot", pci_slot_value(port));
}
