#pragma once

#include <cstdint>
#include <string>

#include "layout/cfg.h"
#include "discovery/discovery.h"

// Reflected CRC-32 (polynomial 0xedb88320) without final inversion.
uint32_t calc_crc32(uint32_t seed, const uint8_t* buf, uint32_t len);
// The bit-by-bit definition, kept as the reference the fast form is tested against.
uint32_t calc_crc32_bitwise(uint32_t seed, const uint8_t* buf, uint32_t len);

int check_crc(uint8_t* data, int len);
void add_crc(uint8_t* data, int len);
uint32_t crxsum(const uint8_t* ptr, int size);
int get_fw_version(eth_dev* eth_dev, fw_version* ver);
// The version words as the card's users read them: the firmware word's four bytes from the
// highest, "a.b.c.d"; the PXE word's three low bytes from the lowest, "a.b.c".
std::string fw_version_text(uint32_t word);
std::string pxe_version_text(uint32_t word);

// Offline image generation.
int do_gen_bin();
