#pragma once
#include <cstddef>
#include <cstdint>

// The PNG file of `rgb` (as write_png_rgb lays it out) in a malloc'd buffer
// that the caller frees, its length in *size; null when the size is not a
// valid picture (errno EINVAL) or memory runs out (errno ENOMEM).
uint8_t *encode_png_rgb(const uint8_t *rgb, int32_t width, int32_t height, size_t *size);

// Writes `rgb` (width x height pixels of three bytes red, green, blue, rows
// top to bottom) as an 8-bit RGB PNG with one IDAT chunk, compressed at zlib
// level 6, through write_file_atomic. False without writing when the size is
// not a valid picture or memory runs out; else the write's result.
bool write_png_rgb(const char *path, const uint8_t *rgb, int32_t width, int32_t height);
