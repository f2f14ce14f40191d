/*
 * Checks the bytes partion_max_sz reports for each partition identifier, including identifiers
 * outside the known range. Also checks that layout_for_chip_group returns QX3_LAYOUT only for the
 * exact QX3 word, and pins the record offset and full length of both layouts.
 */
#include <gtest/gtest.h>

#include "discovery/discovery.h"
#include "layout/flash_layout.h"

namespace {

// Identifiers 0, 12, -1 and 1000 fall outside the named partitions and still get 4096, the same as
// most named ones.
TEST(PartionMaxSz, RequestSizePerIdentifier) {
    struct {
        int id;
        int bytes;
    } const cases[] = {
        {1, 0x41000},           // code plus configuration partition, not the 0x40000 code area
        {2, 4096},    {3, 480}, // the record, not its 4 KiB area
        {4, 4096},    {5, 0x80000}, {6, 4096}, {7, 4096},  {8, 4096},  {9, 4096},
        {10, 32},     {11, 4096},   {0, 4096}, {12, 4096}, {-1, 4096}, {1000, 4096},
    };
    for (const auto& c : cases)
        EXPECT_EQ(partion_max_sz(static_cast<FLASH_PART>(c.id)), c.bytes) << "identifier " << c.id;
}

TEST(LayoutForChipGroup, OnlyTheQx3WordSelectsTheQx3Layout) {
    EXPECT_EQ(&layout_for_chip_group(QX3_CHIP_GROUP), &QX3_LAYOUT);
    for (uint32_t word : {QX7_CHIP_GROUP, 0u, 0xffffffffu, 0x00008208u, 0x88488318u})
        EXPECT_EQ(&layout_for_chip_group(word), &QX7_LAYOUT) << std::hex << word;
    EXPECT_EQ(QX3_LAYOUT.ucfg_off, 0x1e000u);
    EXPECT_EQ(QX3_LAYOUT.full_len, 0x80000u);
    EXPECT_EQ(QX7_LAYOUT.ucfg_off, 0x41000u);
    EXPECT_EQ(QX7_LAYOUT.full_len, 0xCA000u);
}

} // namespace
