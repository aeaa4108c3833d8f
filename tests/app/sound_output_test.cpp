// The whole program's sound as a player hears it, with SDL's disk driver as
// the sound device: the driver plays in real time into a file, which is read
// back.
//
// First the corvessa executable on the synthetic game's set, whose program
// starts a phrase of a 500 Hz tone on a looping channel: once the tone has
// started it must never fall silent, keep the level that mpg123's decoding
// of the phrase gives through the game's mix, and keep its pitch, which the
// output may move by at most half a per cent to hold the device's queue.
// Then the frontend in this process on the test game, whose square wave has
// a harmonic every 200 Hz up to the top of its band: the same pitch, and the
// band from 5.5 to 6.5 kHz at the level it has in the game's own samples.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/startup.h"
#include "tests/app/game_set.h"
#include "tests/board/synthetic_roms.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

constexpr int32_t DEVICE_RATE = 48000;
// Long enough for a device that drains faster or slower than the frames run
// to empty or flood a queue that is not steered.
constexpr int32_t FRAMES = 1200;
// The output's largest rate correction, as a fraction, and what a pitch
// measured over a second may be off besides (a frame in 48000 at either
// end of the crossings counted).
constexpr double PITCH_LIMIT = 0.005, PITCH_MEASURE = 0.0001;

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

// The share of the machine's processor time that stayed idle while `run`
// ran. A machine with no processor time to spare stalls the game's frames
// for longer than any queue covers: there the timing cannot be judged.
template <typename Run>
double idle_share_during(Run run) {
  const cpu_times before = read_cpu_times();
  run();
  const cpu_times after = read_cpu_times();
  return after.total > before.total ? double(after.idle - before.idle) / double(after.total - before.total) : 1.0;
}

// What the device played, both channels, and where the sound lies in it.
struct device_sound {
  std::vector<int16_t> left, right;
  size_t first = 0, last = 0;  // the first and last frame that is not silent
};

device_sound read_device(const std::string &raw) {
  const std::vector<uint8_t> bytes = test_support::read_file(raw);
  device_sound d;
  const size_t frames = bytes.size() / 4;
  d.left.resize(frames);
  d.right.resize(frames);
  for (size_t i = 0; i < frames; i++) {
    d.left[i] = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
    d.right[i] = int16_t(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
  }
  while (d.first < frames && d.left[d.first] == 0 && d.right[d.first] == 0) d.first++;
  d.last = frames ? frames - 1 : 0;
  while (d.last > d.first && d.left[d.last] == 0 && d.right[d.last] == 0) d.last--;
  return d;
}

// Whether both channels hold a run of silence longer than 1 ms in the span.
bool falls_silent(const device_sound &d, size_t at, size_t count) {
  for (size_t i = at, run = 0; i < at + count; i++) {
    run = d.left[i] == 0 && d.right[i] == 0 ? run + 1 : 0;
    if (run > size_t(DEVICE_RATE) / 1000) return true;
  }
  return false;
}

// The pitch of the left channel over the span, from its rising zero
// crossings: whole periods between the first and the last.
double pitch_hz(const std::vector<int16_t> &s, size_t at, size_t count) {
  size_t crossings = 0, first_cross = 0, last_cross = 0;
  for (size_t i = at + 1; i < at + count; i++)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (!crossings) first_cross = i;
      last_cross = i;
      crossings++;
    }
  return crossings > 1 ? double(crossings - 1) * DEVICE_RATE / double(last_cross - first_cross) : 0.0;
}

// The pitch in every whole second after the first, and the stretch (the
// output's length against the frames' sound, from the pitch) of every whole
// run of 400 frames from the start; spans where the device fell silent are
// left out (only a run that cannot keep real time has them).
struct pace_figures {
  std::vector<double> second_hz, run_stretch;
  int32_t spans = 0;  // spans looked at, silent ones included
};

pace_figures pace_of(const device_sound &d, double tone_hz, double frame_rate) {
  pace_figures p;
  for (size_t at = d.first + DEVICE_RATE; at + DEVICE_RATE <= d.last; at += DEVICE_RATE, p.spans++)
    if (!falls_silent(d, at, DEVICE_RATE)) p.second_hz.push_back(pitch_hz(d.left, at, DEVICE_RATE));
  const size_t run = size_t(std::lround(400 * DEVICE_RATE / frame_rate));
  for (size_t at = d.first; at + run <= d.last; at += run, p.spans++)
    if (!falls_silent(d, at, run)) p.run_stretch.push_back(tone_hz / pitch_hz(d.left, at, run) - 1);
  return p;
}

