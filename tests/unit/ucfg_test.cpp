// The user configuration record: defaults, load with magic handling, verified save, erase.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "layout/cfg.h"
#include "flash_fixture.h"
#include "record/ucfg.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<uint8_t> bytes_of(const ucfg_mac_sn& rec) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return {p, p + sizeof(rec)};
}

ucfg_mac_sn record_from(const std::vector<uint8_t>& bytes) {
    ucfg_mac_sn rec;
    std::memcpy(&rec, bytes.data(), sizeof(rec));
    return rec;
}

// The default record written out byte by byte from the record's layout, around a MAC table
// that the reset must leave alone.
std::vector<uint8_t> expected_default(uint8_t mac_byte) {
    std::vector<uint8_t> b(480, 0x00);
    auto fill = [&](size_t from, size_t to, uint8_t v) {
        for (size_t i = from; i < to; ++i)
            b[i] = v;
    };
    fill(0, 64, mac_byte); // macaddr, kept
    b[96] = 0x21;          // magic 0x87654321, little-endian
    b[97] = 0x43;
    b[98] = 0x65;
    b[99] = 0x87;
    fill(104, 136, 0xff); // si
    fill(236, 252, 0xff); // lldp_admStatus, lldp_txIntval
    fill(252, 316, 0xff); // wol_info
    fill(316, 320, 0xff); // pack_id
    fill(320, 352, 0xff); // force_status
    fill(352, 480, 0xff); // resv
    return b;             // sn, si_valid_flags, fun_*, pn, pcfg, led_bitmap, pName: 0
}

// A valid record with a different value in every byte.
ucfg_mac_sn sample_record() {
    std::vector<uint8_t> b(480);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 13 + 1);
    ucfg_mac_sn rec = record_from(b);
    rec.magic = MAC_SN_MAGIC;
    return rec;
}

class Ucfg : public qxtest::flash_fixture {
  protected:
    // A full default-layout image whose user configuration area holds the given bytes.
    void use_image_with_area(const std::vector<uint8_t>& area_bytes) {
        std::vector<uint8_t> image = qxtest::patterned_image(0xCA000);
        std::memcpy(image.data() + 0x41000, area_bytes.data(), area_bytes.size());
        use_image(std::move(image));
    }
};

TEST_F(Ucfg, ResetGivesTheDefaultRecordAndKeepsTheMacTable) {
    ucfg_mac_sn rec;
    std::memset(&rec, 0x5a, sizeof(rec));
    EXPECT_EQ(ucfg_mac_sn_reset(&rec), 0);
    EXPECT_TRUE(qxtest::bytes_equal(expected_default(0x5a), bytes_of(rec)));
}

TEST_F(Ucfg, ResetTracesAtLevelTwoAndThree) {
    struct {
        int verbose2, verbose3;
        const char* printed;
    } const cases[] = {{0, 0, ""}, {1, 0, "ucfg_mac_sn_reset\n"}, {0, 1, "ucfg_mac_sn_reset\n"}};
    for (const auto& c : cases) {
        settings.verbose2 = c.verbose2;
        settings.verbose3 = c.verbose3;
        ucfg_mac_sn rec = sample_record();
        CaptureStdout();
        ucfg_mac_sn_reset(&rec);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
    }
}

TEST_F(Ucfg, LoadKeepsAValidRecordWhole) {
    const ucfg_mac_sn stored = sample_record();
    use_image_with_area(bytes_of(stored));
    ucfg_mac_sn rec;
    std::memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(load_mac_sn(fake_net_dev, &rec), 0);
    EXPECT_TRUE(qxtest::bytes_equal(bytes_of(stored), bytes_of(rec)));
}

TEST_F(Ucfg, ErasedFlashLoadsAsDefaultsWithAllOnesMacs) {
    use_image_with_area(std::vector<uint8_t>(480, 0xff));
    ucfg_mac_sn rec;
    std::memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(load_mac_sn(fake_net_dev, &rec), 0);
    EXPECT_TRUE(qxtest::bytes_equal(expected_default(0xff), bytes_of(rec)));
    EXPECT_EQ(ucfg_mac_sn_dirty, 0);
}

