// CRC-32 of firmware images: reflected polynomial 0xedb88320, register returned without the
// final inversion. Every fast form must stay bit-exact with the bitwise one, which is the
// definition the adapter's boot code checks against.
#include <array>
#include <cstdint>

#include "layout/cfg.h"
#include "image/crc32_internal.h"
#include "image/images.h"

namespace {

constexpr uint32_t crc_step_byte(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1u) ? (crc >> 1) ^ CRC32_POLY_LE : crc >> 1;
    return crc;
}

using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8: table k advances the register over one byte followed by k zero bytes, so eight
// lookups consume eight bytes at once.
constexpr crc_tables make_tables() {
    crc_tables t{};
    for (uint32_t n = 0; n < 256; ++n)
        t[0][n] = crc_step_byte(0, static_cast<uint8_t>(n));
    for (size_t k = 1; k < t.size(); ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xffu];
    return t;
}

constexpr crc_tables tables = make_tables();

static_assert(tables[0][0x80] == CRC32_POLY_LE, "a single top bit reduces to the polynomial");

// Assembled byte by byte so the result does not depend on host byte order or alignment.
inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

using crc_fn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

// Chosen once per process: the folding form where the processor can multiply carry-less.
crc_fn fastest_form() {
    return crc32_detail::clmul_available() ? crc32_detail::crc32_clmul : crc32_detail::crc32_slice8;
}

} // namespace

namespace crc32_detail {

uint32_t crc32_slice8(uint32_t crc, const uint8_t* buf, size_t len) {
    while (len >= 8) {
        const uint32_t lo = crc ^ load_le32(buf);
        const uint32_t hi = load_le32(buf + 4);
        crc = tables[7][lo & 0xffu] ^ tables[6][(lo >> 8) & 0xffu] ^ tables[5][(lo >> 16) & 0xffu] ^
              tables[4][lo >> 24] ^ tables[3][hi & 0xffu] ^ tables[2][(hi >> 8) & 0xffu] ^
              tables[1][(hi >> 16) & 0xffu] ^ tables[0][hi >> 24];
        buf += 8;
        len -= 8;
    }
    while (len-- > 0)
        crc = (crc >> 8) ^ tables[0][(crc ^ *buf++) & 0xffu];
    return crc;
}

} // namespace crc32_detail

uint32_t calc_crc32_bitwise(uint32_t seed, const uint8_t* buf, uint32_t len) {
    uint32_t crc = seed;
    for (uint32_t i = 0; i < len; ++i)
        crc = crc_step_byte(crc, buf[i]);
    return crc;
}

uint32_t calc_crc32(uint32_t seed, const uint8_t* buf, uint32_t len) {
    static const crc_fn form = fastest_form();
    return form(seed, buf, len);
}
