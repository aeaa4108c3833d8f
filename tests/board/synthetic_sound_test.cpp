// The synthetic sets' sound ROM as the loader leaves it: a phrase table whose
// entry 0 leads to a phrase that the decoder plays as mpg123 plays the same
// frames, and that repeats without a seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/rom_sets.h"
#include "sound/mpeg_audio.h"
#include "tests/board/synthetic_roms.h"

namespace {

TEST(SyntheticSound, PhraseTableLeadsToAPhraseThatLoopsAsMpg123PlaysIt) {
  const std::vector<uint8_t> phrase = synthetic_roms::sound_phrase();
  const std::vector<int16_t> ref = synthetic_roms::sound_phrase_reference();
  ASSERT_FALSE(phrase.empty());
  for (uint32_t game = 0; game < 3; game++) {
    SCOPED_TRACE("game " + std::to_string(game));
    rom_images img;
    std::string error;
    ASSERT_TRUE(rom_load_set(game, synthetic_roms::synthetic_rom_set(game).zip.c_str(), img, error)) << error;
    ASSERT_EQ(img.sound.size(), ROM_SOUND_REGION_SIZE);
    const uint32_t at = uint32_t(img.sound[1]) << 16 | uint32_t(img.sound[2]) << 8 | img.sound[3];
    EXPECT_EQ(at, synthetic_roms::PHRASE_OFFSET);
    EXPECT_EQ(std::vector<uint8_t>(img.sound.begin() + at, img.sound.begin() + at + long(phrase.size())), phrase);
    // Nothing else but the files' CRC patches: no stray sync for the decoder.
    size_t stray = 0;
    for (size_t i = 4; i < img.sound.size(); i++) {
      const bool in_phrase = i >= at && i < at + phrase.size();
      const bool crc_patch = (i % 0x400000) >= 0x400000 - 4;
      if (!in_phrase && !crc_patch && img.sound[i] != 0) stray++;
    }
    EXPECT_EQ(stray, 0u);

    // Two passes as a looping channel makes them: the decoder's history is
    // kept across the restart that the short last frame calls for.
    auto dec = std::make_unique<mpeg_audio>(img.sound.data(), mpeg_audio::amm_frames, 0, 0);
    std::vector<std::vector<int16_t>> passes(2);
    std::vector<int> counts;
    for (auto &pass : passes) {
      int32_t pos = int32_t(at) * 8;
      for (;;) {
        int16_t out[4096];
        int n = 0, rate = 0, channels = 0;
        ASSERT_TRUE(dec->decode_frame(pos, int32_t(img.sound.size() * 8), out, n, rate, channels));
        EXPECT_EQ(rate, 16000);
        EXPECT_EQ(channels, 1);
        counts.push_back(n);
        pass.insert(pass.end(), out, out + n);
        if (n < 1152) break;
        ASSERT_LT(counts.size(), 10u);
      }
    }
    EXPECT_EQ(counts, (std::vector<int>{1152, 1152, 1152, 1120, 1152, 1152, 1152, 1120}));
    // The second pass follows the phrase's own end as the first frames
    // followed the encoder's earlier frames: it is mpg123's output.
    ASSERT_EQ(passes[1].size(), ref.size());
    int32_t worst = 0;
    for (size_t i = 0; i < ref.size(); i++) worst = std::max(worst, std::abs(int32_t(passes[1][i]) - ref[i]));
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
