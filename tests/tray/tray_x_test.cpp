// The program (test build with a fixture page) under Xvfb + openbox with trayer as the tray host:
// the tray icon, its menu, close-to-hide, second launches and the page's hotkey and start at login.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
using vostel::test::eventually;
using vostel::test::kPageLimit;
using vostel::test::run_text;
using vostel::test::xcb_atom;
using vostel::test::xcb_open;
using vostel::test::xcb_take;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  eventually(
      [&] {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return status;
}

std::vector<json> reports(const std::string& kind) {
  std::vector<json> out;
  std::ifstream in(home() / "report.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("kind", "") == kind) out.push_back(j);
  }
  return out;
}

void touch(const std::string& flag) { std::ofstream(home() / flag) << "1"; }

// One run of the test program; killed if the test leaves it running.
struct Program {
  pid_t pid = -1;
  std::optional<int> status;

  explicit Program(const std::string& scenario, std::vector<std::string> extra = {}) {
    ::setenv("VOSTEL_TEST_SCENARIO", scenario.c_str(), 1);
    std::vector<std::string> args{VOSTEL_TRAY_TEST_APP};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawn(args);
    EXPECT_GT(pid, 0);
  }
  ~Program() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool running() {
    if (status) return false;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) return true;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  std::optional<int> exit_status(std::chrono::milliseconds limit = 10s) {
    if (!status) status = wait_exit(pid, limit);
    return status;
  }
};

struct Geometry {
  std::string id;
  int width = 0, height = 0;
};

std::vector<Geometry> windows_of(const std::string& search) {
  std::vector<Geometry> out;
  std::istringstream ids(run_text("xdotool search " + search + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    Geometry g{id};
    std::istringstream geo(run_text("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
    for (std::string line; std::getline(geo, line);) {
      if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
      if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
    }
    out.push_back(g);
  }
  return out;
}

bool viewable(const std::string& id);

// Window main carries the product name.
std::optional<std::string> main_window() {
  for (auto& g : windows_of("--name '^Vostel Connector$'"))
    if (g.width >= 200) return g.id;
  return std::nullopt;
}

// The tray icon is the program's window that the tray host shows: as narrow as its image (one pixel
// without one) and as tall as the tray.
std::optional<std::string> tray_icon() {
  for (auto& g : windows_of("--classname '^vostel_tray_test_app$'"))
    if (g.width < 100 && g.height >= 16 && viewable(g.id)) return g.id;
  return std::nullopt;
}

bool viewable(const std::string& id) {
  return run_text("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// What the tray shows of the icon: the window's size and how many of its pixels differ from its
// top-left one, which lies outside the image (the tray's own background).
struct ShownIcon {
  int width = 0, height = 0;
  std::size_t drawn = 0;
};

ShownIcon shown_icon(const std::string& id) {
  ShownIcon out;
  auto c = xcb_open();
  if (xcb_connection_has_error(c.get())) return out;
  const auto window = static_cast<xcb_window_t>(std::stoul(id));
  auto geo = xcb_take(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
  if (!geo) return out;
  out.width = geo->width;
  out.height = geo->height;
  auto image = xcb_take(xcb_get_image_reply(
      c.get(), xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geo->width, geo->height, ~0u), nullptr));
  const std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);
  // Xvfb keeps 24-bit windows at 32 bits a pixel.
  if (!image || pixels == 0 || std::size_t(xcb_get_image_data_length(image.get())) != pixels * 4) return out;
  const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
  for (std::size_t i = 0; i < pixels; ++i) out.drawn += (data[i] & 0xFFFFFFu) != (data[0] & 0xFFFFFFu);
  return out;
}

// The program's image drawn at the tray's size: an image that failed to load leaves a one-pixel or
// blank icon behind.
bool shows_image(const ShownIcon& icon) {
  return icon.width >= 16 && icon.height >= 16 && icon.drawn * 4 >= std::size_t(icon.width) * std::size_t(icon.height);
}

// Whether a popup menu window is on screen: GTK maps its menus as override-redirect children of the
// root window, typed as popup menus.
bool menu_shown() {
  auto c = xcb_open();
  if (xcb_connection_has_error(c.get())) return false;
  const xcb_atom_t type = xcb_atom(c.get(), "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t popup_menu = xcb_atom(c.get(), "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  auto tree = xcb_take(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    auto attrs = xcb_take(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), children[i]), nullptr));
    if (!attrs || !attrs->override_redirect || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto prop = xcb_take(
        xcb_get_property_reply(c.get(), xcb_get_property(c.get(), 0, children[i], type, XCB_ATOM_ATOM, 0, 8), nullptr));
    if (!prop || prop->format != 32) continue;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(prop.get()));
    for (int t = 0; t < xcb_get_property_value_length(prop.get()) / 4; ++t)
      if (types[t] == popup_menu) return true;
  }
  return false;
}

bool main_shown() {
  auto w = main_window();
  return w && viewable(*w);
}

class TrayX : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"report.jsonl", "ticks", "close-now", "disable-now"}) fs::remove(home() / f);
    trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                     "--height", "32", "--SetDockType", "true"});
    ASSERT_TRUE(eventually([] { return !run_text("xdotool search --class trayer 2>/dev/null").empty(); }))
        << "trayer did not start";
  }
  void TearDown() override {
    if (trayer_ > 0) {
      ::kill(trayer_, SIGTERM);
      ::waitpid(trayer_, nullptr, 0);
    }
  }

  // Waits for the page's start and for the tray icon in the tray host.
  void wait_ready(Program& p, std::size_t loaded = 1) {
    ASSERT_TRUE(eventually([&] { return reports("loaded").size() >= loaded || !p.running(); }, kPageLimit));
    ASSERT_TRUE(p.running()) << "the program ended with " << p.status.value_or(-1);
    ASSERT_TRUE(eventually([] { return tray_icon().has_value(); })) << "no tray icon in the tray host";
    ShownIcon shown;
    EXPECT_TRUE(eventually([&] {
      auto icon = tray_icon();
      return icon && shows_image(shown = shown_icon(*icon));
    })) << "the tray icon shows no image: " << shown.width << "x" << shown.height << " pixels, " << shown.drawn
        << " of them drawn";
  }

  void click_tray(int button) {
    auto icon = tray_icon();
    ASSERT_TRUE(icon);
    run_text("xdotool mousemove --window " + *icon + " 0 10 click " + std::to_string(button));
  }

  // Right click opens the menu; then the item at `position` (1 = Open, 2 = Quit) by keyboard.
  void choose_from_menu(int position) {
    click_tray(3);
    ASSERT_TRUE(eventually(menu_shown)) << "a right click on the tray icon opened no menu";
    std::string keys;
    for (int i = 0; i < position; ++i) keys += " Down";
    run_text("xdotool key" + keys + " Return");
  }

  pid_t trayer_ = -1;
};

