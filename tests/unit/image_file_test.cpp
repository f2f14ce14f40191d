// Image-file mode: areas served from the image in memory; writes dropped, or, when the run
// writes its image out, taken into the image as a card's flash takes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "flash_fixture.h"

namespace {

using qxtest::exit_status;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// One area of an image layout: the partition it serves, the byte offset in the image where it
// starts, and its length in bytes.
struct area {
    FLASH_PART part;
    uint32_t offset;
    uint32_t bytes;
};

// The default layout, which these tests read for every chip group except Qx3. Its last area, IPXE,
// ends at 0x4a000 + 0x80000 = 0xCA000, so a full default image is 0xCA000 bytes long. The firmware
// area runs from 0 to 0x41000, which also covers the configuration area at 0x40000.
const area QX7_AREAS[] = {
    {PART_FW, 0x0, 0x41000},   {PART_CFG, 0x40000, 0x1000}, {PART_MAC_ADDR, 0x41000, 480},
    {PCSPHY, 0x42000, 0x1000}, {IPXE, 0x4a000, 0x80000},
};

// The Qx3 layout has no PCSPHY area. Its IPXE area ends at 0x20000 + 0x60000 = 0x80000, which is
// the size of a full Qx3 image.
const area QX3_AREAS[] = {
    {PART_FW, 0x0, 0x1E000},
    {PART_CFG, 0x1d000, 0x1000},
    {PART_MAC_ADDR, 0x1e000, 480},
    {IPXE, 0x20000, 0x60000},
};

class ImageFile : public qxtest::flash_fixture {
  protected:
    // Reads every area through the request function and checks its size, its bytes and that
    // nothing beyond it was touched; a dump file, when named, receives the same bytes.
    template <size_t N>
    void expect_areas(const area (&areas)[N]) {
        // One path serves every area and is removed at the end of each pass, so each check reads
        // only the bytes that the current request wrote.
        const std::string dump = path("dump.bin");
        for (const area& a : areas) {
            SCOPED_TRACE("partion " + std::to_string(a.part));
            // The 64 spare bytes, filled with 0xEE, act as a guard: if the request copies more
            // than the area's length, out[a.bytes] no longer holds 0xEE.
            std::vector<uint8_t> out(a.bytes + 64, 0xEE);
            CaptureStdout();
            // With no dump path and a buffer, the request copies the area out of the in-memory
            // image, returns its length and prints nothing.
            EXPECT_EQ(read_flash_partion(fake_net_dev, a.part, nullptr, out.data()),
                      static_cast<int>(a.bytes));
            EXPECT_EQ(GetCapturedStdout(), "");
            EXPECT_TRUE(qxtest::bytes_equal(in_file_eeprom.data() + a.offset, out.data(), a.bytes));
            EXPECT_EQ(out[a.bytes], 0xEE);

            CaptureStdout();
            // With a dump path and no buffer, the same bytes go to the file instead, and the path
            // is announced on stdout.
            EXPECT_EQ(read_flash_partion(fake_net_dev, a.part, dump.c_str(), nullptr),
                      static_cast<int>(a.bytes));
            EXPECT_EQ(GetCapturedStdout(), "out to: " + dump + "\n");
            const std::vector<uint8_t> dumped = qxtest::read_file_bytes(dump);
            // This is an ASSERT and not an EXPECT because comparing a.bytes bytes of a shorter
            // file would read past the end of dumped.
            ASSERT_EQ(dumped.size(), a.bytes);
            EXPECT_TRUE(qxtest::bytes_equal(in_file_eeprom.data() + a.offset, dumped.data(),
                                            a.bytes));
            std::filesystem::remove(dump);
        }
    }
};

TEST_F(ImageFile, FullDefaultImageDeliversEveryArea) {
    use_image(qxtest::patterned_image(0xCA000));
    expect_areas(QX7_AREAS);
}

TEST_F(ImageFile, AnyChipGroupButQx3ReadsTheDefaultLayout) {
    // The device is a 2-port QX7 here, and it still gets the offsets of QX7_AREAS.
    use_image(qxtest::patterned_image(0xCA000), QX7_2_PORT_DEV);
    expect_areas(QX7_AREAS);
}

TEST_F(ImageFile, Qx3ImageIsReadAtQx3Offsets) {
    use_image(qxtest::patterned_image(0x80000), QX3_1_PORT_DEV);
    expect_areas(QX3_AREAS);
}

TEST_F(ImageFile, Qx3ImageHasNoPcsPhyArea) {
    use_image(qxtest::patterned_image(0x80000), QX3_1_PORT_DEV);
    CaptureStdout();
    // PCSPHY has no area in the Qx3 layout. The request therefore prints its identifier, 4, and
    // the process ends with status 255; exit_status reports that status instead of ending the test
    // run.
    EXPECT_EQ(exit_status([] { read_flash_partion(fake_net_dev, PCSPHY, nullptr, nullptr); }), 255);
    EXPECT_EQ(GetCapturedStdout(), "invalid partion: 4 \n");
}

// An area is delivered when it ends at or before the end of the image.
TEST_F(ImageFile, ShortImagesDeliverOnlyTheAreasTheyHold) {
    struct {
        int image_len;
        FLASH_PART part;
        bool delivered;
        uint16_t ddevice;
    } const cases[] = {
        {0x41000, PART_FW, true, QX7_4_PORT_DEV},
        {0x41000, PART_CFG, true, QX7_4_PORT_DEV},
        {0x41000, PART_MAC_ADDR, false, QX7_4_PORT_DEV},
        {0x41000 + 479, PART_MAC_ADDR, false, QX7_4_PORT_DEV},
        {0x41000 + 480, PART_MAC_ADDR, true, QX7_4_PORT_DEV},
        {0x41000 + 480, PCSPHY, false, QX7_4_PORT_DEV},
        {0xCA000 - 1, IPXE, false, QX7_4_PORT_DEV},
        {0x40fff, PART_FW, false, QX7_4_PORT_DEV},
        {0x1dfff, PART_FW, false, QX3_1_PORT_DEV},
        {0, PART_FW, false, QX7_4_PORT_DEV},
        {0x1e000 + 480, PART_MAC_ADDR, true, QX3_1_PORT_DEV},
        {0x1e000 + 479, PART_MAC_ADDR, false, QX3_1_PORT_DEV},
        {0x7ffff, IPXE, false, QX3_1_PORT_DEV},
    };
    // An area is delivered only if offset + bytes <= image_len. For example, the QX7 MAC area
    // needs 0x41000 + 480 bytes, so 479 fails. An image of 0x40fff bytes is one short of the QX7
    // firmware's 0x41000, and 0x1dfff is one short of Qx3's 0x1E000. PCSPHY ends at 0x43000, which
    // lies beyond 0x41000 + 480.
    for (const auto& c : cases) {
        SCOPED_TRACE("image of " + std::to_string(c.image_len) + " bytes, partion " +
                     std::to_string(c.part));
        // Each case gets a fresh image of its own size and device, so no case depends on the ones
        // before it.
        use_image(qxtest::patterned_image(static_cast<size_t>(c.image_len)), c.ddevice);
        // 0x80000 bytes hold the largest area of either layout. If the first byte is still 0xEE
        // after a refusal, nothing was copied.
        std::vector<uint8_t> out(0x80000, 0xEE);
        CaptureStdout();
        const int got = read_flash_partion(fake_net_dev, c.part, nullptr, out.data());
        const std::string printed = GetCapturedStdout();
        if (c.delivered) {
            EXPECT_GT(got, 0);
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(printed, "above eeprom size: part:" + std::to_string(c.part) +
                                   " in-size:" + std::to_string(c.image_len) + "\n");
            EXPECT_EQ(out[0], 0xEE) << "nothing is copied";
        }
    }
}

TEST_F(ImageFile, IdentifiersWithoutAnAreaEndTheProcess) {
    use_image(qxtest::patterned_image(0xCA000));
    // Identifiers 6 to 11 pass the range check but have no area in the default layout. Each one
    // ends the process with 255 and is named in the message.
    for (int id : {6, 7, 8, 9, 10, 11}) {
        CaptureStdout();
        EXPECT_EQ(exit_status([id] {
                      read_flash_partion(fake_net_dev, static_cast<FLASH_PART>(id), nullptr,
                                         nullptr);
                  }),
                  255);
        EXPECT_EQ(GetCapturedStdout(), "invalid partion: " + std::to_string(id) + " \n");
    }
}

// The range check of the request function comes before the diversion to the image.
TEST_F(ImageFile, IdentifiersOutOfRangeAreRefusedBeforeTheImageIsLookedAt) {
    use_image(qxtest::patterned_image(0xCA000));
    // 0 and 12 lie just outside the identifiers that the other tests see reach the image (1 to
    // 11), while -1 and 99 lie further out. Each returns -22 and prints nothing.
    for (int id : {0, 12, -1, 99}) {
        CaptureStdout();
        EXPECT_EQ(read_flash_partion(fake_net_dev, static_cast<FLASH_PART>(id), nullptr, nullptr),
                  -22)
            << id;
        EXPECT_EQ(GetCapturedStdout(), "");
    }
}

TEST_F(ImageFile, WritesAreDroppedWhateverTheIdentifier) {
    use_image(qxtest::patterned_image(0xCA000));
    const std::vector<uint8_t> before = in_file_eeprom;
    const std::vector<uint8_t> data(480, 0x00);
    // The list mixes identifiers that the read path refuses (0, 12, 99, -1) with valid ones.
    // Without an output file, every write returns 0 silently.
    for (int id : {0, 1, 3, 5, 11, 12, 99, -1}) {
        CaptureStdout();
        EXPECT_EQ(write_flash_partion(fake_net_dev, static_cast<FLASH_PART>(id), data.data(),
                                      static_cast<int>(data.size())),
                  0)
            << id;
        EXPECT_EQ(GetCapturedStdout(), "");
    }
    EXPECT_TRUE(qxtest::bytes_equal(before, in_file_eeprom));
}

// With an output file named, a write lands at the area of the image's own layout; a partition
// without an area or data larger than the partition is refused; a short image grows with
// erased bytes up to the end of the write.
TEST_F(ImageFile, WritesGoIntoTheImageWhenItIsWrittenOut) {
    // Naming an output file in settings is what makes writes land in the image instead of being
    // dropped.
    std::strcpy(settings.eeprom_out, "out.bin");
    struct write_case {
        uint16_t ddevice;
        size_t image_len;
        FLASH_PART part;
        int len;
        int result;
        size_t offset; // where the data lands
    };
    // 481 bytes is one over the MAC area's 480, and 0x60001 is one over Qx3's IPXE area; both give
    // -27. PCSPHY on Qx3 and VERSION_INFO have no area and give -22. Writing 0x200 bytes into a
    // 0x100-byte image grows it to 0x200.
    const write_case cases[] = {
        {QX7_4_PORT_DEV, 0xCA000, PART_MAC_ADDR, 480, 0, 0x41000},
        {QX3_1_PORT_DEV, 0x80000, PART_MAC_ADDR, 480, 0, 0x1e000},
        {QX7_4_PORT_DEV, 0xCA000, IPXE, 0x80000, 0, 0x4a000},
        {QX7_4_PORT_DEV, 0xCA000, PART_FW, 0xCA000, 0, 0},
        {QX7_4_PORT_DEV, 0x41000, PART_MAC_ADDR, 480, 0, 0x41000},
        {QX7_4_PORT_DEV, 0x100, PART_FW, 0x200, 0, 0},
        {QX7_4_PORT_DEV, 0xCA000, PART_MAC_ADDR, 481, -27, 0},
        {QX3_1_PORT_DEV, 0x80000, IPXE, 0x60001, -27, 0},
        {QX3_1_PORT_DEV, 0x80000, PCSPHY, 16, -22, 0},
        {QX7_4_PORT_DEV, 0xCA000, VERSION_INFO, 16, -22, 0},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE("partion " + std::to_string(c.part) + ", " + std::to_string(c.len) +
                     " bytes into an image of " + std::to_string(c.image_len));
        use_image(qxtest::patterned_image(c.image_len), c.ddevice);
        const std::vector<uint8_t> before = in_file_eeprom;
        // 0xA5 differs from the 0xff growth fill, so written bytes and padding can be told apart.
        const std::vector<uint8_t> data(static_cast<size_t>(c.len), 0xA5);
        CaptureStdout();
        EXPECT_EQ(write_flash_partion(fake_net_dev, c.part, data.data(), c.len), c.result);
        const std::string printed = GetCapturedStdout();
        // A refused write must say why on stdout and must leave the image unchanged byte for byte.
        if (c.result != 0) {
            EXPECT_NE(printed, "");
            EXPECT_TRUE(qxtest::bytes_equal(before, in_file_eeprom));
            continue;
        }
        std::vector<uint8_t> expected = before;
        // The image is grown with 0xff only when it is shorter than offset + length, and then the
        // data is laid over it. For example, a 0x100-byte image with 0x200 bytes written at 0
        // gains 0x100 bytes, and then all 0x200 become 0xA5.
        if (expected.size() < c.offset + data.size())
            expected.resize(c.offset + data.size(), 0xff);
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(c.offset));
        EXPECT_TRUE(qxtest::bytes_equal(expected, in_file_eeprom));
        // The separate length must follow any growth, for example 0x41000 + 480 after the MAC
        // write into a 0x41000-byte image.
        EXPECT_EQ(in_file_eeprom_len, static_cast<int>(in_file_eeprom.size()));
    }
}

} // namespace
