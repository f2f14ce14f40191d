#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "layout/cfg.h"
#include "discovery/discovery.h"

// Reflected CRC-32 (polynomial 0xedb88320) without final inversion.
uint32_t calc_crc32(uint32_t seed, const uint8_t* buf, uint32_t len);
// The bit-by-bit definition, kept as the reference the fast form is tested against.
uint32_t calc_crc32_bitwise(uint32_t seed, const uint8_t* buf, uint32_t len);

int check_crc(uint8_t* data, int len);

void add_crc(uint8_t* data, int len);

// What keeps a file from being written as the image it is given for, as the words that follow
// its name; empty when nothing does. A firmware file must carry the marker of a CRC trailer
// (whether the CRC matches is check_crc's to say): a file without one could be anything, a
// truncated download or a file of zeros, and would be written unchecked. A PXE file must start
// with the option ROM signature, which a firmware image or a configuration backup lacks.
std::string firmware_file_fault(const uint8_t* fw, size_t len);
std::string pxe_file_fault(const uint8_t* pxe, size_t len);
// The line that refuses such a file, with the override that writes it all the same.
std::string image_check_refusal(const char* kind, const char* name, const std::string& fault);
uint32_t crxsum(const uint8_t* ptr, int size);
int get_fw_version(eth_dev* eth_dev, fw_version* ver);
// The version partition read apart from what it held: a caller that must tell a failed read
// (read_result negative) from an adapter that keeps no version record (no record).
struct fw_version_read {
    int read_result = 0;
    std::optional<fw_version> record;
};
fw_version_read read_fw_version(eth_dev* eth_dev);
// The version words as the card's users read them: the firmware word's four bytes from the
// highest, "a.b.c.d"; the PXE word's three low bytes from the lowest, "a.b.c".
std::string fw_version_text(uint32_t word);
std::string pxe_version_text(uint32_t word);

// Whether the card runs something other than what its flash holds, so it needs a restart to
// run what it was given: null when the record gives no flashed version (both words 0).
std::optional<bool> restart_pending(const fw_version& ver);

// Whether a firmware file may go into the flash of a card of the chip group: it holds the whole
// boot configuration page, and its chip-group word is the card's own. A word of 0 marks a file
// older than the word, and those were all built for QX7: accepted on QX7 only, as offline
// generation accepts them. On a QX3 card such a file would overwrite the trim information.
bool firmware_fits_chip_group(const uint8_t* fw, size_t len, uint32_t chip_group);
// The chip-group word of the boot configuration page, little-endian; a file too short to hold
// all of it reads as zero beyond its end.
uint32_t chip_group_word(const uint8_t* fw, size_t len);

// Offline image generation.
int do_gen_bin();

// A PCI speed text of offline generation: gen<N> (8 lanes) or gen<N>x<M>, whole, with N from 1
// to 6 and M one of 1, 2, 4, 8, 16. False for any other text.
bool parse_pci_speed(const char* text, int* gen, int* lanes);

// The file the last offline generation wrote, and its length; nothing before one succeeded.
struct generated_image {
    std::string file;
    int bytes = 0;
};
std::optional<generated_image> last_generated_image();
void forget_generated_image();
