// CRC trailer of firmware images and the configuration checksum.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../support/image_bytes.h"
#include "layout/cfg.h"
#include "image/images.h"

namespace {

using qxtest::get_le32;
using qxtest::pattern_bytes;
using qxtest::put_le32;
using qxtest::same_bytes;

constexpr size_t MAGIC_AT = 504;
constexpr size_t VALUE_AT = 508;

// Image content with the trailer area zeroed, as check_crc leaves it.
std::vector<uint8_t> unstamped_image(size_t len, uint32_t seed) {
    auto image = pattern_bytes(len, seed);
    if (len >= 512)
        std::fill(image.begin() + MAGIC_AT, image.begin() + 512, 0);
    return image;
}

int check(std::vector<uint8_t>& image) {
    return check_crc(image.data(), static_cast<int>(image.size()));
}

void stamp(std::vector<uint8_t>& image) {
    add_crc(image.data(), static_cast<int>(image.size()));
}

// The trailer is the magic and the CRC of the image taken with the trailer zero, both
// little-endian; built here from the bitwise definition, not from add_crc.
TEST(CrcTrailer, StampedTrailerHasTheDefinedBytes) {
    for (size_t len : {512u, 513u, 4096u, 0x41000u}) {
        SCOPED_TRACE(len);
        auto image = unstamped_image(len, static_cast<uint32_t>(len));
        const uint32_t crc =
            calc_crc32_bitwise(CRC32_SEED_INIT, image.data(), static_cast<uint32_t>(len));
        stamp(image);
        const std::vector<uint8_t> trailer(image.begin() + MAGIC_AT, image.begin() + 512);
        EXPECT_TRUE(same_bytes({0x32, 0x43, 0x52, 0x43, static_cast<uint8_t>(crc),
                                static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                                static_cast<uint8_t>(crc >> 24)},
                               trailer));
    }
}

// check_crc accepts a stamped image and leaves the trailer zero; stamping the unchanged
// buffer again writes back exactly the same eight bytes.
TEST(CrcTrailer, RoundTrip) {
    auto image = unstamped_image(3000, 1);
    stamp(image);
    const auto stamped = image;
    EXPECT_EQ(check(image), 0);
    EXPECT_TRUE(same_bytes(unstamped_image(3000, 1), image));
    stamp(image);
    EXPECT_TRUE(same_bytes(stamped, image));
}

// Any changed byte outside the trailer, or a changed stored CRC, is caught; the trailer is
// zero afterwards either way.
TEST(CrcTrailer, SingleByteCorruptionAnywhereFails) {
    auto stamped = unstamped_image(1024, 2);
    stamp(stamped);
    for (size_t pos = 0; pos < stamped.size(); ++pos) {
        if (pos >= MAGIC_AT && pos < VALUE_AT)
            continue;
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            auto image = stamped;
            image[pos] ^= flip;
            ASSERT_EQ(check(image), -1) << "byte 0x" << std::hex << pos << " ^ " << int{flip};
            ASSERT_EQ(get_le32(image, MAGIC_AT), 0u);
            ASSERT_EQ(get_le32(image, VALUE_AT), 0u);
        }
    }
}

// The CRC covers exactly the buffer handed in: the same file checked at another length fails.
TEST(CrcTrailer, LengthIsPartOfTheCheck) {
    auto image = unstamped_image(2048, 3);
    stamp(image);
    auto shorter = image;
    EXPECT_EQ(check_crc(shorter.data(), 2047), -1);
    auto same = image;
    EXPECT_EQ(check_crc(same.data(), 2048), 0);
}

// Without the exact magic the image carries no trailer: result 1, not a byte changed,
// whatever the following word holds.
TEST(CrcTrailer, NoMagicMeansNoTrailerAndNothingTouched) {
    const uint32_t not_magic[] = {0, 0x43524333, 0x32435243, 0xffffffff, 0x03524332};
    for (uint32_t word : not_magic) {
        SCOPED_TRACE(word);
        auto image = pattern_bytes(1024, word);
        put_le32(image, MAGIC_AT, word);
        const auto before = image;
        EXPECT_EQ(check(image), 1);
        EXPECT_TRUE(same_bytes(before, image));
    }
}

