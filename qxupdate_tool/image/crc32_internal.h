#pragma once

// The two ways calc_crc32 computes the register, exposed so that each can be checked against the
// bitwise definition on any machine, whichever one calc_crc32 picks there. Same contract as
// calc_crc32: the register starts at `crc`, no final inversion.

#include <cstddef>
#include <cstdint>

namespace crc32_detail {

// Table-driven, eight bytes per step; runs anywhere.
uint32_t crc32_slice8(uint32_t crc, const uint8_t* buf, size_t len);

// Whether this processor has carry-less multiplication (PCLMULQDQ with SSE4.1).
bool clmul_available();

// Folding with carry-less multiplication, 64 bytes per step. Only to be called when
// clmul_available() says so; short buffers and the last few bytes go through crc32_slice8.
uint32_t crc32_clmul(uint32_t crc, const uint8_t* buf, size_t len);

} // namespace crc32_detail
