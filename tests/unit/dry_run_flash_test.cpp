// The flash of a dry run: planned writes laid over later reads of the same port, at the places
// the port's layout gives the partitions; and the maintain channel refusing any write request
// while a dry run is on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "layout/cfg.h"
#include "flash/dry_run_flash.h"
#include "flash/flash_port.h"
#include "flash_fixture.h"

namespace {

using qxtest::bytes_equal;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every byte of the simulated flash. A byte read back with this value was reached by no planned
// write.
constexpr uint8_t UNTOUCHED = 0xaa;

// The i >> 9 term changes every 512 bytes, so equal-length slices at different offsets differ.
// With seed 1, byte 0 is 1 and byte 1 is 13 ^ 1 = 12. Distinct seeds keep the three images apart.
std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
    std::vector<uint8_t> b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>((i * 13) ^ (i >> 9) ^ seed);
    return b;
}

// from + len must not pass the end of b.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t from, size_t len) {
    return {b.begin() + static_cast<std::ptrdiff_t>(from),
            b.begin() + static_cast<std::ptrdiff_t>(from + len)};
}

// A zeroed record with only its name and device id set; the name must fit d.name.
eth_dev port_of(uint16_t ddevice, const char* name) {
    eth_dev d;
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.name, name);
    d.ddevice = ddevice;
    return d;
}

// A flash that holds UNTOUCHED everywhere and takes no writes.
class untouched_flash final : public flash_backend {
  public:
    // Fills and returns the partition's full maximum size, whatever length the caller wanted.
    int read(eth_dev*, FLASH_PART partion, const char*, uint8_t* out_buf) override {
        const int len = partion_max_sz(partion);
        std::memset(out_buf, UNTOUCHED, static_cast<size_t>(len));
        return len;
    }
    // Refuses every write with -1.
    int write(eth_dev*, FLASH_PART, const uint8_t*, int) override { return -1; }
};
untouched_flash blank;

// What a read of len bytes of the partition returns while the planned writes lie over a flash
// that holds UNTOUCHED everywhere.
std::vector<uint8_t> read_over(dry_run_flash& flash, const eth_dev& port, FLASH_PART partion,
                               size_t len) {
    // Filled with UNTOUCHED so that bytes no plan covers keep the flash's value.
    std::vector<uint8_t> data(len, UNTOUCHED);
    flash.overlay(&port, partion, data.data(), static_cast<int>(len));
    return data;
}

const std::vector<uint8_t> FULL_QX7 = pattern(FW_BIN_MAX_SZ, 1);
const std::vector<uint8_t> FULL_QX3 = pattern(QX3_FW_BIN_MAX_SZ, 2);
const std::vector<uint8_t> RECORD = pattern(sizeof(ucfg_mac_sn), 3);

// A whole firmware image planned for PART_FW is seen through each partition at the offset the
// port's layout gives it. QX7 ports use the QX7 offsets and the QX3 port the QX3_ ones.
TEST(DryRunFlash, AFirmwareImageReachesTheAreasOfThePortsLayout) {
    struct area_case {
        uint16_t ddevice;
        const std::vector<uint8_t>* image;
        FLASH_PART partion;
        size_t offset, len;
    };
    const area_case cases[] = {
        {QX7_4_PORT_DEV, &FULL_QX7, PART_MAC_ADDR, UCFG_MAC_SN_PARTION, 480},
        {QX7_4_PORT_DEV, &FULL_QX7, PART_CFG, CFG_PARTION, 4096},
        {QX7_4_PORT_DEV, &FULL_QX7, PCSPHY, PCSPHY_PARTION, 4096},
        {QX7_4_PORT_DEV, &FULL_QX7, IPXE, PXE_PART_PARTION, PXE_MAX_SZ},
        {QX7_2_PORT_DEV, &FULL_QX7, PART_FW, 0, FW_BIN_DEFAULT_IMG_BIN_SZ},
        {QX3_1_PORT_DEV, &FULL_QX3, PART_MAC_ADDR, QX3_UCFG_MAC_SN_PARTION, 480},
        {QX3_1_PORT_DEV, &FULL_QX3, PART_CFG, QX3_CFG_PARTION, 4096},
        {QX3_1_PORT_DEV, &FULL_QX3, IPXE, QX3_PXE_PART_PARTION, QX3_PXE_MAX_SZ},
    };
    for (const area_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ddevice << " partion " << c.partion);
        const eth_dev port = port_of(c.ddevice, "eth1");
        // Each case gets a fresh dry run over the blank flash.
        dry_run_flash flash(&port, blank);
        flash.planned_write(PART_FW, c.image->data(), c.image->size());
        EXPECT_TRUE(
            bytes_equal(slice(*c.image, c.offset, c.len), read_over(flash, port, c.partion, c.len)));
    }
}

