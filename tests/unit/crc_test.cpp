// CRC-32 of firmware images: catalogued check value, seed handling, and agreement of every fast
// form (the table-driven one, the carry-less folding one and the one calc_crc32 picks) with the
// bit-by-bit definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "layout/cfg.h"
#include "image/crc32_internal.h"
#include "image/images.h"

namespace {

using crc_fn = uint32_t (*)(uint32_t, const uint8_t*, uint32_t);

struct named_crc {
    const char* name;
    crc_fn fn;
    bool available;
};

void PrintTo(const named_crc& f, std::ostream* os) {
    *os << f.name;
}

uint32_t slice8(uint32_t seed, const uint8_t* buf, uint32_t len) {
    return crc32_detail::crc32_slice8(seed, buf, len);
}

uint32_t clmul(uint32_t seed, const uint8_t* buf, uint32_t len) {
    return crc32_detail::crc32_clmul(seed, buf, len);
}

// The folding form is tested wherever the processor has it; elsewhere calc_crc32 never uses it.
const named_crc all_forms[] = {
    {"bitwise", calc_crc32_bitwise, true},
    {"calc_crc32", calc_crc32, true},
    {"slice8", slice8, true},
    {"clmul", clmul, crc32_detail::clmul_available()},
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(n);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

TEST(Crc32, CheckValueOfTheCataloguedParametrisation) {
    const auto* text = reinterpret_cast<const uint8_t*>("123456789");
    for (const auto& f : all_forms) {
        if (!f.available)
            continue;
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.fn(CRC32_SEED_INIT, text, 9), 0x340BC6D9u);
        // The same register inverted is the common CRC-32 of the same bytes.
        EXPECT_EQ(~f.fn(CRC32_SEED_INIT, text, 9), 0xCBF43926u);
    }
}

TEST(Crc32, ZeroLengthReturnsTheSeed) {
    const uint8_t byte = 0x5a;
    for (const auto& f : all_forms) {
        if (!f.available)
            continue;
        SCOPED_TRACE(f.name);
        for (uint32_t seed : {CRC32_SEED_INIT, 0u, 0x12345678u})
            EXPECT_EQ(f.fn(seed, &byte, 0), seed);
    }
}

class Crc32Form : public ::testing::TestWithParam<named_crc> {
  protected:
    void SetUp() override {
        if (!GetParam().available)
            GTEST_SKIP() << GetParam().name << " needs carry-less multiplication";
    }
};

// Every length up to a few folding strides (below, at and around the 64-byte step and its
// 16-byte tail), every start alignment within a vector, random seeds; also the register carried
// across a split at every point, as a caller feeding pieces would do.
TEST_P(Crc32Form, AgreesWithTheBitwiseDefinition) {
    const crc_fn fn = GetParam().fn;
    std::mt19937 rng(20240611);
    const std::vector<uint8_t> data = random_bytes(8192 + 64, 99);

    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (uint32_t n : {511u, 512u, 513u, 1023u, 4095u, 4096u, 4097u, 8191u, 8192u})
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(static_cast<uint32_t>(rng() % 8192));

    for (uint32_t len : lengths) {
        for (uint32_t align = 0; align < 16; ++align) {
            const uint32_t seed = static_cast<uint32_t>(rng());
            const uint8_t* p = data.data() + align;
            ASSERT_EQ(fn(seed, p, len), calc_crc32_bitwise(seed, p, len))
                << "len " << len << " align " << align << " seed " << seed;
        }
    }

    const uint8_t* p = data.data() + 3;
    const uint32_t whole = calc_crc32_bitwise(CRC32_SEED_INIT, p, 300);
    for (uint32_t cut = 0; cut <= 300; ++cut) {
        const uint32_t head = fn(CRC32_SEED_INIT, p, cut);
        EXPECT_EQ(fn(head, p + cut, 300 - cut), whole) << "cut " << cut;
    }
}

// Runs of one repeated byte, as in erased (0xFF) or zeroed flash areas, with seeds that have
// the register's end bits set.
TEST_P(Crc32Form, AgreesOnUniformBuffers) {
    const crc_fn fn = GetParam().fn;
    for (uint8_t fill : {0x00, 0xff, 0x80, 0x01}) {
        const std::vector<uint8_t> data(1000, fill);
        for (uint32_t len : {64u, 65u, 127u, 128u, 200u, 1000u})
            for (uint32_t seed : {0u, CRC32_SEED_INIT, 0x80000000u, 1u})
                ASSERT_EQ(fn(seed, data.data(), len), calc_crc32_bitwise(seed, data.data(), len))
                    << "fill " << int(fill) << " len " << len << " seed " << seed;
    }
}

// A whole image buffer in one call, the size the firmware write hands over.
TEST_P(Crc32Form, FullImageSizeAgrees) {
    const std::vector<uint8_t> image = random_bytes(0xCA000, 7);
    const auto len = static_cast<uint32_t>(image.size());
    EXPECT_EQ(GetParam().fn(CRC32_SEED_INIT, image.data(), len),
              calc_crc32_bitwise(CRC32_SEED_INIT, image.data(), len));
}

INSTANTIATE_TEST_SUITE_P(FastForms, Crc32Form,
                         ::testing::Values(all_forms[1], all_forms[2], all_forms[3]),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
