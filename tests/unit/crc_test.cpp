// CRC-32 of firmware images: catalogued check value, seed handling, and agreement of the
// table-driven form with the bit-by-bit definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cfg.h"
#include "images.h"

namespace {

using crc_fn = uint32_t (*)(uint32_t, const uint8_t*, uint32_t);

struct named_crc {
    const char* name;
    crc_fn fn;
};

const named_crc both_forms[] = {{"bitwise", calc_crc32_bitwise}, {"fast", calc_crc32}};

TEST(Crc32, CheckValueOfTheCataloguedParametrisation) {
    const auto* text = reinterpret_cast<const uint8_t*>("123456789");
    for (const auto& f : both_forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.fn(CRC32_SEED_INIT, text, 9), 0x340BC6D9u);
        // The same register inverted is the common CRC-32 of the same bytes.
        EXPECT_EQ(~f.fn(CRC32_SEED_INIT, text, 9), 0xCBF43926u);
    }
}

TEST(Crc32, ZeroLengthReturnsTheSeed) {
    const uint8_t byte = 0x5a;
    for (const auto& f : both_forms) {
        SCOPED_TRACE(f.name);
        for (uint32_t seed : {CRC32_SEED_INIT, 0u, 0x12345678u})
            EXPECT_EQ(f.fn(seed, &byte, 0), seed);
    }
}

// Every length up to a few table strides, every start alignment, arbitrary seeds; also the
// register carried across a split at every point, as a caller feeding pieces would do.
TEST(Crc32, FastFormAgreesWithTheBitwiseDefinition) {
    std::mt19937 rng(20240611);
    std::vector<uint8_t> data(4096 + 64);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());

    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 80; ++n)
        lengths.push_back(n);
    for (uint32_t n : {255u, 256u, 511u, 512u, 1023u, 4095u, 4096u})
        lengths.push_back(n);

    for (uint32_t len : lengths) {
        for (uint32_t align = 0; align < 8; ++align) {
            const uint32_t seed = static_cast<uint32_t>(rng());
            const uint8_t* p = data.data() + align;
            ASSERT_EQ(calc_crc32(seed, p, len), calc_crc32_bitwise(seed, p, len))
                << "len " << len << " align " << align << " seed " << seed;
        }
    }

    const uint8_t* p = data.data() + 3;
    const uint32_t whole = calc_crc32_bitwise(CRC32_SEED_INIT, p, 100);
    for (uint32_t cut = 0; cut <= 100; ++cut) {
        const uint32_t head = calc_crc32(CRC32_SEED_INIT, p, cut);
        EXPECT_EQ(calc_crc32(head, p + cut, 100 - cut), whole) << "cut " << cut;
    }
}

// A whole image buffer in one call, the size the firmware write hands over.
TEST(Crc32, FullImageSizeAgrees) {
    std::mt19937 rng(7);
    std::vector<uint8_t> image(0xCA000);
    for (auto& b : image)
        b = static_cast<uint8_t>(rng());
    const auto len = static_cast<uint32_t>(image.size());
    EXPECT_EQ(calc_crc32(CRC32_SEED_INIT, image.data(), len),
              calc_crc32_bitwise(CRC32_SEED_INIT, image.data(), len));
}

} // namespace
