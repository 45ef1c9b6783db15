/*
 * Gives one Pressed and one Released per keystroke: push tracks which keys are down and holds back
 * each release until the next event shows whether it was a repeat, flush emits a held release, and
 * pop drains the queue in order.
 */
#include "shell/plugins/global_shortcut.hpp"

namespace vostel::shell {

void RepeatFilter::push(Raw e) {
  if (held_) {
    Raw release = *held_;
    held_.reset();
    if (e.press && e.keycode == release.keycode && e.time == release.time) return;  // an auto-repeat pair
    set_down(release.keycode, false);
    out_.emplace_back(release.keycode, ShortcutState::Released);
  }
  if (e.press) {
    if (is_down(e.keycode)) return;  // a repeat the server sent without a release
    set_down(e.keycode, true);
    out_.emplace_back(e.keycode, ShortcutState::Pressed);
  } else if (is_down(e.keycode)) {
    held_ = e;
  }
}

void RepeatFilter::flush() {
  if (!held_) return;
  set_down(held_->keycode, false);
  out_.emplace_back(held_->keycode, ShortcutState::Released);
  held_.reset();
}

std::optional<std::pair<std::uint8_t, ShortcutState>> RepeatFilter::pop() {
  if (out_.empty()) return std::nullopt;
  auto e = out_.front();
  out_.pop_front();
  return e;
}

}  // namespace vostel::shell
