// The setting-text parsers (MAC, SI and the seven four-value texts) on arbitrary text. A parser
// may refuse the text and end the run; it must never touch bytes of the record outside the
// fields it owns.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layout/cfg.h"
#include "fuzz_support.h"
#include "record/setters.h"
#include "record/ucfg.h"

namespace {

// A byte range of ucfg_mac_sn, given as a start offset and a length.
struct field {
    size_t offset;
    size_t size;
};

// Bytes of the record each parser may change: its own fields and the magic.
bool only_touched(const ucfg_mac_sn& before, const ucfg_mac_sn& after,
                  std::initializer_list<field> allowed) {
    // Both records are compared as raw bytes, padding included. Bytes that are equal in both are
    // never checked against the ranges.
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    const auto* b = reinterpret_cast<const uint8_t*>(&after);
    // A byte that changed passes if it lies in any allowed range [offset, offset + size). With {0,
    // 64}, a change at byte 63 passes and a change at byte 64 fails, unless byte 64 falls inside
    // MAGIC.
    for (size_t i = 0; i < sizeof(ucfg_mac_sn); ++i) {
        if (a[i] == b[i])
            continue;
        bool ok = false;
        for (const field& f : allowed)
            ok = ok || (i >= f.offset && i < f.offset + f.size);
        if (!ok)
            return false;
    }
    return true;
}

// The batch setter may also rewrite these 4 magic bytes, so they are allowed in its check.
constexpr field MAGIC{offsetof(ucfg_mac_sn, magic), 4};

void check_mac(const std::string& text) {
    uint8_t mac[6] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    // A return of 0 counts as acceptance, and an accepted text must leave an address that
    // is_valid_ether_addr takes.
    if (str_2_mac(text.c_str(), mac) == 0 && !is_valid_ether_addr(mac))
        std::abort();
}

void check_mac_batch(const std::string& text, int ports, ucfg_mac_sn& rec) {
    const ucfg_mac_sn before = rec;
    fuzz::run([&] { mac_batch_set(&rec, text.c_str(), ports); });
    // The batch may change only the first 64 bytes of the record and the magic.
    if (!only_touched(before, rec, {{0, 64}, MAGIC}))
        std::abort();
    // Every row the batch wrote holds a usable unicast address.
    for (int p = 0; p < ports && p < MAX_PORTS; ++p)
        if (std::memcmp(before.macaddr[p], rec.macaddr[p], 6) != 0 &&
            !is_valid_ether_addr(rec.macaddr[p]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_input();
    fuzz::input_reader in(data, size);
    // The input layout is one selector byte, one port-count byte, then text of at most 99 bytes.
    const uint8_t which = in.byte();
    const uint8_t ports = in.byte();
    const std::string text = in.text(99);

    ucfg_mac_sn rec;
    // The 0x5a fill gives bytes the reset leaves alone a fixed value, so the before copy is the
    // same for every run.
    std::memset(&rec, 0x5a, sizeof(rec));
    ucfg_mac_sn_reset(&rec);
    const ucfg_mac_sn before = rec;

    // which % 10 picks one of ten cases, and the default branch takes 9. A selector byte of 23
    // runs case 3.
    switch (which % 10) {
    case 0:
        check_mac(text);
        break;
    case 1:
        // The byte is read as signed, so 0xff becomes a port count of -1.
        check_mac_batch(text, static_cast<int8_t>(ports), rec);
        break;
    case 2:
        fuzz::run([&] {
            struct si lanes[4];
            const int n = str_2_si_v2(text.c_str(), lanes);
            // Any count other than 1 or 4 aborts, and only the lanes it reports are range-checked.
            if (n != 1 && n != 4)
                std::abort();
            for (int i = 0; i < n; ++i)
                if (lanes[i].tx_eq_main > 63 || lanes[i].tx_eq_pre > 63 ||
                    lanes[i].tx_eq_post > 63 || lanes[i].boost > 15)
                    std::abort();
        });
        break;
    case 3:
        fuzz::run([&] { str_2_led_conf(text.c_str(), &rec.led_bitmap); });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, led_bitmap), 16}}))
            std::abort();
        break;
    case 4:
        fuzz::run([&] { str_2_lldp_status_conf(text.c_str(), &rec); });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, lldp_admStatus), 4}}))
            std::abort();
        break;
    case 5:
        fuzz::run([&] { str_2_lldp_txIntval_conf(text.c_str(), &rec); });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, lldp_txIntval), 4}}))
            std::abort();
        break;
    case 6:
        fuzz::run([&] {
            // If the mode setter ends the run, the enable setter on the same text is not reached.
            str_2_wol_mode_conf(text.c_str(), &rec);
            str_2_wol_en_conf(text.c_str(), &rec);
        });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, wol_info), 32}}))
            std::abort();
        break;
    case 7:
        fuzz::run([&] { str_2_pack_id_conf(text.c_str(), &rec); });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, pack_id), 4}}))
            std::abort();
        break;
    case 8:
        fuzz::run([&] { str_2_force_state_conf(text.c_str(), &rec); });
        if (!only_touched(before, rec, {{offsetof(ucfg_mac_sn, force_status), 16}}))
            std::abort();
        break;
    default: {
        // The stripped copy must exist and be no longer than the input. It is released with
        // std::free.
        char* copy = str_dunp_with_strip(text.c_str());
        if (!copy || std::strlen(copy) > text.size())
            std::abort();
        std::free(copy);
        break;
    }
    }
    return 0;
}
