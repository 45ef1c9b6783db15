/*
 * Tests the tray and window handlers against a RecordingShell that logs each posted window request
 * and exit request as text, so each test compares that log with the expected sequence. exit_now
 * throws ExitNow instead of ending the process, which lets a test catch a forced exit and read its
 * status. CloseHidesScope sets the global CloseHides flag for one test and clears it at scope end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/tray.hpp"

namespace vostel::app {
namespace {

// Thrown by RecordingShell::exit_now in place of ending the test process; the status is what the
// handler asked to exit with.
struct ExitNow {
  int status;
};

// Records every request in order, as "<label>:<request>" or "exit:<status>".
struct RecordingShell final : WindowRequests {
  // Feeds has_window; false lets a test check that handlers post nothing when the window is gone.
  bool window_exists = true;
  // Returned by request_exit; false tells the handler the event loop cannot take the exit, and the
  // quit test expects exit_now to follow.
  bool loop_reachable = true;
  std::vector<std::string> log;

  bool has_window(std::string_view label) override { return window_exists && label == "main"; }
  void post(std::string_view label, WindowRequest r) override {
    // Indexed by the enumerator's value, so this order must follow WindowRequest's declaration
    // order from zero.
    static const char* names[] = {"unminimize", "show", "hide", "focus"};
    log.push_back(std::string(label) + ":" + names[static_cast<int>(r)]);
  }
  bool request_exit(int status) override {
    log.push_back("exit:" + std::to_string(status));
    return loop_reachable;
  }
  [[noreturn]] void exit_now(int status) override { throw ExitNow{status}; }
};

// What showing the main window posts, in this order.
const std::vector<std::string> kShown = {"main:unminimize", "main:show", "main:focus"};

struct CloseHidesScope {
  explicit CloseHidesScope(bool v) { CloseHides().store(v); }
  // Resets to false rather than to the earlier value, so every test leaves the flag off.
  ~CloseHidesScope() { CloseHides().store(false); }
};

TEST(TrayIcon, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RecordingShell shell;
    on_tray_icon(cases[i].event, shell);
    EXPECT_EQ(shell.log, cases[i].shows ? kShown : std::vector<std::string>{}) << "case " << i;
  }
}

TEST(TrayMenu, OpenShowsQuitExitsZeroOthersDoNothing) {
  struct Case {
    std::string id;
    std::vector<std::string> log;
  };
  // Ids match exactly: a change of case, a trailing space or an empty id does nothing.
  const Case cases[] = {
      {"open", kShown}, {"quit", {"exit:0"}}, {"Open", {}}, {"QUIT", {}}, {"open ", {}}, {"", {}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    on_tray_menu({c.id}, shell);
    EXPECT_EQ(shell.log, c.log) << "id '" << c.id << "'";
  }
}

TEST(TrayMenu, QuitEndsTheProcessWhenTheLoopCannotBeReached) {
  // Set so the test shows quit still ends the process while close requests only hide.
  CloseHidesScope hides(true);  // the flag concerns close requests only
  RecordingShell shell;
  shell.loop_reachable = false;
  try {
    on_tray_menu({"quit"}, shell);
    // Reached only if on_tray_menu returned instead of calling exit_now.
    FAIL() << "quit returned although the loop was unreachable";
  } catch (const ExitNow& e) {
    EXPECT_EQ(e.status, 0);
  }
}

TEST(ShowMainWindow, NothingWhenTheWindowIsGone) {
  RecordingShell shell;
  shell.window_exists = false;
  show_main_window(shell);
  on_tray_menu({"open"}, shell);
  on_second_instance(shell, {"/usr/bin/vostel"}, "/");
  EXPECT_TRUE(shell.log.empty());
}

TEST(CloseRequest, HidesOnlyWhileCloseHidesIsSet) {
  for (bool hides : {false, true}) {
    CloseHidesScope scope(hides);
    RecordingShell shell;
    WindowEvent close{WindowEvent::Kind::CloseRequested, "main"};
    on_close_requested(close, shell);
    EXPECT_EQ(close.close_prevented, hides);
    // With the flag set, the close is prevented and the window hidden; otherwise nothing is posted
    // and the close goes ahead.
    EXPECT_EQ(shell.log, hides ? std::vector<std::string>{"main:hide"} : std::vector<std::string>{});

    WindowEvent other{WindowEvent::Kind::Other, "main"};
    on_close_requested(other, shell);
    EXPECT_FALSE(other.close_prevented);
    // The one entry allowed is the hide left by the close request above.
    EXPECT_EQ(shell.log.size(), hides ? 1u : 0u) << "a non-close event made a request";
  }
}

TEST(SecondInstance, ShowsTheWindowWhateverTheArguments) {
  RecordingShell shell;
  on_second_instance(shell, {"/opt/vostel/vostel-connector", "--quiet"}, "/home/someone");
  EXPECT_EQ(shell.log, kShown);
}

}  // namespace
}  // namespace vostel::app