std::string describe(const pace_figures &p) {
  std::string s = "pitch per second (Hz):";
  char buf[32];
  for (double hz : p.second_hz) {
    std::snprintf(buf, sizeof buf, " %.2f", hz);
    s += buf;
  }
  s += "; stretch per 400-frame run:";
  for (double x : p.run_stretch) {
    std::snprintf(buf, sizeof buf, " %+.3f%%", 100 * x);
    s += buf;
  }
  return s;
}

// Every second's pitch within half a per cent of the tone, every run's mean
// stretch within half a per cent, and most of the spans measured.
void expect_pace(const pace_figures &p, double tone_hz, int32_t least_runs) {
  EXPECT_GE(int32_t(p.run_stretch.size()), least_runs) << describe(p);
  EXPECT_GT(int32_t(p.second_hz.size() + p.run_stretch.size()), p.spans * 3 / 4) << describe(p);
  int32_t off = 0;
  for (double hz : p.second_hz) off += std::abs(hz - tone_hz) > tone_hz * (PITCH_LIMIT + PITCH_MEASURE);
  for (double x : p.run_stretch) off += std::abs(x) > PITCH_LIMIT + PITCH_MEASURE;
  EXPECT_EQ(off, 0) << describe(p);
}

// The counts of the log's exit line.
struct exit_counts {
  int32_t frames = 0, underruns = -1, drops = -1;
  // The device played every frame the game made, neither running dry nor
  // losing a chunk: only then does a span's pitch (and where the harmonics
  // lie) show what the rate control did, not where a gap or a cut fell.
  bool continuous() const { return underruns == 0 && drops == 0; }
};

exit_counts exit_counts_of(const std::string &log) {
  exit_counts c;
  const size_t exit_at = log.find("exit: ");
  EXPECT_NE(exit_at, std::string::npos) << log;
  if (exit_at != std::string::npos) {
    EXPECT_EQ(std::sscanf(log.c_str() + exit_at, "exit: %d frames, %d audio underruns, %d drops", &c.frames,
                          &c.underruns, &c.drops),
              3)
        << log;
  }
  return c;
}

struct sound_window {
  size_t at, count;
};

// The windows the level and pitch are judged over, from `at` to the end of
// the sound: tenths of a second of the stretches of sound between the
// device's gaps (silences longer than 1 ms), and a stretch's rest where it
// holds a fiftieth (ten periods of the tone). A run that keeps real time has
// no gaps; in one that cannot, the device plays the queue it was given and
// waits, so only the stretches between its gaps say what the output made.
std::vector<sound_window> sound_windows(const device_sound &d, size_t at) {
  constexpr size_t GAP = DEVICE_RATE / 1000, TENTH = DEVICE_RATE / 10, LEAST = DEVICE_RATE / 50;
  std::vector<sound_window> w;
  const auto quiet = [&](size_t i) { return d.left[i] == 0 && d.right[i] == 0; };
  while (at <= d.last) {
    size_t end = at, run = 0;
    for (; end <= d.last && run <= GAP; end++) run = quiet(end) ? run + 1 : 0;
    const size_t stop = run > GAP ? end - run : end;
    for (size_t from = at; from + LEAST <= stop; from += TENTH) w.push_back({from, std::min(TENTH, stop - from)});
    for (at = end; at <= d.last && quiet(at);) at++;
  }
  return w;
}

struct window_measure {
  double rms_left, rms_right, hz;
};