// The page's tick count; the file is rewritten on every tick, so a read that catches it empty is retried.
int ticks() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::ifstream in(home() / "ticks");
    int n = 0;
    if (in >> n) return n;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST_F(TrayX, LeftReleaseShowsTheHiddenWindowRightClickOnlyOpensTheMenu) {
  Program p("", {"--quiet"});
  wait_ready(p);
  ASSERT_TRUE(main_window()) << "window main does not exist";
  EXPECT_FALSE(main_shown()) << "--quiet showed the window";

  click_tray(3);
  ASSERT_TRUE(eventually(menu_shown)) << "a right click on the tray icon opened no menu";
  std::this_thread::sleep_for(600ms);  // nothing to wait for: the window must not come up meanwhile
  EXPECT_FALSE(main_shown()) << "a right click showed the window";
  run_text("xdotool key Escape");

  click_tray(1);
  EXPECT_TRUE(eventually(main_shown)) << "a left click did not show the window";
}

TEST_F(TrayX, QuitEndsTheProgramWithStatusZeroWhileCloseHides) {
  Program p("close-hides");
  wait_ready(p);
  choose_from_menu(2);
  EXPECT_EQ(p.exit_status(), 0);
}

TEST_F(TrayX, CloseWhileCloseHidesHidesAndTheTrayBringsTheWindowBack) {
  Program p("close-hides");
  wait_ready(p);
  ASSERT_TRUE(eventually(main_shown));

  // The window manager's close (Alt+F4 in openbox).
  run_text("xdotool windowactivate --sync " + *main_window() + " key alt+F4");
  ASSERT_TRUE(eventually([] { return !main_shown(); })) << "the close request did not hide the window";
  int before = ticks();
  EXPECT_TRUE(eventually([&] { return ticks() > before + 2; }, 5s)) << "the hidden page stopped running";
  EXPECT_TRUE(p.running());

  click_tray(1);
  ASSERT_TRUE(eventually(main_shown)) << "the tray did not bring the window back";

  // The page's own close button, then the tray menu's Open.
  touch("close-now");
  ASSERT_TRUE(eventually([] { return !main_shown(); })) << "the page's close did not hide the window";
  EXPECT_TRUE(p.running());
  choose_from_menu(1);
  EXPECT_TRUE(eventually(main_shown)) << "Open did not show the window";
}

TEST_F(TrayX, CloseWithoutCloseHidesEndsTheProgramWithStatusZero) {
  Program p("");
  wait_ready(p);
  touch("close-now");
  EXPECT_EQ(p.exit_status(), 0);
}

