// Field-by-field comparison of two user configuration records, for the plan of a dry run: what
// the run would change, in the terms of the record rather than as bytes.
#include "operator/record_diff.h"

#include <cstdio>
#include <cstring>

#include "record/record_text.h"

namespace {

// Appends the parts in order; kinder to the optimiser's bounds checks than chains of operator+.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    // The fold expression appends each part from left to right, so every Part must be something
    // std::string::append accepts, such as a std::string or a NUL-terminated char pointer.
    std::string out;
    (out.append(parts), ...);
    return out;
}

// Formats one unsigned value into a 32-byte buffer. snprintf truncates rather than overruns, and
// every format in this file produces at most 15 characters.
std::string format(const char* fmt, unsigned value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// Unset byte fields are all ones.
std::string byte_value(uint8_t v) {
    // 0xff reads as "-" and any other value as its decimal, so 0 gives "0" and 200 gives "200".
    return v == 0xff ? "-" : std::to_string(v);
}

// Unset 32-bit fields are -1.
std::string int_value(int32_t v) {
    return v == -1 ? "-" : std::to_string(v);
}

// Always ten characters: "0x" and then eight zero-padded hex digits, so 0x1a reads "0x0000001a".
std::string hex_word(uint32_t v) {
    return format("0x%08x", v);
}

// row is read up to row[7], so it must hold at least eight bytes. with_tail appends bytes 6 and 7
// in brackets, for example " [00 01]".
std::string mac_row_text(const uint8_t* row, bool with_tail) {
    std::string text = mac_text(row);
    // Bytes 6 and 7 are carried along; they are shown only when they change.
    if (with_tail)
        text += format(" [%02x", row[6]) + format(" %02x]", row[7]);
    return text;
}

// The text up to its last non-zero byte, quoted, with anything unprintable escaped; an erased
// field reads "(all ff)" rather than 32 escapes.
std::string text_value(const uint8_t (&field)[32]) {
    // erased stays true only while every byte seen is 0xff. end ends up one past the last non-zero
    // byte, so trailing zero padding is dropped, while zeros before that point are kept and
    // escaped.
    bool erased = true;
    size_t end = 0;
    for (size_t i = 0; i < sizeof field; ++i) {
        erased = erased && field[i] == 0xff;
        if (field[i] != 0)
            end = i + 1;
    }
    if (erased)
        return "(all ff)";
    // An all-zero field leaves end at 0 and reads as the empty quoted string "".
    std::string text = "\"";
    for (size_t i = 0; i < end; ++i) {
        const uint8_t c = field[i];
        // A quote or a backslash gets a backslash in front, printable ASCII 0x20 to 0x7e passes as
        // is, and any other byte becomes \xNN. For example, the bytes A, 0x01 and " give
        // "A\x01\"".
        if (c == '"' || c == '\\')
            text += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7f)
            text += static_cast<char>(c);
        else
            text += format("\\x%02x", c);
    }
    return text + "\"";
}

// nibble holds the entry's valid bits: bit 0 is main, 1 is pre, 2 is post and 3 is boost. For
// example, 0x5 gives valid=main,post and 0 gives valid=none. The four values are printed whether
// or not their bits are set.
std::string si_value(const struct si& e, uint32_t nibble) {
    static const char* const names[4] = {"main", "pre", "post", "boost"};
    std::string valid;
    for (int bit = 0; bit < 4; ++bit)
        if (nibble & (1u << bit)) {
            if (!valid.empty())
                valid += ',';
            valid += names[bit];
        }
    return concat("main=", byte_value(e.tx_eq_main), " pre=", byte_value(e.tx_eq_pre),
                  " post=", byte_value(e.tx_eq_post), " boost=", byte_value(e.boost),
                  " valid=", valid.empty() ? std::string("none") : valid);
}

// A lane feature the user did not choose shows "-"; a chosen one "on" or "off".
std::string lane_value(lane_misc valid, lane_misc flags) {
    // valid says whether the user chose the feature and flags says its state. The raw bytes follow
    // in brackets, so bits outside the three named ones still show in a change.
    auto one = [&](uint8_t bit) -> std::string {
        if (!(valid.bits & bit))
            return "-";
        return (flags.bits & bit) ? "on" : "off";
    };
    return concat("an=", one(LANE_AN_EN), " link_traing=", one(LANE_LINK_TRAING),
                  " fec=", one(LANE_FEC_EN), format(" [valid 0x%02x", valid.bits),
                  format(" flags 0x%02x]", flags.bits));
}

std::string pin_value(const struct pin& p) {
    return concat("group=", byte_value(p.group), " pin=", byte_value(p.pin));
}

