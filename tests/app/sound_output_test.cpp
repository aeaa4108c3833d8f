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
#include <cstdio>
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

// Sanitizers slow the game too much to keep real time: there the test still
// runs the whole path and checks the sound it made, but not its timing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool REAL_TIME = false;
#else
constexpr bool REAL_TIME = true;
#endif

// Idle and total time of all processors so far, in clock ticks (/proc/stat).
struct cpu_times {
  uint64_t idle = 0, total = 0;
};
cpu_times read_cpu_times() {
  cpu_times t;
  FILE *f = std::fopen("/proc/stat", "r");
  if (!f) return t;
  uint64_t v[8] = {};
  if (std::fscanf(f, "cpu %lu %lu %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) ==
      8) {
    t.idle = v[3] + v[4];
    for (uint64_t x : v) t.total += x;
  }
  std::fclose(f);
  return t;
}

struct window_measure {
  double rms_left, rms_right, hz;
  bool silent;  // holds a run of silence longer than 1 ms
};

// A tenth of a second from `at`: level of each channel, pitch from the rising
// zero crossings of the left one, and whether the device fell silent in it.
window_measure measure(const std::vector<int16_t> &left, const std::vector<int16_t> &right, size_t at) {
  window_measure m{0, 0, 0, false};
  size_t crossings = 0, first_cross = 0, last_cross = 0, run = 0;
  for (size_t i = at; i < at + DEVICE_RATE / 10; i++) {
    m.rms_left += double(left[i]) * left[i];
    m.rms_right += double(right[i]) * right[i];
    run = left[i] == 0 && right[i] == 0 ? run + 1 : 0;
    if (run > size_t(DEVICE_RATE) / 1000) m.silent = true;
    if (i > at && left[i - 1] < 0 && left[i] >= 0) {
      if (!crossings) first_cross = i;
      last_cross = i;
      crossings++;
    }
  }
  m.rms_left = std::sqrt(m.rms_left / (DEVICE_RATE / 10));
  m.rms_right = std::sqrt(m.rms_right / (DEVICE_RATE / 10));
  if (crossings > 1) m.hz = double(crossings - 1) * DEVICE_RATE / double(last_cross - first_cross);
  return m;
}

TEST(ProgramSound, LoopingPhrasePlaysWithoutGapsAtItsPitchAndLevel) {
  const std::string dir = test_support::make_temp_dir("corvessa_sound");
  const std::string set = make_game_set(dir), raw = dir + "/device.raw";
  // Real time: a higher scheduling priority where the machine allows it, so
  // that other work on the machine does not starve the game of frames.
  const std::string cmd =
      "nice -n -10 env -u APPIMAGE -u SteamDeck -u STEAM_DECK -u FE_PROFILE -u VELLA_INTERPRETER "
      "-u SDL_DISKAUDIODELAY HOME='" +
      dir + "' XDG_DATA_HOME='" + dir + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw +
      "' '" CORVESSA_EXE "' --rom '" + set + "' --no-menu --frames " + std::to_string(FRAMES) + " >'" + dir +
      "/stdout.txt' 2>&1";
  const cpu_times before = read_cpu_times();
  const int status = std::system(cmd.c_str());
  const cpu_times after = read_cpu_times();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  // A machine with no processor time to spare stalls the game's frames for
  // longer than any queue covers: there the timing cannot be judged.
  const double idle =
      after.total > before.total ? double(after.idle - before.idle) / double(after.total - before.total) : 1.0;
  const bool judge_timing = REAL_TIME && idle >= 0.2;
  const std::string log = text_of(dir + "/Larkspindle/Corvessa/frontend.log");
  ASSERT_NE(log.find("audio: 48000 Hz, 2 ch, buffer 1024 samples, target latency 64 ms"), std::string::npos) << log;
  // A pass may run a few frames at once, so the run can end a frame or two late.
  const size_t exit_at = log.find("exit: ");
  int32_t frames_run = 0, underruns = -1;
  ASSERT_NE(exit_at, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + exit_at, "exit: %d frames, %d audio underruns", &frames_run, &underruns), 2);
  EXPECT_GE(frames_run, FRAMES);
  if (judge_timing) {
    EXPECT_EQ(underruns, 0) << log;
  }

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

  // Never silent for more than 1 ms once the tone has started: the device
  // never waited on an empty queue.
  int32_t silent = 0;
  std::string first_silent;
  for (size_t i = first, run = 0; i <= last; i++) {
    run = left[i] == 0 && right[i] == 0 ? run + 1 : 0;
    if (run == size_t(DEVICE_RATE) / 1000 + 1 && !silent++)
      first_silent = std::to_string(double(i - first) / DEVICE_RATE) + " s";
  }
  if (judge_timing) {
    EXPECT_EQ(silent, 0) << "the first at " << first_silent;
  }

  // Every tenth of a second once the tone has settled (half a second in),
  // unless the device fell silent in it: the tone's pitch, which may be
  // stretched by up to 2% to follow the device's clock, and the level in
  // both channels.
  const double want = expected_rms();
  int32_t windows = 0, measured = 0, off = 0;
  std::string first_off;
  for (size_t at = first + DEVICE_RATE / 2; at + DEVICE_RATE / 10 <= last; at += DEVICE_RATE / 10) {
    const window_measure m = measure(left, right, at);
    windows++;
    if (m.silent) continue;
    measured++;
    if (std::abs(m.hz - synthetic_roms::PHRASE_TONE_HZ) > synthetic_roms::PHRASE_TONE_HZ * 0.025 ||
        std::abs(m.rms_left - want) > want * 0.05 || std::abs(m.rms_right - want) > want * 0.05) {
      if (!off++)
        first_off = std::to_string(double(at - first) / DEVICE_RATE) + " s: " + std::to_string(m.hz) + " Hz, level " +
                    std::to_string(m.rms_left) + " / " + std::to_string(m.rms_right) + " against " +
                    std::to_string(want);
    }
  }
  ASSERT_GT(windows, 100);
  EXPECT_GT(measured, windows * 3 / 4);
  EXPECT_EQ(off, 0) << first_off;
  test_support::remove_tree(dir);
  if (REAL_TIME && !judge_timing)
    GTEST_SKIP() << "the machine was " << int(100 * (1 - idle)) << "% busy while the game ran; its gaps (" << silent
                 << ") and underruns (" << underruns << ") are not judged";
}

}  // namespace
