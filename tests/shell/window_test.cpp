// The real program (test build with fixture pages) in a real window under Xvfb + openbox.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <chrono>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base.hpp"
#include "x/process_text.hpp"
#include "x/xcb_replies.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vostel::base::json;
namespace fs = std::filesystem;

using vostel::test::home;
using vostel::test::run_text;
using vostel::test::eventually;
using vostel::test::kPageLimit;
using vostel::test::xcb_atom;
using vostel::test::xcb_open;
using vostel::test::xcb_take;

// The page's web-font host, hanging: it accepts connections and never answers. Every window test runs
// with it, so a page whose script waited for the font style sheet would never call back.
void start_hanging_font_host() {
  static bool started = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);  // tests run side by side
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(VOSTEL_TEST_HANG_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1:" << VOSTEL_TEST_HANG_PORT;
      return false;
    }
    std::thread([fd] {
      std::vector<int> held;
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) held.push_back(c);
      }
    }).detach();
    return true;
  }();
  (void)started;
}

// Another site on loopback: answers every request with a page of its own and counts them.
struct OtherSite {
  int fd = -1;
  int port = 0;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
  explicit OtherSite(std::string body = "<!doctype html><p>elsewhere</p>") {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    std::thread([fd = fd, requests = requests, body = std::move(body)] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        if (::read(c, buf, sizeof buf) > 0) ++*requests;
        const std::string answer = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            body.size(), body);
        (void)!::write(c, answer.data(), answer.size());
        ::close(c);
      }
    }).detach();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/elsewhere", port); }
};

// The test program, started in a scenario; killed if a test leaves it running.
struct Program {
  pid_t pid = -1;
  std::optional<int> status;

