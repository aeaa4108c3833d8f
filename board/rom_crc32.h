#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 with the zlib polynomial, continuing from `crc` exactly as zlib's
// crc32 does (0 to start). The ROM loader sums some 150 MiB per load: on
// processors with carry-less multiplication this folds 64 bytes a step, many
// times faster than the table-driven sum; elsewhere it is zlib's.
uint32_t rom_crc32(uint32_t crc, const uint8_t *data, size_t length);
