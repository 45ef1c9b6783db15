// The shortcut service against a real X server (Xvfb), with keys typed by xdotool.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/plugins/global_shortcut.hpp"
#include "xserver.hpp"

namespace vostel::shell {
namespace {
using namespace std::chrono_literals;

// Collects handler calls under a mutex, because they may come from another thread, so that the
// test thread can wait for a given count.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ShortcutEvent> got;
  ShortcutHandler handler() {
    return [this](const ShortcutEvent& e) {
      std::lock_guard lk(mu);
      got.push_back(e);
      cv.notify_all();
    };
  }
  // Waits up to limit for at least n events and then returns the states of everything received so
  // far. On timeout it returns fewer, and it may also return more than n, so comparing against an
  // exact vector catches extra events too.
  std::vector<ShortcutState> states(std::size_t n, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, limit, [&] { return got.size() >= n; });
    std::vector<ShortcutState> s;
    for (auto& e : got) s.push_back(e.state);
    return s;
  }
};

class GlobalShortcutX : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty display means Xvfb did not come up, and the fixture stops here before open is
    // tried.
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    auto s = GlobalShortcuts::open(x.display);
    ASSERT_TRUE(s) << s.error();
    service = std::move(*s);
  }
  // Runs xdotool against the test display and returns its exit status, so a failed keystroke shows
  // up as a nonzero status rather than as a missing event.
  int type(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, x.display);
  }
  test::XServer x;
  std::unique_ptr<GlobalShortcuts> service;
};

using S = ShortcutState;

TEST_F(GlobalShortcutX, PressReachesTheHandlerAsPressedThenReleased) {
  Events ev;
  ASSERT_TRUE(service->register_shortcut("CommandOrControl+Shift+L", ev.handler()));
  // is_registered parses its text, so an alias of the registered chord counts and a chord with
  // fewer modifiers does not.
  EXPECT_EQ(service->is_registered("CmdOrCtrl+Shift+L"), true);
  EXPECT_EQ(service->is_registered("CommandOrControl+L"), false);

  ASSERT_EQ(type({"key", "ctrl+shift+l"}), 0);
  EXPECT_EQ(ev.states(2), (std::vector<S>{S::Pressed, S::Released}));
  EXPECT_EQ(ev.got[0].shortcut, "CommandOrControl+Shift+L");
  EXPECT_EQ(ev.got[0].id, shortcut_id(*parse_accelerator("CommandOrControl+Shift+L")));

  // Without Shift the chord is not ours; with the caps and num locks on it still is.
  ASSERT_EQ(type({"key", "ctrl+l"}), 0);
  // Turning Num_Lock and Caps_Lock on and off around the chord checks that the grab also holds
  // with the lock modifiers set. The ctrl+l typed just before must produce nothing, which the
  // total of four states confirms.
  ASSERT_EQ(type({"key", "Num_Lock", "Caps_Lock", "ctrl+shift+l", "Caps_Lock", "Num_Lock"}), 0);
  EXPECT_EQ(ev.states(4), (std::vector<S>{S::Pressed, S::Released, S::Pressed, S::Released}));
}

TEST_F(GlobalShortcutX, HeldKeyGivesOnePressDespiteAutoRepeat) {
  Events ev;
  ASSERT_TRUE(service->register_shortcut("Ctrl+Alt+K", ev.handler()));
  ASSERT_EQ(type({"keydown", "ctrl+alt+k"}), 0);
  std::this_thread::sleep_for(1200ms);  // well past the server's repeat delay
  ASSERT_EQ(type({"keyup", "k"}), 0);
  ASSERT_EQ(type({"keyup", "ctrl+alt"}), 0);
  auto got = ev.states(2);
  std::this_thread::sleep_for(200ms);
  // Waiting again after the release checks that no late repeat press arrives after Released.
  EXPECT_EQ(ev.states(2), (std::vector<S>{S::Pressed, S::Released}));
}

