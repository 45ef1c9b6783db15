/*
 * Grabs global key chords on the X server's root window and calls their handlers from a background
 * thread. open connects, reads the keyboard map and starts run, which polls the X connection
 * together with an eventfd used only to stop it. Key events pass through a RepeatFilter before
 * deliver looks up the matching registration. register_shortcut and unregister share the shortcuts
 * map and keymap with that thread under mu, and each chord is grabbed once per Caps Lock and
 * NumLock combination. The Impl destructor must stop and join the thread before the descriptors
 * and connection are closed.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/plugins/global_shortcut.hpp"

namespace vostel::shell {
namespace {

// How long a key release waits for the press that would make it an auto-repeat.
constexpr int kRepeatWindowMs = 30;

// One registered chord: the accelerator text as given, its id, the handler, and the keycode and X
// modifier mask actually grabbed, which deliver compares against incoming events.
struct Registered {
  std::string text;
  std::uint32_t id = 0;
  ShortcutHandler handler;
  std::uint8_t keycode = 0;
  std::uint16_t x_mods = 0;
};

// Alt maps to Mod1 and Super to Mod4; Control+Alt gives XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1.
std::uint16_t x_modifiers(unsigned m) {
  std::uint16_t x = 0;
  if (m & kShift) x |= XCB_MOD_MASK_SHIFT;
  if (m & kControl) x |= XCB_MOD_MASK_CONTROL;
  if (m & kAlt) x |= XCB_MOD_MASK_1;
  if (m & kSuper) x |= XCB_MOD_MASK_4;
  return x;
}

// Event state also carries lock and mouse-button bits; masking to these four lets a press with
// Caps Lock on still equal the registered mask.
constexpr std::uint16_t kRelevantMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

}  // namespace

struct GlobalShortcuts::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  // Stays at this default when no key gives NumLock; otherwise load_keymap replaces it with the
  // bit found in the modifier map.
  std::uint16_t numlock = XCB_MOD_MASK_2;
  xcb_keycode_t min_keycode = 0;
  // Row width of keymap: the symbols for keycode min_keycode + i start at index i *
  // keysyms_per_code.
  int keysyms_per_code = 0;
  std::vector<xcb_keysym_t> keymap;
  int stop_fd = -1;
  std::thread thread;
  std::mutex mu;  // guards `shortcuts` and the keymap
  // Keyed by the parsed (modifiers, keysym) pair, so accelerator texts that parse to the same
  // chord collide.
  std::map<std::pair<unsigned, std::uint32_t>, Registered> shortcuts;

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      // Wakes the poll in run, which sees the eventfd readable and returns; join then waits for
      // it, because the thread still uses stop_fd and conn, which are closed after this.
      [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof(one));
      thread.join();
    }
    if (stop_fd >= 0) ::close(stop_fd);
    if (conn) xcb_disconnect(conn);
  }

  void load_keymap() {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    min_keycode = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, min_keycode, count), nullptr);
    // A failed request leaves the previous table; on the first call keysyms_per_code stays 0, so
    // every keycode_for lookup returns none.
    if (!reply) return;
    keysyms_per_code = reply->keysyms_per_keycode;
    auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);

    // NumLock's modifier bit, to grab the chord with it on as well as off.
    xcb_keycode_t numlock_code = keycode_for(0xff7f /* Num_Lock */).value_or(0);
    auto* mods = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!mods) return;
    xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
    // Row m of the modifier map lists the keycodes for modifier bit m; finding NumLock's keycode
    // in row 4 sets numlock to 1 << 4, Mod2.
    for (int m = 0; m < 8 && numlock_code; ++m)
      for (int i = 0; i < mods->keycodes_per_modifier; ++i)
        if (codes[m * mods->keycodes_per_modifier + i] == numlock_code) numlock = static_cast<std::uint16_t>(1 << m);
    std::free(mods);
  }

  // The first key whose unshifted or shifted symbol is `keysym`.
  std::optional<xcb_keycode_t> keycode_for(std::uint32_t keysym) const {
    if (keysyms_per_code <= 0) return std::nullopt;
    // All keys are searched at level 0 before any at level 1, so a key giving the symbol unshifted
    // wins; with keysyms_per_code 7 and min_keycode 8, a match at index 210 (i = 30) yields
    // keycode 38.
    for (int level = 0; level < std::min(keysyms_per_code, 2); ++level)
      for (std::size_t i = 0; i * keysyms_per_code < keymap.size(); ++i)
        if (keymap[i * keysyms_per_code + level] == keysym) return static_cast<xcb_keycode_t>(min_keycode + i);
    return std::nullopt;
  }

  // X matches a grab's modifiers exactly, so without these four combinations a chord would stop
  // firing whenever Caps Lock or NumLock is on.
  std::vector<std::uint16_t> lock_variants() const {
    return {0, XCB_MOD_MASK_LOCK, numlock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numlock)};
  }

  void ungrab(std::uint8_t keycode, std::uint16_t mods) {
    for (auto lock : lock_variants())
      xcb_ungrab_key(conn, keycode, root, static_cast<std::uint16_t>(mods | lock));
    xcb_flush(conn);
  }

  // Grabs the chord under every lock combination; all or nothing.
  bool grab(std::uint8_t keycode, std::uint16_t mods) {
    std::vector<xcb_void_cookie_t> cookies;
    for (auto lock : lock_variants())
      cookies.push_back(xcb_grab_key_checked(conn, 1, root, static_cast<std::uint16_t>(mods | lock), keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    // Every cookie is checked before deciding; a refusal, such as another client holding the
    // chord, releases the combinations that did succeed.
    for (auto c : cookies)
      if (auto* err = xcb_request_check(conn, c)) {
        ok = false;
        std::free(err);
      }
    if (!ok) ungrab(keycode, mods);
    return ok;
  }

  // The handler is called after the lock is released, so it may register or unregister chords
  // without deadlocking on the non-recursive mu.
  void deliver(std::uint8_t keycode, ShortcutState state, std::uint16_t event_mods) {
    ShortcutHandler handler;
    ShortcutEvent ev;
    {
      std::lock_guard lk(mu);
      const Registered* hit = nullptr;
      for (auto& [k, r] : shortcuts) {
        if (r.keycode != keycode) continue;
        // A release may come after the modifiers were let go; the press must match them exactly.
        if (state == ShortcutState::Released || (event_mods & kRelevantMods) == r.x_mods) {
          hit = &r;
          // A release with Control held, when Ctrl+A and Ctrl+Shift+A share the keycode, may first
          // hit Ctrl+Shift+A but keeps looking and stops at the exact Ctrl+A.
          if ((event_mods & kRelevantMods) == r.x_mods) break;
        }
      }
      if (!hit) return;
      // Copies are taken so the registration may be erased by another thread once the lock is
      // dropped.
      handler = hit->handler;
      ev = ShortcutEvent{hit->text, hit->id, state};
    }
    if (handler) handler(ev);
  }

  void run() {
    RepeatFilter filter;
    // Modifier state of the last press of each keycode; releases are delivered with it, since
    // their own state may already lack the modifiers.
    std::map<std::uint8_t, std::uint16_t> press_mods;
    int xfd = xcb_get_file_descriptor(conn);
    for (;;) {
      pollfd p[2] = {{xfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      // While the filter holds a release, poll waits at most kRepeatWindowMs; a timeout (rc 0)
      // flushes that release out.
      int timeout = filter.holding_release() ? kRepeatWindowMs : -1;
      int rc = ::poll(p, 2, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || p[1].revents) return;
      if (rc == 0) filter.flush();
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
        // The high bit marks events sent by another client; masking it lets those count as key
        // events too.
        auto type = e->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
          if (type == XCB_KEY_PRESS) press_mods[k->detail] = k->state;
          filter.push({type == XCB_KEY_PRESS, k->detail, k->time});
        } else if (type == XCB_MAPPING_NOTIFY) {
          std::lock_guard lk(mu);
          load_keymap();
        }
        std::free(e);
      }
      // A broken connection ends the thread, since no further events can arrive.
      if (xcb_connection_has_error(conn)) return;
      while (auto out = filter.pop()) deliver(out->first, out->second, press_mods[out->first]);
    }
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalShortcuts::~GlobalShortcuts() = default;

// Any early return drops impl, whose destructor disconnects; the thread is started last, so no
// error path has one to stop.
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> GlobalShortcuts::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  int screen_no = 0;
  impl->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_no);
  if (xcb_connection_has_error(impl->conn)) return std::unexpected("cannot connect to the X display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected("the X display has no such screen");
  impl->root = it.data->root;
  impl->load_keymap();
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) return std::unexpected("eventfd failed");
  auto* raw = impl.get();
  // The raw pointer stays valid because the returned object owns Impl and Impl's destructor joins
  // this thread first.
  impl->thread = std::thread([raw] { raw->run(); });
  return std::make_unique<GlobalShortcuts>(std::move(impl));
}

std::expected<void, std::string> GlobalShortcuts::register_shortcut(std::string_view accelerator,
                                                                    ShortcutHandler handler) {
  auto a = parse_accelerator(accelerator);
  if (!a) return std::unexpected(a.error());
  std::lock_guard lk(impl_->mu);
  auto key = std::pair{a->modifiers, a->keysym};
  // Checked before grabbing, so a duplicate fails without any request to the server.
  if (impl_->shortcuts.contains(key)) return std::unexpected(fmt::format("{} is already registered", accelerator));
  auto code = impl_->keycode_for(a->keysym);
  if (!code) return std::unexpected(fmt::format("no key on this keyboard gives {}", accelerator));
  std::uint16_t mods = x_modifiers(a->modifiers);
  if (!impl_->grab(*code, mods)) return std::unexpected(fmt::format("another program already has {}", accelerator));
  impl_->shortcuts[key] = Registered{std::string(accelerator), shortcut_id(*a), std::move(handler), *code, mods};
  return {};
}

std::expected<void, std::string> GlobalShortcuts::unregister(std::string_view accelerator) {
  auto a = parse_accelerator(accelerator);
  if (!a) return std::unexpected(a.error());
  std::lock_guard lk(impl_->mu);
  auto it = impl_->shortcuts.find({a->modifiers, a->keysym});
  // Unregistering a chord that is not registered succeeds.
  if (it == impl_->shortcuts.end()) return {};
  impl_->ungrab(it->second.keycode, it->second.x_mods);
  impl_->shortcuts.erase(it);
  return {};
}

void GlobalShortcuts::unregister_all() {
  std::lock_guard lk(impl_->mu);
  for (auto& [k, r] : impl_->shortcuts) impl_->ungrab(r.keycode, r.x_mods);
  impl_->shortcuts.clear();
}

std::expected<bool, std::string> GlobalShortcuts::is_registered(std::string_view accelerator) {
  auto a = parse_accelerator(accelerator);
  if (!a) return std::unexpected(a.error());
  std::lock_guard lk(impl_->mu);
  return impl_->shortcuts.contains({a->modifiers, a->keysym});
}

}  // namespace vostel::shell