  // `fresh`: a run of its own (the reports of earlier runs removed); a second launch shares them.
  Program(const std::string& scenario, std::vector<std::string> extra_args, bool fresh = true) {
    start_hanging_font_host();
    for (const char* f : {"report.jsonl", "ticks", "close-now", "resize-now", "sheet-now", "first-call", "restarted-once",
                          "ops.json"})
      if (fresh) fs::remove(home() / f);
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
  std::optional<json> report(const std::string& kind, std::chrono::seconds limit = kPageLimit) {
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

  // Runs calls in the page, one after the other as the page's code would, and gives their answers
  // ({"ok": value} or {"err": text}).
  std::vector<json> page_calls(std::vector<json> calls) {
    json batch{{"seq", ++seq}, {"calls", std::move(calls)}};
    auto tmp = home() / "ops.json.tmp";
    std::ofstream(tmp) << batch.dump();
    fs::rename(tmp, home() / "ops.json");
    auto deadline = std::chrono::steady_clock::now() + kPageLimit;
    while (std::chrono::steady_clock::now() < deadline && !exited()) {
      std::ifstream in(home() / "report.jsonl");
      for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("kind", "") == "ops" && j.value("seq", 0) == seq)
          return j.at("answers").get<std::vector<json>>();
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the page did not run " << batch.dump();
    return std::vector<json>(batch["calls"].size(), json{{"err", "not run"}});
  }
  json page_call(const std::string& cmd, json args = json::object()) {
    return page_calls({json{{"cmd", cmd}, {"args", std::move(args)}}}).at(0);
  }
  json window_op(const std::string& op, json value = nullptr) {
    json args{{"label", "main"}};
    if (!value.is_null()) args["value"] = std::move(value);
    return page_call("plugin:window|" + op, std::move(args));
  }
  int seq = 0;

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
  EXPECT_EQ(field(info, "Depth"), "24");                   // no compositing manager: an opaque window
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

  // A 100 ms timer: about 50 calls in 5 s. A throttled hidden page manages about one a second; the
  // margin is for a busy machine.
  auto before = app.ticks();
  std::this_thread::sleep_for(5s);
  auto calls = app.ticks() - before;
  EXPECT_GE(calls, 20u) << "the hidden page's timer was slowed down";

  EXPECT_EQ(app.close_and_wait(), 0);
}

// A press in a drag region moves the window with the pointer; a press elsewhere leaves it in place.
TEST(ShellWindow, TitleBarDragMovesTheWindowOnlyFromDragRegions) {
  Program app("drag", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  auto position = [&] {
    std::string info = run_text("xwininfo -id " + id);
    return std::pair{std::stoi(field(info, "Absolute upper-left X")), std::stoi(field(info, "Absolute upper-left Y"))};
  };
  struct Case {
    const char* where;
    int x, y;  // inside the window
    bool moves;
    bool after_new_sheet = false;  // the page's style sheets changed right before the press
  } cases[] = {
      {"empty stretch of the bar", 10, 10, true},
      {"button in the bar", 210, 10, false},
      {"region from the style sheet", 10, 110, true},
      {"no-drag part of that region", 110, 110, false},
      {"page outside any region", 10, 170, false},
      {"region from the style sheet, the first press after another sheet came", 10, 110, true, true},
  };
  for (const auto& c : cases) {
    if (c.after_new_sheet) {
      std::ofstream(home() / "sheet-now") << "1";
      ASSERT_TRUE(app.report("sheet_added")) << "the page did not add its sheet";
    }
    auto [wx, wy] = position();
    if (c.moves) {
      // The move starts when the page has handled the press, which a busy machine may do late, and the
      // window follows the pointer from wherever it is by then. So the pointer, held down, steps between
      // the press point and the pixel right of it until the window follows (the move has begun from one
      // of the two), then goes 20, 10 past the press point and lets go.
      const int px = wx + c.x, py = wy + c.y;
      run_text(fmt::format("xdotool mousemove {} {} mousedown 1", px, py));
      int step = 0;
      const bool followed = eventually([&] {
        run_text(fmt::format("xdotool mousemove {} {}", px + ++step % 2, py));
        return position() != std::pair(wx, wy);
      }, kPageLimit);
      run_text(fmt::format("xdotool mousemove {} {} mouseup 1", px + 20, py + 10));
      // The window manager takes the last motion in its own time.
      std::pair<int, int> moved;
      const bool arrived = followed && eventually([&] {
        auto [nx, ny] = position();
        moved = {nx - wx, ny - wy};
        return (moved.first == 19 || moved.first == 20) && moved.second == 10;
      });
      EXPECT_TRUE(arrived) << c.where << ": moved by " << moved.first << ", " << moved.second
                           << (followed ? "" : " (never followed)") << " steps " << step;
      continue;
    }
    run_text(fmt::format("xdotool mousemove {} {} sleep 0.2 mousedown 1 sleep 0.6 mousemove_relative 20 10 sleep 0.1 "
                         "mousemove_relative 20 10 sleep 0.1 mousemove_relative 20 10 sleep 0.3 mouseup 1 sleep 0.4",
                         wx + c.x, wy + c.y));
    auto [nx, ny] = position();
    {
      EXPECT_EQ(std::pair(nx, ny), std::pair(wx, wy)) << c.where;
    }
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The page's settings live in its local storage, which must survive a restart.
TEST(ShellWindow, PageStorageSurvivesARestartUnderTheApplicationDirectory) {
  // Start from no storage at all: the X run's HOME is shared by every test of this program.
  fs::remove_all(home() / ".config" / "vostel-connector" / "webview");
  {
    Program first("storage", {});
    auto loaded = first.report("loaded");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at("stored"), nullptr);
    EXPECT_EQ(first.close_and_wait(), 0);
  }
  Program second("storage", {});
  auto loaded = second.report("loaded");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->at("stored"), "kept");
  EXPECT_TRUE(fs::is_directory(home() / ".config" / "vostel-connector" / "webview"));
  EXPECT_EQ(second.close_and_wait(), 0);
}

// The update flow's restart: the same process starts the program again, with the same arguments.
TEST(ShellWindow, RestartStartsTheProgramAgain) {
  Program app("restart", {"--quiet"});
  ASSERT_TRUE(app.report("before_restart"));
  ASSERT_TRUE(app.report("after_restart")) << "the program did not come back";
  EXPECT_FALSE(app.exited());
  std::ifstream cmdline(fmt::format("/proc/{}/cmdline", app.pid));
  std::string args((std::istreambuf_iterator<char>(cmdline)), {});
  EXPECT_NE(args.find(std::string("--quiet", 8)), std::string::npos);
  EXPECT_EQ(field(run_text("xwininfo -id " + app.window_id()), "Map State"), "IsUnMapped");  // still quiet
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ShellWindow, TopFrameStaysOnOurPage) {
  OtherSite other;
  ::setenv("VOSTEL_TEST_TARGET", other.url().c_str(), 1);
  Program app("navigate", {});
  ASSERT_TRUE(app.report("loaded"));
  auto still = app.report("still_here");
  ASSERT_TRUE(still) << "the page was navigated away";
  EXPECT_EQ(still->at("href"), "vostel://app/index.html");
  EXPECT_GE(other.requests->load(), 1) << "the navigation was never tried, so its refusal is not shown";
  EXPECT_EQ(app.close_and_wait(), 0);
}


// ---- window operations, read back from the X server ----

std::string net_wm_state(const std::string& id) { return run_text("xprop -id " + id + " _NET_WM_STATE"); }
bool has_state(const std::string& id, const std::string& atom) {
  auto text = net_wm_state(id);
  return std::regex_search(text, std::regex("\\b" + atom + "\\b"));
}
std::string active_window() {
  std::string id = run_text("xdotool getactivewindow 2>/dev/null");
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id;
}
bool urgent(const std::string& id) {
  return run_text("xprop -id " + id + " WM_HINTS").find("urgency hint") != std::string::npos;
}

const json kOkNull{{"ok", nullptr}};

// Another program's window, made the active one.
struct OtherWindow {
  pid_t pid = -1;
  std::string id;
  OtherWindow() {
    std::vector<std::string> args{"xmessage", "-name", "vostel-other", "-geometry", "+20+20", "another window"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(eventually([&] {
      std::istringstream ids(run_text("xdotool search --classname '^vostel-other$' 2>/dev/null"));
      return static_cast<bool>(ids >> id);
    })) << "xmessage did not open";
  }
  void activate() {
    run_text("xdotool windowactivate --sync " + id + " 2>/dev/null");
    EXPECT_TRUE(eventually([&] { return active_window() == id; })) << "the other window did not become active";
  }
  ~OtherWindow() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(ShellWindowOps, MinimizeAndUnminimizeReachTheWindowManager) {
  Program app("ops", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return field(run_text("xwininfo -id " + id), "Map State") == "IsViewable"; }));

  EXPECT_EQ(app.window_op("minimize"), kOkNull);
  EXPECT_TRUE(eventually([&] { return has_state(id, "_NET_WM_STATE_HIDDEN"); })) << net_wm_state(id);
  EXPECT_TRUE(eventually([&] { return app.window_op("is_minimized") == json{{"ok", true}}; }));

  EXPECT_EQ(app.window_op("unminimize"), kOkNull);
  EXPECT_TRUE(eventually([&] { return !has_state(id, "_NET_WM_STATE_HIDDEN"); })) << net_wm_state(id);
  EXPECT_TRUE(eventually([&] { return app.window_op("is_minimized") == json{{"ok", false}}; }));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The page toggles and asks right after: the answer is the state the window manager gave the window.
TEST(ShellWindowOps, IsMaximizedRightAfterAToggleTellsTheNewState) {
  Program app("ops", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  const std::vector<json> toggle_and_ask = {
      {{"cmd", "plugin:window|toggle_maximize"}, {"args", {{"label", "main"}}}},
      {{"cmd", "plugin:window|is_maximized"}, {"args", {{"label", "main"}}}},
  };
  for (bool want : {true, false, true}) {
    auto answers = app.page_calls(toggle_and_ask);
    EXPECT_EQ(answers[0], kOkNull);
    EXPECT_EQ(answers[1], (json{{"ok", want}})) << "asked right after toggling to " << want;
    EXPECT_EQ(has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"), want) << net_wm_state(id);
    EXPECT_EQ(has_state(id, "_NET_WM_STATE_MAXIMIZED_HORZ"), want) << net_wm_state(id);
    EXPECT_EQ(field(run_text("xwininfo -id " + id), "Width"), want ? "1280" : "300");
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ShellWindowOps, AlwaysOnTopSkipTaskbarAndPosition) {
  Program app("ops", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  struct Case {
    const char* op;
    const char* atom;
  } cases[] = {{"set_always_on_top", "_NET_WM_STATE_ABOVE"}, {"set_skip_taskbar", "_NET_WM_STATE_SKIP_TASKBAR"}};
  for (const auto& c : cases) {
    EXPECT_EQ(app.window_op(c.op, true), kOkNull);
    EXPECT_TRUE(eventually([&] { return has_state(id, c.atom); })) << c.op << ": " << net_wm_state(id);
    EXPECT_EQ(app.window_op(c.op, false), kOkNull);
    EXPECT_TRUE(eventually([&] { return !has_state(id, c.atom); })) << c.op << ": " << net_wm_state(id);
  }

  EXPECT_EQ(app.window_op("set_position", json{{"x", 100}, {"y", 150}}), kOkNull);
  EXPECT_TRUE(eventually([&] {
    auto info = run_text("xwininfo -id " + id);
    return field(info, "Absolute upper-left X") == "100" && field(info, "Absolute upper-left Y") == "150";
  })) << run_text("xwininfo -id " + id);
  EXPECT_EQ(app.window_op("outer_position"), (json{{"ok", {{"x", 100}, {"y", 150}}}}));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Attention is asked while another window is active; it ends when asked to, or when the user comes to
// the window.
TEST(ShellWindowOps, UrgencyHintIsSetAndClearedByANullRequestOrByTheFocus) {
  Program app("ops", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return field(run_text("xwininfo -id " + id), "Map State") == "IsViewable"; }));
  OtherWindow other;
  other.activate();

  EXPECT_EQ(app.window_op("request_user_attention", "critical"), kOkNull);
  EXPECT_TRUE(eventually([&] { return urgent(id); })) << run_text("xprop -id " + id + " WM_HINTS");
  EXPECT_EQ(app.window_op("request_user_attention"), kOkNull);
  EXPECT_TRUE(eventually([&] { return !urgent(id); })) << "a null request did not clear it";

  EXPECT_EQ(app.window_op("request_user_attention", "informational"), kOkNull);
  EXPECT_TRUE(eventually([&] { return urgent(id); }));
  run_text("xdotool windowactivate --sync " + id + " 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return !urgent(id); })) << "the focus did not clear it";

  // The active window needs no attention.
  ASSERT_TRUE(eventually([&] { return active_window() == id; }));
  EXPECT_EQ(app.window_op("request_user_attention", "critical"), kOkNull);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(urgent(id));
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ShellWindowOps, SetFocusAndASecondLaunchBringTheWindowForwardOverAnotherWindow) {
  Program app("ops", {});
  ASSERT_TRUE(app.report("loaded"));
  std::string id = app.window_id();
  ASSERT_FALSE(id.empty());
  OtherWindow other;

  other.activate();
  EXPECT_EQ(app.window_op("set_focus"), kOkNull);
  EXPECT_TRUE(eventually([&] { return active_window() == id; })) << "set_focus did not make it active";

  other.activate();
  EXPECT_EQ(app.window_op("hide"), kOkNull);
  Program second("ops", {"--quiet"}, false);
  EXPECT_TRUE(eventually([&] { return second.exited(); }, 20s));
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(eventually([&] { return active_window() == id; })) << "the second launch did not bring it forward";
  EXPECT_EQ(field(run_text("xwininfo -id " + id), "Map State"), "IsViewable");
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Whether screen 0's compositing manager selection has an owner: what GTK asks before it gives a
// window an alpha channel.
bool compositing_manager_runs() {
  auto c = xcb_open();
  if (xcb_connection_has_error(c.get())) return false;
  const xcb_atom_t selection = xcb_atom(c.get(), "_NET_WM_CM_S0");
  if (selection == XCB_NONE) return false;
  auto owner = xcb_take(xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
  return owner && owner->owner != XCB_NONE;
}

// The see-through window needs a compositing manager to blend it; without one it is opaque.
TEST(ShellWindowOps, RgbaVisualOnlyWhereACompositingManagerRuns) {
  {
    Program plain("ops", {});
    ASSERT_TRUE(plain.report("loaded"));
    EXPECT_EQ(field(run_text("xwininfo -id " + plain.window_id()), "Depth"), "24");
    EXPECT_EQ(plain.close_and_wait(), 0);
  }
  pid_t compositor = -1;
  std::vector<std::string> args{"xcompmgr"};
  std::vector<char*> argv{args[0].data(), nullptr};
  ASSERT_EQ(::posix_spawnp(&compositor, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_TRUE(eventually([&] { return compositing_manager_runs() || ::waitpid(compositor, nullptr, WNOHANG) == compositor; }))
      << "xcompmgr did not take the compositing manager's selection";
  ASSERT_TRUE(compositing_manager_runs()) << "xcompmgr ended";
  {
    Program composited("ops", {});
    ASSERT_TRUE(composited.report("loaded"));
    EXPECT_EQ(field(run_text("xwininfo -id " + composited.window_id()), "Depth"), "32");
    EXPECT_EQ(composited.close_and_wait(), 0);
  }
  ::kill(compositor, SIGTERM);
  ::waitpid(compositor, nullptr, 0);
}


// ---- when the web content fails ----

std::string log_text() {
  std::ifstream in(home() / ".config" / "vostel-connector" / "connector.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t report_count(const std::string& kind) {
  std::ifstream in(home() / "report.jsonl");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("kind", "") == kind) ++n;
  }
  return n;
}

// A port nothing listens on (taken from the system, then given back).
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// An address that cannot be shown gets no error page of the engine's: our page stays, still running.
TEST(ShellWebContent, FailedTopLevelNavigationLeavesOurPageRunning) {
  struct Case {
    std::string target;
    bool logged;  // the engine tried and failed (a restricted port is refused before any try)
  } cases[] = {
      {"http://127.0.0.1:1/", false},
      {fmt::format("http://127.0.0.1:{}/", closed_port()), true},
      {"nosuchscheme://elsewhere/", true},
  };
  // The same from a framed site of another origin sending the top frame away.
  // The engine lets a framed site move the top frame only after a click in it.
  OtherSite framed(fmt::format("<!doctype html><body style='height:100vh'><script>document.onclick = () => "
                               "{{ top.location.href = '{}'; }};</script></body>",
                               cases[1].target));
  std::vector<std::pair<std::string, Case>> runs;
  for (const auto& c : cases) runs.push_back({"navigate", c});
  runs.push_back({"frame_navigate", {framed.url(), true}});
  for (const auto& [scenario, c] : runs) {
    fs::remove(home() / ".config" / "vostel-connector" / "connector.log");
    ::setenv("VOSTEL_TEST_TARGET", c.target.c_str(), 1);
    Program app(scenario, {});
    ASSERT_TRUE(app.report("loaded")) << c.target;
    if (scenario == "frame_navigate") {
      ASSERT_TRUE(app.report("framed"));
      std::string info = run_text("xwininfo -id " + app.window_id());
      run_text(fmt::format("xdotool mousemove {} {} click 1", std::stoi(field(info, "Absolute upper-left X")) + 150,
                           std::stoi(field(info, "Absolute upper-left Y")) + 250));
    }
    auto still = app.report("still_here");
    ASSERT_TRUE(still) << c.target << ": our page did not survive the failed navigation";
    EXPECT_EQ(still->at("href"), "vostel://app/index.html") << c.target;
    EXPECT_EQ(report_count("loaded"), 1u) << c.target;
    if (scenario == "frame_navigate") {
      EXPECT_GE(framed.requests->load(), 1) << "the framed site was never loaded";
    }
    EXPECT_EQ(log_text().find("page navigation failed") != std::string::npos, c.logged) << c.target << "\n" << log_text();
    auto before = app.ticks();
    EXPECT_TRUE(eventually([&] { return app.ticks() > before + 5; })) << c.target << ": the page's calls stopped";
    EXPECT_EQ(app.close_and_wait(), 0);
  }
}

// The web process killed: the window loads our page again, whose start-up runs once more.
TEST(ShellWebContent, KilledWebProcessBringsOurPageBack) {
  Program app("drag", {});
  ASSERT_TRUE(app.report("loaded"));
  std::vector<pid_t> web;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == app.pid && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      web.push_back(std::stoi(line.substr(0, open)));
  }
  ASSERT_FALSE(web.empty()) << "no web process of the program found";
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([] { return report_count("loaded") >= 2; }, kPageLimit)) << "our page did not come back";
  EXPECT_NE(log_text().find("web process"), std::string::npos) << log_text();
  EXPECT_FALSE(app.exited());
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