// The level of each channel over the window, and the pitch from the rising
// zero crossings of the left one.
window_measure measure(const device_sound &d, const sound_window &w) {
  window_measure m{0, 0, 0};
  for (size_t i = w.at; i < w.at + w.count; i++) {
    m.rms_left += double(d.left[i]) * d.left[i];
    m.rms_right += double(d.right[i]) * d.right[i];
  }
  m.rms_left = std::sqrt(m.rms_left / double(w.count));
  m.rms_right = std::sqrt(m.rms_right / double(w.count));
  m.hz = pitch_hz(d.left, w.at, w.count);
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
  int status = 0;
  const double idle = idle_share_during([&] { status = std::system(cmd.c_str()); });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  const bool judge_timing = REAL_TIME && idle >= 0.2;
  const std::string log = text_of(dir + "/Larkspindle/Corvessa/frontend.log");
  ASSERT_NE(log.find("audio: 48000 Hz, 2 ch, buffer 1024 samples, target latency 64 ms"), std::string::npos) << log;
  // A pass may run a few frames at once, so the run can end a frame or two late.
  const exit_counts counts = exit_counts_of(log);
  EXPECT_GE(counts.frames, FRAMES);
  if (judge_timing) {
    EXPECT_EQ(counts.underruns, 0) << log;
  }
  const bool judge_pitch = judge_timing || counts.continuous();

  const device_sound d = read_device(raw);
  ASSERT_GT(d.left.size(), size_t(DEVICE_RATE) * 10);
  ASSERT_LT(d.first, d.last);
  // The game starts the phrase in its second frame and the device plays to
  // the end of the run.
  EXPECT_GT(d.last - d.first, size_t(DEVICE_RATE) * (FRAMES / 60 - 4));

  // Never silent for more than 1 ms once the tone has started: the device
  // never waited on an empty queue.
  int32_t silent = 0;
  std::string first_silent;
  for (size_t i = d.first, run = 0; i <= d.last; i++) {
    run = d.left[i] == 0 && d.right[i] == 0 ? run + 1 : 0;
    if (run == size_t(DEVICE_RATE) / 1000 + 1 && !silent++)
      first_silent = std::to_string(double(i - d.first) / DEVICE_RATE) + " s";
  }
  if (judge_timing) {
    EXPECT_EQ(silent, 0) << "the first at " << first_silent;
  }

  // Every window once the tone has settled (half a second in): the level in
  // both channels, and the pitch within the correction's half per cent (and
  // the measure's own five samples over the window), or within 2.5% where a
  // cut or a gap may have moved a crossing.
  const double want = expected_rms(), tone = synthetic_roms::PHRASE_TONE_HZ;
  const size_t settled = d.first + DEVICE_RATE / 2;
  ASSERT_GT(d.last, settled + size_t(DEVICE_RATE) * 10);
  const size_t span = d.last - settled;
  size_t played = 0;
  int32_t off = 0;
  std::string first_off;
  for (const sound_window &w : sound_windows(d, settled)) {
    const window_measure m = measure(d, w);
    played += w.count;
    if (std::abs(m.hz - tone) > tone * (judge_pitch ? PITCH_LIMIT + 5.0 / double(w.count) : 0.025) ||
        std::abs(m.rms_left - want) > want * 0.05 || std::abs(m.rms_right - want) > want * 0.05) {
      if (!off++)
        first_off = std::to_string(double(w.at - d.first) / DEVICE_RATE) + " s: " + std::to_string(m.hz) +
                    " Hz, level " + std::to_string(m.rms_left) + " / " + std::to_string(m.rms_right) + " against " +
                    std::to_string(want);
    }
  }
  // Most of the run is measured, unless the game could not keep real time:
  // then the device waits on it for a share of the run that says nothing
  // about the output, and two seconds of sound to judge will do.
  EXPECT_GT(played, judge_timing ? span * 3 / 4 : size_t(DEVICE_RATE) * 2);
  EXPECT_EQ(off, 0) << first_off;

  // Every second after the first and every 400-frame run: the tone's pitch.
  const pace_figures pace = pace_of(d, tone, 60.024);
  std::printf("the looping tone: %s; %d underruns, %d drops\n", describe(pace).c_str(), counts.underruns, counts.drops);
  if (judge_pitch) expect_pace(pace, tone, 2);
  test_support::remove_tree(dir);
  if (REAL_TIME && !judge_timing)
    GTEST_SKIP() << "the machine was " << int(100 * (1 - idle)) << "% busy while the game ran; its gaps (" << silent
                 << "), underruns (" << counts.underruns << ") and drops (" << counts.drops << ") are not judged"
                 << (judge_pitch ? "" : ", nor its pitch");
}

// One second of the left channel from `at` through a Hann window.
std::vector<double> hann_second(const device_sound &d, size_t at) {
  std::vector<double> w(DEVICE_RATE);
  for (size_t i = 0; i < w.size(); i++)
    w[i] = (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(w.size()))) * d.left[at + i];
  return w;
}

// The power of a windowed second within `width` Hz of `hz`, in 1 Hz steps.
double power_near(const std::vector<double> &w, double hz, double width) {
  double power = 0;
  for (double f = hz - width; f <= hz + width; f += 1.0) {
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI * f / DEVICE_RATE);
    std::complex<double> phasor = 1, sum = 0;
    for (double v : w) {
      sum += v * phasor;
      phasor *= turn;
    }
    power += std::norm(sum);
  }
  return power;
}

// Harmonic k's power in one period of the test game's square wave, by a
// plain DFT of the samples it hands out (the frontend's volume only scales it).
double square_harmonic_power(int32_t k) {
  constexpr int32_t PERIOD = 160;  // 100 Hz at 16 kHz
  std::complex<double> sum = 0;
  for (int32_t n = 0; n < PERIOD; n++)
    sum += double(n < PERIOD / 2 ? TEST_TONE_AMPLITUDE : -TEST_TONE_AMPLITUDE) *
           std::polar(1.0, -2 * M_PI * k * n / PERIOD);
  return std::norm(sum);
}

