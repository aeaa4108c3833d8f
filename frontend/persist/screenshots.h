#pragma once
#include <cstdint>

// Screenshots of the current picture, turned as the rotation setting says,
// written as PNG files into the screenshots folder.

// Output pixel (x, y) of a W x H picture turned by `rotation` quarter turns
// clockwise: the source pixel's coordinates. The output is H x W for odd turns.
void screenshot_source(int32_t rotation, int32_t width, int32_t height, int32_t x, int32_t y, int32_t *sx, int32_t *sy);
// Whether `name` is the first name a screenshot of the game `id` is made
// under (the name its temporary is formed from).
bool is_screenshot_name(const char *name, const char *id);
// Writes the screenshot, toasting its name or the failure.
void take_screenshot();
