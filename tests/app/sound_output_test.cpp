// The whole program's sound as a player hears it: the corvessa executable on
// the synthetic game's set, whose program starts a phrase of a 500 Hz tone
// on a looping channel, with SDL's disk driver as the sound device. The
// driver plays in real time into a file, which is read back: once the tone
// has started it must never fall silent, keep its pitch and keep the level
// that mpg123's decoding of the phrase gives through the game's mix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/game_set.h"
#include "tests/board/synthetic_roms.h"
#include "tests/support/test_support.h"

namespace {

constexpr int32_t DEVICE_RATE = 48000;
// Long enough for a device that drains faster or slower than the frames run
// to empty or flood a queue that is not steered.
constexpr int32_t FRAMES = 1200;

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> b = test_support::read_file(path);
  return std::string(b.begin(), b.end());
}

// The phrase's level after the game's mix: channel volume 0x60 and pan 80 of
// 128 (the program's registers, the board keeps the pan share), main volume
// 128, then the frontend's default volume of 80 (204 of 256).
double expected_rms() {
  const std::vector<int16_t> ref = synthetic_roms::sound_phrase_reference();
  double sum = 0;
  for (int16_t s : ref) sum += double(s) * s;
  return std::sqrt(sum / double(ref.size())) * (0x60 / 128.0) * (80 / 128.0) * (204 / 256.0);
}

TEST(ProgramSound, LoopingPhrasePlaysWithoutGapsAtItsPitchAndLevel) {
  const std::string dir = test_support::make_temp_dir("corvessa_sound");
  const std::string set = make_game_set(dir), raw = dir + "/device.raw";
  // Real time: a higher scheduling priority where the machine allows it, so
  // that other work on the machine does not starve the game of frames.
  const std::string cmd = "nice -n -10 env -u APPIMAGE -u SteamDeck -u STEAM_DECK -u FE_PROFILE -u VELLA_INTERPRETER "
                          "-u SDL_DISKAUDIODELAY HOME='" + dir + "' XDG_DATA_HOME='" + dir +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw + "' '" CORVESSA_EXE
                          "' --rom '" + set + "' --no-menu --frames " + std::to_string(FRAMES) + " >'" + dir +
                          "/stdout.txt' 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  const std::string log = text_of(dir + "/Larkspindle/Corvessa/frontend.log");
  ASSERT_NE(log.find("audio: 48000 Hz, 2 ch, buffer 1024 samples, target latency 64 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("exit: " + std::to_string(FRAMES) + " frames, 0 audio underruns,"), std::string::npos) << log;

  const std::vector<uint8_t> bytes = test_support::read_file(raw);
  const size_t frames = bytes.size() / 4;
  ASSERT_GT(frames, size_t(DEVICE_RATE) * 10);
  std::vector<int16_t> left(frames), right(frames);
  for (size_t i = 0; i < frames; i++) {
    left[i] = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
    right[i] = int16_t(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
  }
  size_t first = 0, last = frames - 1;
  while (first < frames && left[first] == 0 && right[first] == 0) first++;
  while (last > first && left[last] == 0 && right[last] == 0) last--;
  ASSERT_LT(first, last);
  // The game starts the phrase in its second frame and the device plays to
  // the end of the run.
  EXPECT_GT(last - first, size_t(DEVICE_RATE) * (FRAMES / 60 - 4));

  // No silence longer than 1 ms once the tone has started: the device never
  // waited on an empty queue.
  std::vector<std::string> gaps;
  for (size_t i = first, run = 0; i <= last; i++) {
    run = left[i] == 0 && right[i] == 0 ? run + 1 : 0;
    if (run == size_t(DEVICE_RATE) / 1000 + 1)
      gaps.push_back(std::to_string(double(i - first) / DEVICE_RATE) + " s");
  }
  EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps, the first at " << gaps.front();

  // Pitch from the rising zero crossings, past the first half second. The
  // output may be stretched by up to 2% to follow the device's clock.
  const size_t from = first + DEVICE_RATE / 2, to = last - DEVICE_RATE / 10;
  size_t crossings = 0, first_cross = 0, last_cross = 0;
  for (size_t i = from + 1; i < to; i++)
    if (left[i - 1] < 0 && left[i] >= 0) {
      if (!crossings) first_cross = i;
      last_cross = i;
      crossings++;
    }
  ASSERT_GT(crossings, 1000u);
  const double hz = double(crossings - 1) * DEVICE_RATE / double(last_cross - first_cross);
  EXPECT_NEAR(hz, synthetic_roms::PHRASE_TONE_HZ, synthetic_roms::PHRASE_TONE_HZ * 0.025);

  // Level in every tenth of a second, both channels alike.
  const double want = expected_rms();
  int32_t off = 0;
  std::string first_off;
  for (size_t w = from; w + DEVICE_RATE / 10 <= to; w += DEVICE_RATE / 10) {
    double l = 0, r = 0;
    for (size_t i = w; i < w + DEVICE_RATE / 10; i++) {
      l += double(left[i]) * left[i];
      r += double(right[i]) * right[i];
    }
    l = std::sqrt(l / (DEVICE_RATE / 10));
    r = std::sqrt(r / (DEVICE_RATE / 10));
    if (std::abs(l - want) > want * 0.05 || std::abs(r - want) > want * 0.05) {
      if (!off) first_off = std::to_string(double(w - first) / DEVICE_RATE) + " s: " + std::to_string(l) + " / " +
                            std::to_string(r) + " against " + std::to_string(want);
      off++;
    }
  }
  EXPECT_EQ(off, 0) << first_off;
  test_support::remove_tree(dir);
}

}  // namespace