// Builds names such as "si[2]", or "wol_info[1].wol_en" when member is given.
std::string indexed(const char* name, int n, const char* member = nullptr) {
    std::string text = concat(name, "[", std::to_string(n), "]");
    if (member != nullptr)
        text += std::string(".") + member;
    return text;
}

// Changes are kept in the order field is called, which is what puts the result in record order.
class comparer {
  public:
    // Adds a change when the bytes of the field differ in the two records.
    template <typename Field, typename Formatter>
    void field(std::string name, const Field& fa, const Field& fb, Formatter fmt) {
        // Field is compared as raw bytes. fmt runs only when the bytes differ, once for each side.
        if (std::memcmp(&fa, &fb, sizeof(Field)) != 0)
            out_.push_back({std::move(name), fmt(fa), fmt(fb)});
    }

    // Hands the collected changes over by move; it is meant to be called once, after the last
    // field.
    std::vector<record_change> take() { return std::move(out_); }

  private:
    std::vector<record_change> out_;
};

// si_valid_flags packs four bits per port, with port n in bits 4n to 4n+3. For example, flags
// 0x350 give port 0 the nibble 0x0, port 1 0x5 and port 2 0x3.
uint32_t valid_nibble(const ucfg_mac_sn& r, int n) {
    return (r.si_valid_flags >> (4 * n)) & 0xfu;
}

} // namespace

std::vector<record_change> record_changes(const ucfg_mac_sn& a, const ucfg_mac_sn& b) {
    comparer c;
    for (int n = 0; n < MAX_PORT_CNT; ++n) {
        // tail is decided from both records for each row. When bytes 6 and 7 differ, both sides
        // show them; when they are equal, neither side shows them, even if the first six bytes
        // changed.
        const bool tail = std::memcmp(a.macaddr[n] + 6, b.macaddr[n] + 6, 2) != 0;
        c.field(indexed("macaddr", n), a.macaddr[n], b.macaddr[n],
                [tail](const auto& row) { return mac_row_text(row, tail); });
    }
    auto text = [](const auto& f) { return text_value(f); };
    // Copies four bytes out of the field into a uint32_t, so signed and unsigned 32-bit fields
    // both print as hex words.
    auto word = [](const auto& v) {
        uint32_t w;
        std::memcpy(&w, &v, sizeof w);
        return hex_word(w);
    };
    auto byte = [](const uint8_t& v) { return byte_value(v); };
    auto int32 = [](const int32_t& v) { return int_value(v); };

    c.field("sn", a.sn, b.sn, text);
    c.field("magic", a.magic, b.magic, word);
    // An entry and its four valid bits are one field: a value is only meaningful with its bit.
    for (int n = 0; n < MAX_PORT_CNT; ++n) {
        // Because the entry is compared together with its nibble, a change in the valid bits alone
        // is still reported under si[n].
        struct entry {
            struct si e;
            uint32_t valid;
        };
        const entry ea = {a.si[n], valid_nibble(a, n)};
        const entry eb = {b.si[n], valid_nibble(b, n)};
        c.field(indexed("si", n), ea, eb, [](const entry& e) { return si_value(e.e, e.valid); });
    }
    for (int n = 0; n < MAX_PORT_CNT; ++n) {
        // A port's valid and flags bytes are compared as one two-element array. A change to either
        // one prints both, since lane_value needs both to tell "-" from "off".
        const lane_misc pa[2] = {a.fun_valid[n], a.fun_flags[n]};
        const lane_misc pb[2] = {b.fun_valid[n], b.fun_flags[n]};
        c.field(indexed("lane_misc", n), pa, pb,
                [](const auto& p) { return lane_value(p[0], p[1]); });
    }
    c.field("pn", a.pn, b.pn, text);
    c.field("pcfg", a.pcfg, b.pcfg, word);
    c.field("led_bitmap.led_ctrl", a.led_bitmap.led_ctrl, b.led_bitmap.led_ctrl, word);
    c.field("led_bitmap.active_timeout_thre", a.led_bitmap.active_timeout_thre,
            b.led_bitmap.active_timeout_thre, word);
    c.field("led_bitmap.blink_high_thre", a.led_bitmap.blink_high_thre,
            b.led_bitmap.blink_high_thre, word);
    c.field("led_bitmap.blink_low_thre", a.led_bitmap.blink_low_thre, b.led_bitmap.blink_low_thre,
            word);
    c.field("pName", a.pName, b.pName, text);
    for (int n = 0; n < MAX_PORT_CNT; ++n)
        c.field(indexed("lldp_admStatus", n), a.lldp_admStatus[n], b.lldp_admStatus[n], byte);
    for (int n = 0; n < MAX_PORT_CNT; ++n)
        c.field(indexed("lldp_txIntval", n), a.lldp_txIntval[n], b.lldp_txIntval[n], byte);
    for (int n = 0; n < MAX_PORT_CNT; ++n) {
        c.field(indexed("wol_info", n, "wol_mode"), a.wol_info[n].wol_mode, b.wol_info[n].wol_mode,
                int32);
        c.field(indexed("wol_info", n, "wol_en"), a.wol_info[n].wol_en, b.wol_info[n].wol_en,
                int32);
    }
    // pack_id has two entries, not one per port.
    for (int n = 0; n < 2; ++n)
        c.field(indexed("pack_id", n), a.pack_id[n], b.pack_id[n],
                [](const struct pin& p) { return pin_value(p); });
    for (int n = 0; n < MAX_PORT_CNT; ++n)
        c.field(indexed("force_status", n), a.force_status[n], b.force_status[n], int32);
    // The reserved words are compared and printed as hex words, one change per differing word.
    for (int n = 0; n < RESV_NUM; ++n)
        c.field(indexed("resv", n), a.resv[n], b.resv[n], word);
    return c.take();
}

