#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "frontend/log.h"
#include "tests/support/test_support.h"

namespace {

std::string text_of(const std::string &path) {
  auto bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Log, LinesGoToStderrAndFileFlushed) {
  std::string dir = test_support::make_temp_dir("log");
  std::string path = dir + "/frontend.log";
  log_printf("before the log is open");
  log_open(path.c_str());
  testing::internal::CaptureStderr();
  log_printf("frames %d, %s", 600, "sound ok");
  std::string err = testing::internal::GetCapturedStderr();
  // Readable at once, while the file is still open: every line is flushed.
  std::string file = text_of(path);
  EXPECT_EQ(err, file);
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] frames 600, sound ok\n)")))
      << file;

  std::string long_message(3000, 'm');
  log_printf("%s", long_message.c_str());
  file = text_of(path);
  size_t second = file.find('\n') + 1;
  std::string line = file.substr(second);
  ASSERT_EQ(line.size(), 11 + 2047 + 1) << "time prefix, 2047 bytes of message, line feed";
  EXPECT_EQ(line.substr(11, 2047), std::string(2047, 'm'));
  EXPECT_EQ(line.back(), '\n');

  log_close();
  log_printf("after close");
  EXPECT_EQ(text_of(path).find("after close"), std::string::npos);

  log_open(path.c_str());
  log_printf("second run");
  log_open(path.c_str());  // reopening closes the first handle and truncates
  log_printf("third run");
  log_close();
  file = text_of(path);
  EXPECT_EQ(file.find("second run"), std::string::npos);
  EXPECT_NE(file.find("third run"), std::string::npos);
  EXPECT_EQ(file.find("before the log"), std::string::npos);

  log_open((dir + "/no/folder/frontend.log").c_str());
  log_printf("still goes to stderr");  // must not crash without a file
  log_close();
  test_support::remove_tree(dir);
}
