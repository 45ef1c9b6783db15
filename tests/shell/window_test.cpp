// The real program (test build with fixture pages) in a real window under Xvfb + openbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vostel::base::json;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The test program, started in a scenario; killed if a test leaves it running.
struct Program {
  pid_t pid = -1;
  std::optional<int> status;

  Program(const std::string& scenario, std::vector<std::string> extra_args) {
    for (const char* f : {"report.jsonl", "ticks", "close-now", "resize-now", "first-call"}) fs::remove(home() / f);
    ::setenv("VOSTEL_TEST_SCENARIO", scenario.c_str(), 1);
    std::vector<std::string> args{VOSTEL_TEST_APP};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~Program() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The report line of that kind, waiting for it to come.
  std::optional<json> report(const std::string& kind, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(home() / "report.jsonl");
      for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("kind", "") == kind) return j;
      }
      if (exited()) break;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  bool exited() {
    if (status) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status.has_value();
  }

  // Asks the page to close its window (as its close button does) and waits for the process to end.
  std::optional<int> close_and_wait(std::chrono::seconds limit = 30s) {
    std::ofstream(home() / "close-now") << "1";
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return status;
  }

  std::string window_id() {
    std::istringstream ids(run_text("xdotool search --name '^Vostel Connector$' 2>/dev/null"));
    std::string id;
    ids >> id;
    return id;
  }

  std::uint64_t ticks() {
    std::ifstream in(home() / "ticks");
    std::uint64_t n = 0;
    in >> n;
    return n;
  }
};

std::string field(const std::string& text, const std::string& name) {
  std::smatch m;
  std::regex re(name + R"(:\s*(.*))");
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

std::string err_of(const json& report) { return report.at("r").value("err", "<no error>"); }

TEST(ShellWindow, OpensCentredBorderlessAndCarriesCallsBothWays) {
  Program app("window", {});
  auto loaded = app.report("loaded");
  ASSERT_TRUE(loaded) << "the page never called back";
  // Build settings substituted into the HTML; the style sheet served from the same table.
  EXPECT_EQ(loaded->at("api"), VOSTEL_TEST_API_BASE);
  EXPECT_EQ(loaded->at("sheet"), "served");
  EXPECT_EQ(loaded->at("version"), VOSTEL_TEST_VERSION);
  EXPECT_EQ(loaded->at("window"), "main");

  EXPECT_EQ(app.report("sync")->at("r"), (json{{"ok", json{{"a", json{1, "two"}}}}}));
  EXPECT_EQ(app.report("async")->at("r"), (json{{"ok", 100000}}));

  // Failures reject with the error text itself.
  struct Case {
    const char* kind;
    std::string error;
  } cases[] = {
      {"async_bad_args", "invalid args `size` for command `echo_async`: invalid type: string \"big\", expected u64"},
      {"not_granted", "window.start_dragging not allowed on window \"main\""},
      {"not_supported", "menu.new is not supported by this build"},
      {"unknown_command", "command no_such_command not found"},
  };
  for (const auto& c : cases) {
    auto r = app.report(c.kind);
    ASSERT_TRUE(r) << c.kind;
    EXPECT_EQ(r->at("r").value("type", ""), "string") << c.kind;
    if (std::string(c.kind) == "async_bad_args")
      EXPECT_TRUE(err_of(*r).starts_with("invalid args `size` for command `echo_async`")) << err_of(*r);
    else
      EXPECT_EQ(err_of(*r), c.error) << c.kind;
  }
  EXPECT_TRUE(err_of(*app.report("bad_window_args")).starts_with("invalid args `x` for command `plugin:window|set_position`"));

  // A frame of the page has no interface and its direct call is refused.
  auto frame = app.report("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at("data").at("hasInterface"), false);
  auto answer = json::parse(frame->at("data").value("answer", "{}"), nullptr, false);
  EXPECT_EQ(answer.value("err", ""), "call refused: not from the connector's page interface");
  EXPECT_FALSE(app.report("from_frame", 1s));

  EXPECT_EQ(app.report("visible")->at("r"), (json{{"ok", true}}));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  std::string info = run_text("xwininfo -id " + id);
  EXPECT_EQ(field(info, "Width"), "300");
  EXPECT_EQ(field(info, "Height"), "300");
  EXPECT_EQ(field(info, "Absolute upper-left X"), "490");  // (1280 - 300) / 2
  EXPECT_EQ(field(info, "Absolute upper-left Y"), "362");  // (1024 - 300) / 2
  EXPECT_EQ(field(info, "Depth"), "32");                   // RGBA visual: the window can be see-through
  EXPECT_EQ(field(info, "Map State"), "IsViewable");
  std::string props = run_text("xprop -id " + id + " _MOTIF_WM_HINTS _NET_FRAME_EXTENTS");
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;
  auto outer = app.report("outer");
  EXPECT_EQ(outer->at("pos"), (json{{"type", "Physical"}, {"x", 490}, {"y", 362}}));
  EXPECT_EQ(outer->at("size"), (json{{"type", "Physical"}, {"width", 300}, {"height", 300}}));

  std::ofstream(home() / "resize-now") << "1";
  auto resized = app.report("resized");
  ASSERT_TRUE(resized) << "the resized event never reached the page";
  EXPECT_EQ(resized->at("payload"), (json{{"type", "Physical"}, {"width", 420}, {"height", 360}}));

  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ShellWindow, QuietStartKeepsTheWindowHiddenWhileThePageRunsAtFullRate) {
  Program app("quiet", {"--quiet"});
  ASSERT_TRUE(app.report("loaded"));
  EXPECT_EQ(app.report("visible")->at("r"), (json{{"ok", false}}));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(field(run_text("xwininfo -id " + id), "Map State"), "IsUnMapped");

  // A 100 ms timer: about 30 calls in 3 s. A throttled hidden page manages a few.
  auto before = app.ticks();
  std::this_thread::sleep_for(3s);
  auto calls = app.ticks() - before;
  EXPECT_GE(calls, 20u) << "the hidden page's timer was slowed down";

  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