// One wrong bit in the magic makes the record invalid: the MAC table survives, serial and part
// numbers and every setting go back to defaults.
TEST_F(Ucfg, MagicOffByOneBitKeepsOnlyTheMacs) {
    for (int bit : {0, 7, 16, 31}) {
        SCOPED_TRACE("magic bit " + std::to_string(bit));
        ucfg_mac_sn stored = sample_record();
        stored.magic = static_cast<int32_t>(static_cast<uint32_t>(MAC_SN_MAGIC) ^ (1u << bit));
        use_image_with_area(bytes_of(stored));
        ucfg_mac_sn rec;
        std::memset(&rec, 0, sizeof(rec));
        EXPECT_EQ(load_mac_sn(fake_net_dev, &rec), 0);

        std::vector<uint8_t> expected = expected_default(0);
        std::memcpy(expected.data(), stored.macaddr, sizeof(stored.macaddr));
        EXPECT_TRUE(qxtest::bytes_equal(expected, bytes_of(rec)));
    }
}

// An image that ends before the record: nothing is read, the MAC table comes out zero.
TEST_F(Ucfg, ImageWithoutRecordLoadsDefaultsWithZeroMacs) {
    use_image(qxtest::patterned_image(0x41000));
    ucfg_mac_sn rec;
    std::memset(&rec, 0x77, sizeof(rec));
    CaptureStdout();
    EXPECT_EQ(load_mac_sn(fake_net_dev, &rec), 0);
    EXPECT_EQ(GetCapturedStdout(), "above eeprom size: part:3 in-size:266240\n");
    EXPECT_TRUE(qxtest::bytes_equal(expected_default(0), bytes_of(rec)));
}

TEST_F(Ucfg, LoadRefusesNullArguments) {
    use_image_with_area(bytes_of(sample_record()));
    ucfg_mac_sn rec;
    EXPECT_EQ(load_mac_sn(nullptr, &rec), -1);
    EXPECT_EQ(load_mac_sn(fake_net_dev, nullptr), -1);
}

TEST_F(Ucfg, LoadReportsAFailedRead) {
    ucfg_mac_sn rec;
    CaptureStdout();
    EXPECT_EQ(load_mac_sn(&port_, &rec), -5);
    EXPECT_EQ(GetCapturedStdout(), "faild to open:" + maintain_file() + "\nio eeprom error!");
}

// A plain file as the maintain file gives back the read request itself, whose data length is 0:
// an adapter that answers without the record. Loading defaults there would let a save wipe the
// card's MACs; an image file too short for the area still loads defaults (above).
TEST_F(Ucfg, AnAdapterReplyWithoutTheWholeRecordIsAFailedLoad) {
    std::ofstream(make_maintain_dir()).put('\0');
    ucfg_mac_sn rec;
    std::memset(&rec, 0x5a, sizeof(rec));
    CaptureStdout();
    EXPECT_EQ(load_mac_sn(&port_, &rec), -5);
    EXPECT_EQ(GetCapturedStdout(), "io eeprom error!");
}

