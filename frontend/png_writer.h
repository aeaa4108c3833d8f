#pragma once
#include <cstdint>

// Writes `rgb` (width x height pixels of three bytes red, green, blue, rows
// top to bottom) as an 8-bit RGB PNG with one IDAT chunk, compressed at zlib
// level 6, through write_file_atomic. False without writing when the size is
// not a valid picture or memory runs out; else the write's result.
bool write_png_rgb(const char *path, const uint8_t *rgb, int32_t width, int32_t height);
