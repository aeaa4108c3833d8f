// The picture path drawn by SDL's software renderer into a surface, checked
// pixel by pixel: placement and rotation, scanlines, masks and the dim tint.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/presentation.h"
#include "tests/frontend/test_adapter.h"

namespace {

class Picture : public ::testing::Test {
 protected:
  game_adapter records[2];
  SDL_Surface *surface = nullptr;
  std::vector<uint32_t> rgb, out;

  void SetUp() override {
    test_config = test_adapter_config{};
    test_adapter_records(records);
    frontend = frontend_state{};
    frontend.adapter_copy = records[0];
    frontend.adapter = &frontend.adapter_copy;
    frontend.brightness = 100;
    frontend.gamma = 100;
    frontend.levels_dirty = 1;
    frontend.mask_strength = 30;
    rgb.resize(320 * 240);
    out.resize(320 * 240);
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) rgb[size_t(y) * 320 + size_t(x)] = test_pixel(320, 240, x, y, 0, 0);
    frontend.frame_rgb = rgb.data();
    frontend.frame_out = out.data();
  }
  void TearDown() override {
    destroy_picture_textures();
    if (frontend.renderer) SDL_DestroyRenderer(frontend.renderer);
    if (surface) SDL_FreeSurface(surface);
    surface = nullptr;
    frontend = frontend_state{};
  }
  void draw(int w, int h, bool dim = false) {
    if (!surface) {
      surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
      frontend.renderer = SDL_CreateSoftwareRenderer(surface);
      frontend.game_texture =
          SDL_CreateTexture(frontend.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 240);
    }
    ASSERT_TRUE(frontend.renderer && frontend.game_texture);
    upload_frame();
    SDL_SetRenderDrawColor(frontend.renderer, 0, 0, 0, 255);
    SDL_RenderClear(frontend.renderer);
    draw_game_picture(w, h, dim);
    SDL_RenderFlush(frontend.renderer);
  }
  uint32_t at(int x, int y) const {
    return static_cast<const uint32_t *>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4) + size_t(x)] &
           0xFFFFFF;
  }
};

TEST_F(Picture, UnrotatedIsAnExactDoubling) {
  draw(640, 480);
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) ASSERT_EQ(at(x, y), rgb[size_t(y / 2) * 320 + size_t(x / 2)]) << x << "," << y;
}

TEST_F(Picture, QuadrantsFollowEveryRotation) {
  struct rotation_case {
    int rotation, w, h;
    uint32_t top_left, top_right, bottom_left, bottom_right;
  };
  const rotation_case cases[] = {
      {0, 640, 480, TEST_RED, TEST_GREEN, TEST_BLUE, TEST_WHITE},
      {1, 480, 640, TEST_BLUE, TEST_RED, TEST_WHITE, TEST_GREEN},
      {2, 640, 480, TEST_WHITE, TEST_BLUE, TEST_GREEN, TEST_RED},
      {3, 480, 640, TEST_GREEN, TEST_WHITE, TEST_RED, TEST_BLUE},
  };
  for (const rotation_case &c : cases) {
    TearDown();
    SetUp();
    frontend.rotation = c.rotation;
    draw(c.w, c.h);
    const int qx = c.w / 4, qy = c.h / 4;
    EXPECT_EQ(at(qx, qy), c.top_left) << c.rotation;
    EXPECT_EQ(at(3 * qx, qy), c.top_right) << c.rotation;
    EXPECT_EQ(at(qx, 3 * qy), c.bottom_left) << c.rotation;
    EXPECT_EQ(at(3 * qx, 3 * qy), c.bottom_right) << c.rotation;
    // The turned picture fills the area exactly: no black edge.
    EXPECT_NE(at(2, 2), 0u) << c.rotation;
    EXPECT_NE(at(c.w - 3, c.h - 3), 0u) << c.rotation;
  }
}

TEST_F(Picture, OddRotationInAWideWindowIsPillarboxed) {
  frontend.rotation = 1;
  draw(800, 600);
  // Turned, the 4:3 picture is 450 wide and 600 high, centred.
  EXPECT_EQ(at(170, 300), 0u);
  EXPECT_NE(at(180, 300), 0u);
  EXPECT_NE(at(620, 300), 0u);
  EXPECT_EQ(at(630, 300), 0u);
}

int channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

TEST_F(Picture, ScanlinesDarkenTheSecondHalfOfEachLine) {
  frontend.scanlines = 100;
  draw(640, 480);
  for (int y = 10; y < 20; y++) {
    const uint32_t p = at(100, y);
    if (y % 2 == 0)
      EXPECT_EQ(p, TEST_RED) << y;
    else
      EXPECT_LE(channel(p, 16), 8) << y;
  }
  frontend.scanlines = 50;
  draw(640, 480);
  EXPECT_EQ(at(100, 10), TEST_RED);
  EXPECT_NEAR(channel(at(100, 11), 16), 0xF0 / 2, 4);
}

TEST_F(Picture, MasksMultiplyThePicture) {
  frontend.mask = 1;
  frontend.mask_strength = 100;
  draw(640, 480);
  // Aperture grille at full strength: 255 on the triad's channel, 85 on the others.
  for (int x = 30; x < 36; x++) {
    const uint32_t p = at(x, 50);
    EXPECT_NEAR(channel(p, 16), x % 3 == 0 ? 0xF0 : 0xF0 * 85 / 255, 1) << x;
  }
  const uint32_t white = at(600, 400);  // white area, column 600: the red channel is bright
  EXPECT_NEAR(channel(white, 16), 0xF0, 1);
  EXPECT_NEAR(channel(white, 8), 0xF0 * 85 / 255, 1);
  // The mask is built once per size, type and strength.
  SDL_Texture *first = frontend.mask_texture;
  draw(640, 480);
  EXPECT_EQ(frontend.mask_texture, first);
  EXPECT_EQ(frontend.mask_cache_strength, 100);
  frontend.mask_strength = 30;
  draw(640, 480);
  EXPECT_EQ(frontend.mask_cache_strength, 30);
  EXPECT_NEAR(channel(at(31, 50), 16), 0xF0 * 205 / 255, 1);
}

TEST_F(Picture, DimTintAndLevels) {
  draw(640, 480, true);
  EXPECT_NEAR(channel(at(100, 100), 16), 0xF0 * 90 / 255, 1);
  EXPECT_NEAR(channel(at(500, 300), 0), 0xF0 * 100 / 255, 1);
  frontend.brightness = 50;
  frontend.levels_dirty = 1;
  draw(640, 480);
  EXPECT_EQ(channel(at(100, 100), 16), 0x78);
  EXPECT_EQ(out[0] >> 24, 0xFFu);
}

}  // namespace
