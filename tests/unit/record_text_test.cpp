// The shared texts of record values and version words, against texts written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "image/images.h"
#include "record/record_text.h"

namespace {

TEST(RecordText, MacText) {
    const uint8_t plain[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    const uint8_t high[6] = {0xff, 0xfe, 0xa0, 0x0a, 0x09, 0x90};
    EXPECT_EQ(mac_text(plain), "00:1b:2c:3d:4e:5f");
    EXPECT_EQ(mac_text(high), "ff:fe:a0:0a:09:90");
}

struct field_case {
    const char* what;
    std::string bytes; // the start of the field; the rest is filled with fill
    uint8_t fill;
    const char* text;
};

TEST(RecordText, TextFieldStopsAtZeroAndEscapesWhatIsNotPrintable) {
    const field_case cases[] = {
        {"ends at the first zero", "SN-0042", 0x00, "SN-0042"},
        {"a byte of 0x80 or above is escaped", "PN\x80rest", 0x00, "PN\\x80rest"},
        {"control bytes and the backslash are escaped", "a\tb\x7f\\", 0x00, "a\\x09b\\x7f\\x5c"},
        {"a 0xff after a text is escaped", "AB", 0xff, "AB\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"},
        {"erased field", "", 0xff, ""},
        {"text after a zero is not shown", std::string("ab\0cd", 5), 0x00, "ab"},
        {"all 32 bytes are text", "", 'x', "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const field_case& c : cases) {
        uint8_t field[RECORD_TEXT_LEN];
        std::memset(field, c.fill, sizeof field);
        std::memcpy(field, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(record_text(field), c.text) << c.what;
    }
}

struct version_case {
    uint32_t word;
    const char* fw;
    const char* pxe;
};

// The firmware word reads from its highest byte, the PXE word from its lowest and leaves out
// its top byte.
TEST(RecordText, VersionTexts) {
    const version_case cases[] = {
        {0x01020304, "1.2.3.4", "4.3.2"},
        {0x00000000, "0.0.0.0", "0.0.0"},
        {0xffffffff, "255.255.255.255", "255.255.255"},
        {0x7f000a63, "127.0.10.99", "99.10.0"},
    };
    for (const version_case& c : cases) {
        EXPECT_EQ(fw_version_text(c.word), c.fw) << std::hex << c.word;
        EXPECT_EQ(pxe_version_text(c.word), c.pxe) << std::hex << c.word;
    }
}

} // namespace
