/*
 * Turns raw fields of the user configuration record into text. record_text escapes its bytes and
 * stops at a zero byte, record_text_unescaped keeps the bytes as they stand, and identity_of pairs
 * the escaped serial with port 0's address.
 */
#include "record/record_text.h"

#include <cstdio>
#include <cstring>

int pn_sn_dlen(const uint8_t* v, int v_len) {
    int n = 0;
    while (n < v_len && v[n] < 0x80)
        ++n;
    return n;
}

std::string record_text(const uint8_t* field) {
    // A field counts as erased only when all 32 bytes are 0xff; a field with some 0xff bytes among
    // text has each of them written as \xff.
    bool erased = true;
    for (size_t i = 0; i < RECORD_TEXT_LEN; ++i)
        erased = erased && field[i] == 0xff;
    if (erased)
        return {};
    std::string text;
    // Example: the bytes 'A', 0x07, '\\', 0 give the six characters A\x07\x5c; the zero ends the
    // text.
    for (size_t i = 0; i < RECORD_TEXT_LEN && field[i] != 0; ++i) {
        const uint8_t c = field[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
            continue;
        }
        // Four characters plus the terminator fit, since %02x of one byte gives exactly two
        // digits.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += escaped;
    }
    return text;
}

std::string record_text_unescaped(const uint8_t* field) {
    const auto* text = reinterpret_cast<const char*>(field);
    // pn_sn_dlen stops at the first byte of 0x80 or above, then strnlen stops earlier at a zero
    // byte: "AB", 0, 'C' gives "AB", and an erased field gives "".
    const auto len = static_cast<size_t>(pn_sn_dlen(field, static_cast<int>(RECORD_TEXT_LEN)));
    return std::string(text, strnlen(text, len));
}

std::string mac_text(const uint8_t* mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

record_identity identity_of(const ucfg_mac_sn& rec) {
    return {record_text(rec.sn), mac_text(rec.macaddr[0])};
}
