// CRC-32 by folding with carry-less multiplication. The buffer is taken as one long polynomial;
// multiplying a 128-bit piece by x^n mod P moves it n bits further along without changing the
// remainder, so four running 128-bit accumulators swallow 64 bytes per step with eight
// multiplications, are folded into one, reduced to 64 and then 32 bits, and a Barrett reduction
// gives the register. In the reflected bit order of this CRC every constant is bit-reversed and
// shifted left by one.
#include <cstddef>
#include <cstdint>

#include "image/crc32_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_HAVE_CLMUL 1
#endif

namespace crc32_detail {

#ifdef QX_HAVE_CLMUL

namespace {

// The generator polynomial with its x^32 term.
constexpr uint64_t POLY = 0x104C11DB7;

constexpr uint64_t reflect(uint64_t v, int bits) {
    uint64_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (uint64_t{1} << i))
            r |= uint64_t{1} << (bits - 1 - i);
    return r;
}

// x^n mod P.
constexpr uint64_t x_pow_mod(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32))
            r ^= POLY;
    }
    return r;
}

// The multiplier that moves a piece n bits along, in the reflected order.
constexpr uint64_t fold_constant(int n) {
    return reflect(x_pow_mod(n), 32) << 1;
}

// floor(x^64 / P), the Barrett constant.
constexpr uint64_t x64_div_poly() {
    uint64_t rem = 0;
    uint64_t quot = 0;
    for (int bit = 64; bit >= 0; --bit) {
        rem = (rem << 1) | (bit == 64 ? 1 : 0);
        quot <<= 1;
        if (rem & (uint64_t{1} << 32)) {
            rem ^= POLY;
            quot |= 1;
        }
    }
    return quot;
}

// Four accumulators, 512 bits apart; one accumulator, 128 bits apart; 64 to 32 bits.
constexpr uint64_t K1 = fold_constant(4 * 128 + 32);
constexpr uint64_t K2 = fold_constant(4 * 128 - 32);
constexpr uint64_t K3 = fold_constant(128 + 32);
constexpr uint64_t K4 = fold_constant(128 - 32);
constexpr uint64_t K5 = fold_constant(64);
constexpr uint64_t POLY_REFLECTED = reflect(POLY, 33);
constexpr uint64_t MU_REFLECTED = reflect(x64_div_poly(), 33);

static_assert(POLY_REFLECTED == 0x1DB710641, "the reflected polynomial, x^32 term included");

using v128 = __m128i;

#define QX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QX_CLMUL_TARGET inline v128 load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const v128*>(p));
}

QX_CLMUL_TARGET inline v128 pair(uint64_t lo, uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// acc moved along by the pair of constants k, plus the next piece.
QX_CLMUL_TARGET inline v128 fold(v128 acc, v128 k, v128 next) {
    const v128 lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const v128 hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// len is a multiple of 16, at least 64.
QX_CLMUL_TARGET uint32_t fold_blocks(uint32_t crc, const uint8_t* buf, size_t len) {
    v128 x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    v128 x2 = load(buf + 16);
    v128 x3 = load(buf + 32);
    v128 x4 = load(buf + 48);
    buf += 64;
    len -= 64;

    const v128 k1k2 = pair(K1, K2);
    while (len >= 64) {
        x1 = fold(x1, k1k2, load(buf));
        x2 = fold(x2, k1k2, load(buf + 16));
        x3 = fold(x3, k1k2, load(buf + 32));
        x4 = fold(x4, k1k2, load(buf + 48));
        buf += 64;
        len -= 64;
    }

    const v128 k3k4 = pair(K3, K4);
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (len >= 16) {
        x1 = fold(x1, k3k4, load(buf));
        buf += 16;
        len -= 16;
    }

    // 128 to 64 bits, then 64 to 32 bits.
    const v128 low32 = _mm_setr_epi32(-1, 0, -1, 0);
    v128 t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), pair(K5, 0), 0x00);
    x1 = _mm_xor_si128(x1, t);

    // Barrett reduction: quotient estimate by mu, then its multiple of P taken off.
    const v128 poly_mu = pair(POLY_REFLECTED, MU_REFLECTED);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly_mu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

} // namespace

bool clmul_available() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

uint32_t crc32_clmul(uint32_t crc, const uint8_t* buf, size_t len) {
    if (len < 64)
        return crc32_slice8(crc, buf, len);
    const size_t blocks = len & ~size_t{15};
    crc = fold_blocks(crc, buf, blocks);
    return crc32_slice8(crc, buf + blocks, len - blocks);
}

#else

bool clmul_available() {
    return false;
}

uint32_t crc32_clmul(uint32_t crc, const uint8_t* buf, size_t len) {
    return crc32_slice8(crc, buf, len);
}

#endif

} // namespace crc32_detail