TEST(DryRunFlash, LaterWritesWinAndPartialOverlapsPatchOnlyTheirBytes) {
    const eth_dev port = port_of(QX7_4_PORT_DEV, "eth1");
    dry_run_flash flash(&port, blank);
    // Ends 16 bytes into the PXE area.
    const std::vector<uint8_t> fw = slice(FULL_QX7, 0, PXE_PART_PARTION + 16);
    flash.planned_write(PART_FW, fw.data(), fw.size());
    // Planned after the image, so over the MAC area the record replaces the image's bytes.
    flash.planned_write(PART_MAC_ADDR, RECORD.data(), RECORD.size());

    EXPECT_TRUE(bytes_equal(RECORD, read_over(flash, port, PART_MAC_ADDR, 480)));
    // A 64-byte PXE read gets the image's last 16 bytes and UNTOUCHED for the other 48.
    std::vector<uint8_t> pxe(64, UNTOUCHED);
    std::memcpy(pxe.data(), FULL_QX7.data() + PXE_PART_PARTION, 16);
    EXPECT_TRUE(bytes_equal(pxe, read_over(flash, port, IPXE, 64)));
    // A short reply gets only what falls inside it.
    EXPECT_TRUE(bytes_equal(slice(RECORD, 0, 100), read_over(flash, port, PART_MAC_ADDR, 100)));
}

TEST(DryRunFlash, OtherPortsTheVersionRecordAndEndedRunsAreLeftAlone) {
    const eth_dev port = port_of(QX3_1_PORT_DEV, "eth5");
    const eth_dev other = port_of(QX3_1_PORT_DEV, "eth6");
    const std::vector<uint8_t> untouched(4096, UNTOUCHED);
    {
        dry_run_flash flash(&port, blank);
        flash.planned_write(PART_FW, FULL_QX3.data(), FULL_QX3.size());
        // Another port sees none of this port's plan.
        EXPECT_TRUE(bytes_equal(slice(untouched, 0, 480), read_over(flash, other, PART_MAC_ADDR, 480)));
        // The firmware image does not reach VERSION_INFO.
        EXPECT_TRUE(bytes_equal(slice(untouched, 0, 32), read_over(flash, port, VERSION_INFO, 32)));
        // The QX3 layout has no PCS/PHY area.
        EXPECT_TRUE(bytes_equal(untouched, read_over(flash, port, PCSPHY, 4096)));
        // Reads of the port go through the overlay while its pass lasts, and only then.
        flash_port chosen(&port, flash);
        std::vector<uint8_t> record(480, 0);
        // read_flash_partion takes a non-const record. While chosen lives, the read reaches the
        // dry-run flash, which reads blank and lays the plan over the reply.
        EXPECT_EQ(read_flash_partion(const_cast<eth_dev*>(&port), PART_MAC_ADDR, nullptr,
                                     record.data()),
                  480);
        EXPECT_TRUE(bytes_equal(slice(FULL_QX3, QX3_UCFG_MAC_SN_PARTION, 480), record));
        // Another port keeps its default backend even while this one is chosen.
        EXPECT_EQ(&backend_for(&other), &default_backend(&other));
    }
    // Once chosen and flash are out of scope, the port is back on its default backend.
    EXPECT_EQ(&backend_for(&port), &default_backend(&port));
}

TEST(DryRunFlash, TheRecordBeforeIsTheFirstReplyAndAfterHasThePlanOverIt) {
    const eth_dev port = port_of(QX7_4_PORT_DEV, "eth1");
    dry_run_flash flash(&port, blank);
    // Nothing is recorded before the first MAC read.
    EXPECT_TRUE(flash.record_before().empty());

    std::vector<uint8_t> reply = slice(FULL_QX7, 0, 480);
    // The first reply, taken before any plan, becomes the record before.
    flash.overlay(&port, PART_MAC_ADDR, reply.data(), 480);
    flash.planned_write(PART_MAC_ADDR, RECORD.data(), RECORD.size());
    // A later read does not replace what the flash held before.
    std::vector<uint8_t> again(480, 0);
    flash.overlay(&port, PART_MAC_ADDR, again.data(), 480);

    EXPECT_TRUE(bytes_equal(slice(FULL_QX7, 0, 480), flash.record_before()));
    EXPECT_TRUE(bytes_equal(RECORD, flash.record_after()));
}

class DryRunChannel : public qxtest::flash_fixture {};

TEST_F(DryRunChannel, AWriteRequestIsRefusedBeforeTheFileIsOpened) {
    const std::string file = make_maintain_dir();
    // Creates the maintain file empty, so any byte written to it would show.
    std::ofstream(file).close();
    settings.dry_run = 1;
    // The dry run wraps the port's default backend, and flash_port sends the port's writes to it.
    dry_run_flash dry(&port_, default_backend(&port_));
    flash_port chosen(&port_, dry);
    const uint8_t data[4] = {1, 2, 3, 4};
    CaptureStdout();
    EXPECT_NE(write_flash_partion(&port_, PART_FW, data, sizeof data), 0);
    // The refusal is printed with the partition's number and no write is attempted.
    EXPECT_EQ(GetCapturedStdout(), "dry run: write request of partition 1 refused\n");
    std::ifstream in(file, std::ios::binary);
    // A peek at end of file shows the maintain file is still empty.
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "the maintain file was written";
}

} // namespace
