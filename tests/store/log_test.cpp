/*
 * Tests log_line, which appends timestamped lines to connector.log in the app directory. The cases
 * cover the exact line format under a manual clock, silent loss when the log path cannot be
 * written, and whole lines when eight threads write at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "fakes/support.hpp"
#include "store/store.hpp"

namespace s = vostel::store;
using vostel::base::ManualClock;

TEST(Log, LineFormatTable) {
  vostel::test::TempHome home;
  ManualClock clock;
  // 1,700,000,000,999 ms gives the prefix 1700000000, so the stamp is whole seconds with the
  // fraction cut off, not rounded up.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999)));
  s::log_line("app started", clock);
  s::log_line("", clock);
  // Newlines, carriage returns and backslashes are escaped, so no message can start a new line or
  // forge a bracketed prefix. A backslash already in the text is doubled, which keeps a literal
  // backslash-n apart from an escaped newline.
  s::log_line("two\nlines", clock);
  s::log_line("peer said \r\n[1] forged", clock);
  s::log_line(R"(path C:\new\r, \\ and \)", clock);
  // A time five seconds before the epoch is written as 0 rather than as a negative stamp.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  s::log_line("before 1970", clock);
  EXPECT_EQ(vostel::test::read_text(home.app_dir() / "connector.log"),
            "[1700000000] app started\n[1700000000] \n[1700000000] two\\nlines\n"
            "[1700000000] peer said \\r\\n[1] forged\n"
            R"([1700000000] path C:\\new\\r, \\\\ and \\)" "\n"
            "[0] before 1970\n");
}

TEST(Log, UnwritableLogIsSilentlyLost) {
  // A directory in the log's place: the line goes nowhere, neither to another file nor to standard error.
  vostel::test::TempHome home;
  std::filesystem::create_directories(home.app_dir() / "connector.log");
  testing::internal::CaptureStderr();
  s::log_line("lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> names;
  // Walking the whole app directory shows that no fallback file was created beside the blocked
  // path.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.app_dir())) names.push_back(e.path().string());
  EXPECT_EQ(names, std::vector<std::string>{(home.app_dir() / "connector.log").string()});
}

TEST(Log, ConcurrentLinesNeverMix) {
  vostel::test::TempHome home;
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Long lines make a torn write likely if lines were written in pieces.
      std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) s::log_line("t" + std::to_string(t) + " " + std::to_string(i) + " " + pad);
    });
  for (auto& th : threads) th.join();

  std::istringstream in(vostel::test::read_text(home.app_dir() / "connector.log"));
  // Besides each line being whole, each thread's counter must appear in order, so one thread's
  // lines have to reach the file in call order.
  std::map<int, int> next;  // per thread, lines arrive in order
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    auto close = line.find("] t");
    ASSERT_NE(close, std::string::npos) << line;
    std::istringstream fields(line.substr(close + 3));
    int t = -1, i = -1;
    std::string pad;
    fields >> t >> i >> pad;
    ASSERT_EQ(pad, std::string(200, static_cast<char>('a' + t))) << line;
    EXPECT_EQ(i, next[t]++);
  }
  EXPECT_EQ(count, kThreads * kLines);
}