TEST_F(Ucfg, SaveSucceedsAtOnceWhenTheImageAlreadyHoldsTheRecord) {
    const ucfg_mac_sn stored = sample_record();
    use_image_with_area(bytes_of(stored));
    ucfg_mac_sn rec = stored;
    CaptureStdout();
    EXPECT_EQ(save_mac_sn(fake_net_dev, &rec), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// Writes to an image are dropped, so a changed record never reads back. With tracing on, every
// read-back of the erased area announces its reset: one line per attempt.
TEST_F(Ucfg, SaveFailsAfterThreeAttemptsWhenWritesAreDropped) {
    use_image_with_area(std::vector<uint8_t>(480, 0xff));
    settings.verbose2 = 1;
    ucfg_mac_sn rec = sample_record();
    CaptureStdout();
    EXPECT_EQ(save_mac_sn(fake_net_dev, &rec), -1);
    EXPECT_EQ(GetCapturedStdout(), "ucfg_mac_sn_reset\nucfg_mac_sn_reset\nucfg_mac_sn_reset\n");
}

TEST_F(Ucfg, SaveCountsAnyDifferingByteAsAFailure) {
    struct {
        const char* what;
        size_t offset;
    } const cases[] = {{"first MAC byte", 0}, {"si", 104}, {"last byte of resv", 479}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ucfg_mac_sn stored = sample_record();
        use_image_with_area(bytes_of(stored));
        std::vector<uint8_t> changed = bytes_of(stored);
        changed[c.offset] ^= 0x01;
        ucfg_mac_sn rec = record_from(changed);
        save_outcome outcome;
        EXPECT_EQ(save_mac_sn_reporting(fake_net_dev, &rec, outcome), -1);
        // What the failure report names: every attempt made, where the last read-back first
        // differed, and the record the image still holds.
        EXPECT_EQ(outcome.attempts, 3);
        EXPECT_EQ(outcome.first_difference, static_cast<int>(c.offset));
        ASSERT_TRUE(outcome.held_known);
        EXPECT_EQ(bytes_of(outcome.held), bytes_of(stored));
    }
}

// Even bytes identical to the image do not verify when they lack the magic: the read-back
// turns them into defaults.
TEST_F(Ucfg, RecordWithoutMagicNeverVerifies) {
    use_image_with_area(std::vector<uint8_t>(480, 0xff));
    ucfg_mac_sn rec;
    std::memset(&rec, 0xff, sizeof(rec));
    save_outcome outcome;
    EXPECT_EQ(save_mac_sn_reporting(fake_net_dev, &rec, outcome), -1);
    EXPECT_EQ(outcome.first_difference, -1);
}

TEST_F(Ucfg, ConditionTellsValidErasedAndInvalidApart) {
    ucfg_mac_sn rec = sample_record();
    EXPECT_EQ(condition_of(rec), record_condition::valid);
    rec.magic ^= 1;
    EXPECT_EQ(condition_of(rec), record_condition::invalid);
    std::memset(&rec, 0xff, sizeof(rec));
    EXPECT_EQ(condition_of(rec), record_condition::erased);
    // One byte other than 0xff anywhere makes an unstamped record invalid, not erased.
    reinterpret_cast<uint8_t*>(&rec)[479] = 0xfe;
    EXPECT_EQ(condition_of(rec), record_condition::invalid);
}

TEST_F(Ucfg, EraseOnAnImageChangesNothing) {
    use_image_with_area(bytes_of(sample_record()));
    const std::vector<uint8_t> before = in_file_eeprom;
    CaptureStdout();
    EXPECT_EQ(reset_ucfg_mac_sn(fake_net_dev), 0);
    EXPECT_EQ(GetCapturedStdout(), "reset_ucfg_mac_sn\n");
    EXPECT_TRUE(qxtest::bytes_equal(before, in_file_eeprom));
}

// Through a maintain file that only stores what is written, the erase request is visible.
TEST_F(Ucfg, EraseWritesAnAllOnesRecord) {
    const std::string file = make_maintain_dir();
    std::ofstream(file).close();
    CaptureStdout();
    EXPECT_EQ(reset_ucfg_mac_sn(&port_), 0);
    EXPECT_EQ(GetCapturedStdout(), "reset_ucfg_mac_sn\nwriting flash.... Done\n");

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> sent{std::istreambuf_iterator<char>(in), {}};
    // magic, cmd write, partion 3, 480 data bytes, no reply
    std::vector<uint8_t> expected = {0xa9, 0xa8, 0xa7, 0xa6, 1, 0, 0, 0, 3, 0,
                                     0,    0,    0xe0, 0x01, 0, 0, 0, 0, 0, 0};
    expected.resize(20 + 480, 0xff);
    EXPECT_TRUE(qxtest::bytes_equal(expected, sent));
}

TEST_F(Ucfg, EraseReportsAFailedWrite) {
    CaptureStdout();
    EXPECT_EQ(reset_ucfg_mac_sn(&port_), -1);
    EXPECT_EQ(GetCapturedStdout(),
              "reset_ucfg_mac_sn\nwriting flash....faild to open:" + maintain_file() + "\n");
}

} // namespace