TEST_F(GlobalShortcutX, ChordHeldByAnotherClientIsRefused) {
  // Another program grabs Ctrl+Shift+L first.
  xcb_connection_t* other = xcb_connect(x.display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  std::vector<std::uint8_t> codes;
  // Asks for keycodes 8 through 255, the 248 codes an X server uses, and compares the first keysym
  // of each with 'l' to find a keycode to grab.
  auto* map = xcb_get_keyboard_mapping_reply(other, xcb_get_keyboard_mapping(other, 8, 248), nullptr);
  ASSERT_TRUE(map);
  auto* syms = xcb_get_keyboard_mapping_keysyms(map);
  for (int i = 0; i < 248; ++i)
    if (syms[i * map->keysyms_per_keycode] == 'l') codes.push_back(static_cast<std::uint8_t>(8 + i));
  std::free(map);
  ASSERT_FALSE(codes.empty());
  // The grab is checked, so the test fails here if the other client cannot take the chord itself.
  auto* err = xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                                             codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(err, nullptr);

  Events ev;
  auto r = service->register_shortcut("CommandOrControl+Shift+L", ev.handler());
  ASSERT_FALSE(r);
  // A chord held elsewhere must be refused with an error that says so, and it must not be recorded
  // as registered.
  EXPECT_NE(r.error().find("another program"), std::string::npos) << r.error();
  EXPECT_EQ(service->is_registered("CommandOrControl+Shift+L"), false);
  EXPECT_TRUE(service->register_shortcut("CommandOrControl+Shift+K", ev.handler())) << "a free chord still binds";
  // Once the other program lets go the chord can be had.
  xcb_request_check(other, xcb_ungrab_key_checked(other, codes[0], root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  xcb_disconnect(other);
  EXPECT_TRUE(service->register_shortcut("CommandOrControl+Shift+L", ev.handler()));
}

TEST_F(GlobalShortcutX, UnregisterGivesTheChordBackAndInvalidTextsAreRefused) {
  Events ev;
  ASSERT_TRUE(service->register_shortcut("Ctrl+Shift+L", ev.handler()));
  // Registering the same chord again under an alias is refused.
  EXPECT_FALSE(service->register_shortcut("CmdOrCtrl+Shift+L", ev.handler())) << "registered twice";
  ASSERT_TRUE(service->register_shortcut("Alt+F5", ev.handler()));
  // Unregistering also accepts an alias of the registered text.
  ASSERT_TRUE(service->unregister("CommandOrControl+Shift+L"));
  EXPECT_EQ(service->is_registered("Ctrl+Shift+L"), false);
  EXPECT_EQ(service->is_registered("Alt+F5"), true);
  service->unregister_all();
  EXPECT_EQ(service->is_registered("Alt+F5"), false);

  ASSERT_EQ(type({"key", "ctrl+shift+l", "alt+F5"}), 0);
  // A short wait for one event comes back empty only if no handler ran for either chord typed
  // above.
  EXPECT_TRUE(ev.states(1, 300ms).empty()) << "an unregistered chord still reached the handler";

  // A second service (as another program) can now grab what we gave back.
  auto other = GlobalShortcuts::open(x.display);
  ASSERT_TRUE(other);
  // This grab succeeds only if the first service released the chord at the X server, not just in
  // its own table.
  EXPECT_TRUE((*other)->register_shortcut("Ctrl+Shift+L", nullptr));

  EXPECT_FALSE(service->register_shortcut("Ctrl+Shift+Nope", ev.handler()));
  EXPECT_FALSE(service->is_registered("Ctrl+"));
}


// Whatever text a recording makes of a keystroke, a refusal is an answer: the connection to the X
// server goes on serving the next registration and its presses.
TEST_F(GlobalShortcutX, TextsThatAreNoChordAreRefusedAndTheServiceGoesOn) {
  Events ev;
  const char* texts[] = {"", "+", "Ctrl+", "Ctrl+Shift", "CommandOrControl+Dead", "CommandOrControl+Unidentified",
                         "Shift+ ", "Ctrl+\xc3\xa9", "Ctrl+K+L", "K+Ctrl", "Ctrl+F25", "Ctrl+F24",
                         "Ctrl+AudioVolumeMute", "Ctrl+Shift+\x01", "CommandOrControl+Shift+LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"};
  // Each text is either refused with a non-empty error or, if this keyboard can type it,
  // registered and given back, so the loop ends with nothing held.
  for (const char* text : texts) {
    auto r = service->register_shortcut(text, ev.handler());
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << text;
      continue;
    }
    // A chord this keyboard can type is a fair registration; give it back.
    EXPECT_TRUE(service->unregister(text)) << text;
  }
  // A final registration and keystroke show that the connection still serves after every refusal.
  ASSERT_TRUE(service->register_shortcut("CommandOrControl+Shift+L", ev.handler()));
  ASSERT_EQ(type({"key", "ctrl+shift+l"}), 0);
  EXPECT_EQ(ev.states(2), (std::vector<S>{S::Pressed, S::Released}));
}

}  // namespace
}  // namespace vostel::shell