// The odd harmonics of the square wave from 500 to 1500 Hz (the reference)
// and from 5.5 to 6.5 kHz (the band).
constexpr int32_t REFERENCE_FIRST = 5, REFERENCE_LAST = 15, BAND_FIRST = 55, BAND_LAST = 65;

struct band_levels {
  double band_db;                   // the band's level against the reference's, relative to the game's samples
  std::vector<double> harmonic_db;  // the same for each harmonic in the band
};

// Over one second from `at`: the levels of the band, taking the harmonics
// where the second's pitch puts them.
band_levels band_of(const device_sound &d, size_t at, double fundamental) {
  band_levels b;
  const std::vector<double> w = hann_second(d, at);
  double ref_out = 0, ref_in = 0, band_out = 0, band_in = 0;
  for (int32_t k = REFERENCE_FIRST; k <= REFERENCE_LAST; k += 2) {
    ref_out += power_near(w, k * fundamental, 20);
    ref_in += square_harmonic_power(k);
  }
  for (int32_t k = BAND_FIRST; k <= BAND_LAST; k += 2) {
    const double out = power_near(w, k * fundamental, 20), in = square_harmonic_power(k);
    band_out += out;
    band_in += in;
    b.harmonic_db.push_back(10 * std::log10((out / ref_out) / (in / ref_in)));
  }
  b.band_db = 10 * std::log10((band_out / ref_out) / (band_in / ref_in));
  return b;
}

TEST(FrontendSound, SquareWaveKeepsItsPitchAndItsBandTo6500Hz) {
  const std::string dir = test_support::make_temp_dir("corvessa_band"), raw = dir + "/device.raw";
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  for (const char *name : {"SDL_DISKAUDIODELAY", "APPIMAGE", "SteamDeck", "STEAM_DECK", "FE_PROFILE"}) unsetenv(name);
  const std::string rom = dir + "/alpha.rom";
  ASSERT_TRUE(test_write_rom(rom.c_str()));
  test_config = test_adapter_config{};
  test_reset_counters();
  game_adapter records[2];
  test_adapter_records(records);
  const frontend_app app = test_app(records, 2);
  constexpr int32_t RUN_FRAMES = 900;
  std::string args[] = {"sound_test", "--rom", rom, "--no-menu", "--frames", std::to_string(RUN_FRAMES)};
  char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), args[5].data(), nullptr};
  int code = -1;
  const double idle = idle_share_during([&] { code = frontend_run(&app, 6, argv); });
  ASSERT_EQ(code, 0);
  const bool judge_timing = REAL_TIME && idle >= 0.2;
  const exit_counts counts = exit_counts_of(text_of(dir + "/Larkspindle/Corvessa - Test_Build/frontend.log"));
  EXPECT_GE(counts.frames, RUN_FRAMES);
  if (judge_timing) {
    EXPECT_EQ(counts.underruns, 0);
  }
  const bool judge_sound = judge_timing || counts.continuous();

  const device_sound d = read_device(raw);
  ASSERT_GT(d.last, d.first + size_t(DEVICE_RATE) * 10);
  const pace_figures pace = pace_of(d, 100.0, records[0].frame_rate);

  // Every second after the first: the band within a quarter of a decibel,
  // and each of its harmonics within half a decibel, of the game's own.
  std::string levels;
  int32_t off = 0, seconds = 0;
  for (size_t at = d.first + DEVICE_RATE; at + DEVICE_RATE <= d.last; at += DEVICE_RATE) {
    if (falls_silent(d, at, DEVICE_RATE)) continue;
    const band_levels b = band_of(d, at, pitch_hz(d.left, at, DEVICE_RATE));
    seconds++;
    char buf[48];
    std::snprintf(buf, sizeof buf, " %+.3f dB", b.band_db);
    levels += buf;
    bool harmonic_off = false;
    for (double h : b.harmonic_db) harmonic_off = harmonic_off || std::abs(h) > 0.5;
    off += std::abs(b.band_db) > 0.25 || harmonic_off;
  }
  std::printf("the square wave: %s; 5.5-6.5 kHz band per second:%s; %d underruns, %d drops\n", describe(pace).c_str(),
              levels.c_str(), counts.underruns, counts.drops);
  EXPECT_GE(seconds, 8);
  if (judge_sound) {
    expect_pace(pace, 100.0, 2);
    EXPECT_EQ(off, 0) << levels;
  }
  for (const char *name : {"SDL_DISKAUDIOFILE", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER"}) unsetenv(name);
  test_support::remove_tree(dir);
  if (REAL_TIME && !judge_timing)
    GTEST_SKIP() << "the machine was " << int(100 * (1 - idle)) << "% busy while the game ran; its underruns ("
                 << counts.underruns << ") and drops (" << counts.drops << ") are not judged"
                 << (judge_sound ? "" : ", nor its pitch and band");
}

}  // namespace
