// The simulator's flash map held against the documented image layouts of both chip groups. The
// expected numbers are written here from the documentation, not taken from either program.
#include <gtest/gtest.h>

#include "partitions.h"

namespace {

using namespace ostnet_sim;

struct area_case {
    chip_layout layout;
    int32_t partition;
    uint32_t offset, read_len, write_max;
};

TEST(SimPartitions, areas_of_both_layouts_are_the_documented_ones) {
    const area_case cases[] = {
        // QX7: code 0x0-0x40000, configuration 4 KiB, user record area 4 KiB (record 480 bytes),
        // PCS/PHY 32 KiB, PXE 512 KiB up to 0xCA000.
        {chip_layout::qx7, 1, 0x0, 0x41000, 0xCA000},
        {chip_layout::qx7, 2, 0x40000, 0x1000, 0x1000},
        {chip_layout::qx7, 3, 0x41000, 480, 480},
        {chip_layout::qx7, 4, 0x42000, 0x1000, 0x8000},
        {chip_layout::qx7, 5, 0x4a000, 0x80000, 0x80000},
        // QX3: code 0x0-0x1d000, configuration 4 KiB, user record area 4 KiB, trim information
        // 4 KiB (no PCS/PHY), PXE 384 KiB up to 0x80000.
        {chip_layout::qx3, 1, 0x0, 0x1E000, 0x80000},
        {chip_layout::qx3, 2, 0x1d000, 0x1000, 0x1000},
        {chip_layout::qx3, 3, 0x1e000, 480, 480},
        {chip_layout::qx3, 5, 0x20000, 0x60000, 0x60000},
    };
    for (const auto& c : cases) {
        const uint32_t flash = c.layout == chip_layout::qx3 ? 0x80000 : 0xCA000;
        const auto area = area_for(c.layout, c.partition, flash);
        ASSERT_TRUE(area) << "partition " << c.partition;
        EXPECT_EQ(area->offset, c.offset) << "partition " << c.partition;
        EXPECT_EQ(area->read_len, c.read_len) << "partition " << c.partition;
        EXPECT_EQ(area->write_max, c.write_max) << "partition " << c.partition;
    }
    EXPECT_EQ(map_of(chip_layout::qx7).flash_size, 0xCA000u);
    EXPECT_EQ(map_of(chip_layout::qx3).flash_size, 0x80000u);
    // A firmware write may cover a larger chip whole.
    EXPECT_EQ(area_for(chip_layout::qx7, 1, 0x100000)->write_max, 0x100000u);
}

TEST(SimPartitions, identifiers_without_an_area_have_none) {
    for (int32_t id : {0, 6, 7, 8, 9, 10, 11, 12, -1})
        EXPECT_FALSE(area_for(chip_layout::qx7, id, 0xCA000)) << id;
    EXPECT_FALSE(area_for(chip_layout::qx3, 4, 0x80000)) << "the QX3 has trim information there";
}

} // namespace
