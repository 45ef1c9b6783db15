/*
 * Checks the accelerator parser and the repeat filter of the global-shortcut code, with no X
 * server involved. The first test passes page-style accelerator texts through parse_accelerator
 * and compares the modifier mask and keysym it returns. It then checks that shortcut_id is equal
 * for alias spellings and differs when the modifiers differ. The second test lists texts the
 * parser must refuse, and the third drives a RepeatFilter with raw key events and flushes to check
 * that each physical keystroke yields one Pressed and one Released.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "shell/plugins/global_shortcut.hpp"

namespace vostel::shell {
namespace {

TEST(Accelerator, PageFormsParse) {
  struct Case {
    const char* text;
    unsigned mods;
    std::uint32_t keysym;
  };
  // Each row pins one spelling rule: CmdOrCtrl and CommandOrControl both map to kControl, names
  // match without regard to case, KeyQ and Digit3 name the same keysyms as Q and 3, a "+" right
  // after a separator is the plus key itself, spaces around separators are allowed, and a bare key
  // has a zero mask.
  const Case cases[] = {
      {"CommandOrControl+Shift+L", kControl | kShift, XK_l},
      {"CmdOrCtrl+Shift+L", kControl | kShift, XK_l},
      {"commandorcontrol+shift+l", kControl | kShift, XK_l},
      {"CommandOrControl+K", kControl, XK_k},
      {"Shift+Alt+F5", kShift | kAlt, XK_F5},
      {"Ctrl+Alt+F24", kControl | kAlt, XK_F24},
      {"Super+Space", kSuper, XK_space},
      {"CommandOrControl+Shift+ArrowUp", kControl | kShift, XK_Up},
      {"Alt+PageDown", kAlt, XK_Next},
      {"CommandOrControl+7", kControl, XK_7},
      {"CommandOrControl+Shift+!", kControl | kShift, XK_exclam},
      {"Ctrl+KeyQ", kControl, XK_q},
      {"Ctrl+Digit3", kControl, XK_3},
      {"Ctrl++", kControl, XK_plus},
      {"Ctrl + Shift + L", kControl | kShift, XK_l},
      {"F9", 0, XK_F9},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
  }
  // Aliases must reduce to one id, so a shortcut registered under one spelling is found under the
  // other.
  EXPECT_EQ(shortcut_id(*parse_accelerator("CmdOrCtrl+Shift+L")),
            shortcut_id(*parse_accelerator("CommandOrControl+Shift+L")));
  EXPECT_NE(shortcut_id(*parse_accelerator("Ctrl+Shift+L")), shortcut_id(*parse_accelerator("Ctrl+L")));
}

TEST(Accelerator, InvalidTextsAreRefused) {
  // Refused forms include an empty key, a modifier standing as the key, a key before a modifier,
  // two keys, an unknown modifier or key name, function numbers outside 1 to 24 or with a leading
  // zero, a non-ASCII key, and a stray character after the plus key.
  for (const char* text : {"", "Ctrl+", "+L", "Ctrl+Shift", "Ctrl+L+K", "L+Ctrl", "Ctrl+Foo", "Ctrl+F0", "Ctrl+F25",
                           "Ctrl+F05", "Hyper+L", "Ctrl+é", "Ctrl++x", "Ctrl+ +L"}) {
    EXPECT_FALSE(parse_accelerator(text)) << "accepted \"" << text << "\"";
  }
}

TEST(RepeatFilter, OnePressAndOneReleasePerKeystroke) {
  using S = ShortcutState;
  struct Step {
    RepeatFilter::Raw raw;  // or a flush when keycode is 0
  };
  struct Case {
    const char* name;
    std::vector<RepeatFilter::Raw> events;  // keycode 0: the repeat window ran out
    std::vector<std::pair<std::uint8_t, S>> out;
  };
  // In the repeat-pairs case a release and a press share one value in the third field, and the
  // filter must swallow them as auto-repeat; in the quick-taps case the press comes one unit after
  // the release and must still count as a new keystroke.
  const Case cases[] = {
      {"tap", {{true, 46, 100}, {false, 46, 180}, {false, 0, 0}}, {{46, S::Pressed}, {46, S::Released}}},
      {"held with release/press repeat pairs",
       {{true, 46, 100}, {false, 46, 600}, {true, 46, 600}, {false, 46, 633}, {true, 46, 633}, {false, 46, 650},
        {false, 0, 0}},
       {{46, S::Pressed}, {46, S::Released}}},
      {"held with bare repeat presses", {{true, 46, 100}, {true, 46, 600}, {true, 46, 633}, {false, 46, 700}, {false, 0, 0}},
       {{46, S::Pressed}, {46, S::Released}}},
      {"two quick taps are two keystrokes",
       {{true, 46, 100}, {false, 46, 150}, {true, 46, 151}, {false, 46, 200}, {false, 0, 0}},
       {{46, S::Pressed}, {46, S::Released}, {46, S::Pressed}, {46, S::Released}}},
      {"release of another key does not cancel a held one",
       {{true, 46, 100}, {false, 47, 150}, {false, 46, 200}, {true, 47, 200}, {false, 0, 0}},
       {{46, S::Pressed}, {46, S::Released}, {47, S::Pressed}}},
  };
  for (const auto& c : cases) {
    RepeatFilter f;
    std::vector<std::pair<std::uint8_t, S>> got;
    // Output is drained after every push or flush, so the collected order is the order in which
    // the filter gives events out, and a release it holds back can still surface on the closing
    // flush.
    for (auto e : c.events) {
      if (e.keycode == 0)
        f.flush();
      else
        f.push(e);
      while (auto o = f.pop()) got.push_back(*o);
    }
    EXPECT_EQ(got, c.out) << c.name;
  }
}

}  // namespace
}  // namespace vostel::shell