namespace {

// Four lowercase hex digits, zero-padded. A value above 0xffff prints all its digits, and the
// 16-byte buffer holds any unsigned value.
std::string hex4(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// The set flags by name, as --dumpcfg labels them; "none" when no flag is set.
std::string pci_flags_text(const pci_cfg& pci) {
    // Names appear in table order. A set bit with no entry in the table shows only in the hex
    // value in front.
    static const struct {
        pci_flag_bit bit;
        const char* name;
    } names[] = {{PCI_FLAGS_NO_VF, "novf"},        {PCI_FLAGS_NO_BAR0, "no-bar0"},
                 {PCI_FLAGS_NO_BAR2, "no-bar2"},    {PCI_FLAGS_NO_BAR4, "nobar4"},
                 {PCI_FLAGS_NO_VF_BAR0, "novfbar0"}, {PCI_FLAGS_NO_VF_BAR2, "novfbar2"},
                 {PCI_FLAGS_NO_VF_BAR4, "novfbar4"}, {PCI_PXE_ENABLE, "pxe"},
                 {PCI_PXE_UEFI, "pxe-efi"},         {PCI_DISABLE, "pci-disable"},
                 {PCI_SPLIT_PF, "split-pf"},        {PCI_NONE_PREFETCHABLE, "none-pretchable"},
                 {PCI_RPU, "rpu"},                  {PCI_IS_QX5, "qx5"},
                 {PCI_FAST_LINK, "fastlink"},       {PCI_ENABLE_BAR0_8MB, "enable_8MB"}};
    std::string text;
    for (const auto& n : names)
        if (pci.flag(n.bit))
            text += (text.empty() ? "" : " ") + std::string(n.name);
    // For example, with only PCI_PXE_ENABLE set, the text ends in "(pxe)"; with no bit set it ends
    // in "(none)".
    return concat(format("0x%04x", pci.flags), " (", text.empty() ? "none" : text, ")");
}

} // namespace

// Unlike record_changes, this compares the formatted texts, not bytes: only the listed fields can
// appear, and a change that formats the same on both sides is not reported.
std::vector<record_change> net_config_changes(const net_config& before, const net_config& after) {
    const pci_cfg& a = before.pci;
    const pci_cfg& b = after.pci;
    // For example, speed 3 with 8 lanes gives "gen3x8".
    const auto gen_lanes = [](const pci_cfg& p) {
        return concat("gen", std::to_string(p.pci_gen_speed), "x", std::to_string(p.pci_lanes));
    };
    const record_change fields[] = {
        {"version", format("%08x", before.version), format("%08x", after.version)},
        {"pci", gen_lanes(a), gen_lanes(b)},
        {"pci.flags", pci_flags_text(a), pci_flags_text(b)},
        {"pci.pf0_device", hex4(a.pf0_device), hex4(b.pf0_device)},
        {"pci.pf1_device", hex4(a.pf1_device), hex4(b.pf1_device)},
        {"pci.subsystem", hex4(a.subsystem_vendor) + ":" + hex4(a.subsystem_id),
         hex4(b.subsystem_vendor) + ":" + hex4(b.subsystem_id)},
        {"pci.uid", hex4(a.pci_uid), hex4(b.pci_uid)},
        {"pci.preset", std::to_string(a.preset()), std::to_string(b.preset())},
    };
    std::vector<record_change> changes;
    // Output keeps the order of the fields array above.
    for (const record_change& f : fields)
        if (f.before != f.after)
            changes.push_back(f);
    return changes;
}