// A buffer shorter than the first 512-byte block cannot hold a trailer: nothing is read or
// written past its end (the buffers are exactly sized, so the sanitizers would see it), the
// check says "no trailer" and stamping does nothing.
TEST(CrcTrailer, BuffersShorterThanOneBlockCarryNoTrailer) {
    for (size_t len : {0u, 1u, 63u, 504u, 508u, 511u}) {
        SCOPED_TRACE(len);
        auto image = pattern_bytes(len, 9);
        if (len >= 508)
            put_le32(image, MAGIC_AT, CRC32_MAGIC);
        const auto before = image;
        EXPECT_EQ(check(image), 1);
        stamp(image);
        EXPECT_TRUE(same_bytes(before, image));
    }
    // The smallest image with a trailer is one block.
    auto block = unstamped_image(512, 10);
    stamp(block);
    EXPECT_EQ(get_le32(block, MAGIC_AT), CRC32_MAGIC);
    EXPECT_EQ(check(block), 0);
}

// A file goes to a card of its own chip group only. A word of 0 marks the files older than the
// word, all built for QX7: a QX3 card refuses them. The whole boot configuration page must be
// there to read the word from.
TEST(ChipGroupCheck, FileGoesOnlyToItsOwnChip) {
    constexpr uint32_t QX7 = 0x88488308;
    constexpr uint32_t QX3 = 0x88488208;
    const struct {
        uint32_t word;
        uint32_t card;
        size_t len;
        bool fits;
    } cases[] = {
        {QX7, QX7, 64, true},       {QX3, QX3, 64, true},      {0, QX7, 4096, true},
        {0, QX3, 4096, false},      {QX7, QX3, 4096, false},   {QX3, QX7, 4096, false},
        {0x12345678, QX7, 64, false}, {QX7, QX7, 63, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> file(c.len, 0);
        if (c.len >= 64)
            put_le32(file, 60, c.word);
        EXPECT_EQ(firmware_fits_chip_group(file.data(), file.size(), c.card), c.fits)
            << std::hex << "word " << c.word << " card " << c.card << " len " << c.len;
    }
}

TEST(Crxsum, CoversWholeWordsOnly) {
    const std::vector<uint8_t> words = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30,
                                        0x40, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    struct {
        int size;
        uint32_t expected;
    } const cases[] = {
        {-4, 0},
        {0, 0},
        {3, 0},
        {4, 0x04030201},
        {5, 0x04030201},
        {7, 0x04030201},
        {8, 0x04030201 ^ 0x40302010},
        {12, 0x04030201 ^ 0x40302010 ^ 0xddccbbaa},
        {14, 0x04030201 ^ 0x40302010 ^ 0xddccbbaa},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crxsum(words.data(), c.size), c.expected) << "size " << c.size;
}

// A configuration record checksummed the documented way XORs to zero over the words its
// length covers, the checksum included; a length that is not a multiple of four leaves the
// tail out on both sides.
TEST(Crxsum, ChecksummedRecordXorsToZero) {
    for (uint16_t len : {uint16_t{1428}, uint16_t{1427}, uint16_t{12}}) {
        SCOPED_TRACE(len);
        auto rec = pattern_bytes(sizeof(net_config), len);
        put_le32(rec, 0, NET_CFG_MAGIC);
        qxtest::put_le16(rec, 8, len);
        put_le32(rec, 4, 0);
        put_le32(rec, 4, crxsum(rec.data(), len));
        EXPECT_EQ(crxsum(rec.data(), len), 0u);
        EXPECT_NE(get_le32(rec, 4), 0u);
    }
}

} // namespace
