// System-wide shortcuts: the page's accelerator texts, grabbed on the X server's root window.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vostel::shell {

// ---- accelerators ("CommandOrControl+Shift+L") ------------------------------------------------

enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Accelerator {
  unsigned modifiers = 0;
  std::uint32_t keysym = 0;  // the X keysym of the one key (letters in lower case)
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers and one key joined by "+", names case-insensitive. "CommandOrControl" (also
// "CmdOrCtrl") is Control here; "Super", "Meta", "Command" and "Cmd" are the logo key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// ---- one press per physical keystroke ---------------------------------------------------------

enum class ShortcutState { Pressed, Released };

// Turns a grabbed key's raw events into one Pressed and one Released per keystroke. The server's
// auto-repeat sends a release and a press with the same time stamp for every repeat: such a pair,
// and any press while the key is already down, is swallowed.
class RepeatFilter {
 public:
  struct Raw {
    bool press;
    std::uint8_t keycode;
    std::uint32_t time;
  };
  // Takes events as they arrive. A release is held back until the next event or `flush` shows
  // whether it was a repeat.
  void push(Raw e);
  std::optional<std::pair<std::uint8_t, ShortcutState>> pop();
  void flush();  // no repeat press followed in time: the held-back release is real
  bool holding_release() const { return held_.has_value(); }

 private:
  std::optional<Raw> held_;
  std::deque<std::pair<std::uint8_t, ShortcutState>> out_;
  unsigned down_[8] = {};  // bitset of keycodes currently down
  bool is_down(std::uint8_t k) const { return down_[k / 32] & (1u << (k % 32)); }
  void set_down(std::uint8_t k, bool v) { v ? down_[k / 32] |= (1u << (k % 32)) : down_[k / 32] &= ~(1u << (k % 32)); }
};

// ---- the service ------------------------------------------------------------------------------

struct ShortcutEvent {
  std::string shortcut;  // the text it was registered with
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::Pressed;
};
// Called on the shortcut service's own thread.
using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

class GlobalShortcuts {
 public:
  struct Impl;
  // Connects to the X display (`display`, or $DISPLAY when empty).
  static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open(const std::string& display = {});
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Refused when the text is no valid shortcut, it is already registered, or another program holds it.
  std::expected<void, std::string> register_shortcut(std::string_view accelerator, ShortcutHandler handler);
  std::expected<void, std::string> unregister(std::string_view accelerator);
  void unregister_all();
  std::expected<bool, std::string> is_registered(std::string_view accelerator);

 private:
  std::unique_ptr<Impl> impl_;
};

// A stable id for a shortcut, the same for every spelling of it.
std::uint32_t shortcut_id(const Accelerator& a);

}  // namespace vostel::shell