TEST_F(TrayX, SecondLaunchShowsTheFirstWindowAndExitsZero) {
  // Only this test's launches count: the X run's HOME is shared by every test of this program.
  fs::remove(home() / ".config" / "vostel-connector" / "connector.log");
  Program first("", {"--quiet"});
  wait_ready(first);
  ASSERT_FALSE(main_shown());

  Program second("", {"--quiet"});
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_TRUE(eventually(main_shown)) << "the running window did not come forward";
  EXPECT_TRUE(first.running());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(reports("loaded").size(), 1u) << "the second launch opened a page of its own";

  std::ifstream log(home() / ".config" / "vostel-connector" / "connector.log");
  int started = 0;
  for (std::string line; std::getline(log, line);) started += line.ends_with("] app started");
  EXPECT_EQ(started, 2);
}

TEST_F(TrayX, LaunchAfterAKilledInstanceStartsNormally) {
  {
    Program killed("");
    wait_ready(killed);
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.exit_status(), 128 + SIGKILL);
  }
  auto sock = fs::path(std::getenv("XDG_RUNTIME_DIR")) / VOSTEL_BUNDLE_ID / "instance.sock";
  EXPECT_TRUE(fs::exists(sock)) << "expected the killed instance's endpoint to be left behind";
  run_text("xdotool search --name '^Vostel Connector$' >/dev/null");  // let the old windows go

  Program next("");
  wait_ready(next, 2);
  EXPECT_TRUE(eventually(main_shown));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(next.running());

  // And it is the running instance now: a further launch is handed to it.
  Program third("", {"--quiet"});
  EXPECT_EQ(third.exit_status(), 0);
  touch("close-now");
  EXPECT_EQ(next.exit_status(), 0);
  EXPECT_FALSE(fs::exists(sock)) << "the endpoint was not released at exit";
}

TEST_F(TrayX, HotkeyReachesThePageAsPressedThenReleased) {
  Program p("hotkey");
  wait_ready(p);
  auto reg = reports("hotkey_registered");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0]["r"], json({{"ok", nullptr}}));
  EXPECT_EQ(reg[0]["registered"], true);

  run_text("xdotool key ctrl+shift+l");
  ASSERT_TRUE(eventually([] { return reports("hotkey").size() >= 2; }));
  std::this_thread::sleep_for(300ms);
  auto got = reports("hotkey");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["state"], "Pressed");
  EXPECT_EQ(got[1]["state"], "Released");
  EXPECT_EQ(got[0]["shortcut"], "CommandOrControl+Shift+L");
}

TEST_F(TrayX, ChordHeldByAnotherProgramIsRefused) {
  auto said = home() / "holder.out";
  pid_t holder = spawn({"sh", "-c", std::string("exec ") + VOSTEL_GRAB_CHORD + " >'" + said.string() + "'"});
  ASSERT_GT(holder, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{holder};
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(said);
    std::string word;
    return (in >> word) && word == "ready";
  })) << "the other program could not grab the chord";

  Program p("hotkey");
  wait_ready(p);
  auto reg = reports("hotkey_registered");
  ASSERT_EQ(reg.size(), 1u);
  ASSERT_TRUE(reg[0]["r"].contains("err")) << reg[0].dump();
  EXPECT_NE(reg[0]["r"]["err"].get<std::string>().find("another program"), std::string::npos);
  EXPECT_EQ(reg[0]["registered"], false);
}

TEST_F(TrayX, StartAtLoginEntryLaunchesThisProgramQuietly) {
  Program p("autostart");
  wait_ready(p);
  auto on = reports("autostart");
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0]["enabled"], json({{"ok", nullptr}}));
  EXPECT_EQ(on[0]["on"], json({{"ok", true}}));
  auto entry = home() / ".config" / "autostart" / "vostel-connector.desktop";
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(std::string("\nExec=\"") + VOSTEL_TRAY_TEST_APP + "\" \"--quiet\"\n"), std::string::npos)
      << text;

  touch("disable-now");
  ASSERT_TRUE(eventually([] { return !reports("autostart_off").empty(); }));
  EXPECT_EQ(reports("autostart_off")[0]["on"], json({{"ok", false}}));
  EXPECT_FALSE(fs::exists(entry));
}

// Without a tray host the icon has nowhere to go: the program runs on, its window shown as usual.
TEST(NoTrayHost, ProgramRunsWithItsWindowAndNoIcon) {
  for (const char* f : {"report.jsonl", "close-now"}) fs::remove(home() / f);
  Program p("");
  ASSERT_TRUE(eventually([&] { return !reports("loaded").empty() || !p.running(); }, kPageLimit));
  ASSERT_TRUE(p.running());
  EXPECT_TRUE(eventually(main_shown));
  EXPECT_FALSE(tray_icon()) << "a tray icon is on screen without a tray host";
  touch("close-now");
  EXPECT_EQ(p.exit_status(), 0);
}

}  // namespace
