// Window operations: GTK 3 calls on the X11 back end. Sizes and positions are physical pixels
// (logical × the window's scale factor).
#include <fmt/format.h>

#include "shell/gtk_impl.hpp"

// After our own headers: Xlib's macros (Status among them) must not reach them.
#include <gdk/gdkx.h>
#undef Status

namespace vostel::shell {
namespace {

const Status kOk{};

Status gone() { return std::unexpected(std::string("the window has been closed")); }

GtkWindow* gtk_win(Window::Impl* w) { return GTK_WINDOW(w->window); }

// How long a maximize toggle waits for the window manager before answering anyway.
constexpr guint kMaximizeWaitMs = 1000;

// A user timestamp for focus requests: the event being handled (a tray click), else the X server's
// time now. A window manager that prevents focus stealing refuses or buries a request without one.
guint32 user_time(Window::Impl* w) {
  guint32 t = gtk_get_current_event_time();
  if (t != GDK_CURRENT_TIME) return t;
  GdkWindow* g = gtk_widget_get_window(w->window);
  if (g && GDK_IS_X11_WINDOW(g)) return gdk_x11_get_server_time(g);
  return GDK_CURRENT_TIME;
}

int scale_of(const Window::Impl* w) { return w->window ? gtk_widget_get_scale_factor(w->window) : 1; }

GdkWindowState gdk_state(const Window::Impl* w) {
  GdkWindow* g = w->window ? gtk_widget_get_window(w->window) : nullptr;
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

// Outer frame in logical pixels; before the window was ever realized, GTK's own idea of it.
GdkRectangle frame_of(const Window::Impl* w) {
  GdkRectangle r{0, 0, 0, 0};
  GdkWindow* g = gtk_widget_get_window(w->window);
  if (g && gtk_widget_get_realized(w->window)) {
    gdk_window_get_frame_extents(g, &r);
  } else {
    gtk_window_get_position(GTK_WINDOW(w->window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(w->window), &r.width, &r.height);
  }
  return r;
}

}  // namespace

const std::string& Window::label() const { return impl_->label; }

Status Window::show() {
  if (impl_->destroyed) return gone();
  gtk_widget_show(impl_->window);
  return kOk;
}

Status Window::hide() {
  if (impl_->destroyed) return gone();
  gtk_widget_hide(impl_->window);
  return kOk;
}

Status Window::close() {
  if (impl_->destroyed) return gone();
  request_close(*impl_);
  return kOk;
}

Status Window::unminimize() {
  if (impl_->destroyed) return gone();
  gtk_window_deiconify(gtk_win(impl_));
  return kOk;
}

Status Window::set_focus() {
  if (impl_->destroyed) return gone();
  gtk_window_present_with_time(gtk_win(impl_), user_time(impl_));
  return kOk;
}

Status Window::minimize() {
  if (impl_->destroyed) return gone();
  gtk_window_iconify(gtk_win(impl_));
  return kOk;
}

Status Window::maximize() {
  if (impl_->destroyed) return gone();
  gtk_window_maximize(gtk_win(impl_));
  return kOk;
}

Status Window::unmaximize() {
  if (impl_->destroyed) return gone();
  gtk_window_unmaximize(gtk_win(impl_));
  return kOk;
}

Status Window::toggle_maximize() {
  if (impl_->destroyed) return gone();
  return is_maximized() ? unmaximize() : maximize();
}

bool Window::is_visible() const { return !impl_->destroyed && gtk_widget_get_visible(impl_->window); }

bool Window::is_minimized() const {
  return !impl_->destroyed && (gdk_state(impl_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool Window::is_maximized() const { return !impl_->destroyed && gtk_window_is_maximized(gtk_win(impl_)); }

Status Window::set_always_on_top(bool on) {
  if (impl_->destroyed) return gone();
  gtk_window_set_keep_above(gtk_win(impl_), on);
  return kOk;
}

Status Window::set_skip_taskbar(bool skip) {
  if (impl_->destroyed) return gone();
  gtk_window_set_skip_taskbar_hint(gtk_win(impl_), skip);
  gtk_window_set_skip_pager_hint(gtk_win(impl_), skip);
  return kOk;
}

PhysicalPosition Window::outer_position() const {
  if (impl_->destroyed) return {};
  auto r = frame_of(impl_);
  int s = scale_of(impl_);
  return {r.x * s, r.y * s};
}

PhysicalSize Window::outer_size() const {
  if (impl_->destroyed) return {};
  auto r = frame_of(impl_);
  int s = scale_of(impl_);
  return {r.width * s, r.height * s};
}

Status Window::set_position(PhysicalPosition pos) {
  if (impl_->destroyed) return gone();
  int s = scale_of(impl_);
  gtk_window_move(gtk_win(impl_), pos.x / s, pos.y / s);
  return kOk;
}

Status Window::set_size(PhysicalSize size) {
  if (impl_->destroyed) return gone();
  int s = scale_of(impl_);
  gtk_window_resize(gtk_win(impl_), std::max(1, size.width / s), std::max(1, size.height / s));
  return kOk;
}

Status Window::request_user_attention(std::optional<Attention> kind) {
  if (impl_->destroyed) return gone();
  // X11 has one urgency hint; both levels set it, none clears it. The active window needs no
  // attention; any other keeps the hint until it gets the focus.
  bool urgent = kind.has_value() && !gtk_window_is_active(gtk_win(impl_));
  gtk_window_set_urgency_hint(gtk_win(impl_), urgent);
  return kOk;
}

Status Window::start_dragging() {
  if (impl_->destroyed) return gone();
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // A press decided late (its drag region was still being read) may find the button already up; a
  // move begun then would follow the pointer until the next click.
  GdkModifierType held{};
  gdk_device_get_state(pointer, gtk_widget_get_window(impl_->window), nullptr, &held);
  if (!(held & GDK_BUTTON1_MASK)) return std::unexpected(std::string("no move: the primary button is not held"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_win(impl_), 1, x, y, gtk_get_current_event_time());
  return kOk;
}

double Window::scale_factor() const { return impl_->destroyed ? 1.0 : static_cast<double>(scale_of(impl_)); }

void Window::emit(std::string_view event, const base::json& payload) {
  if (impl_->destroyed || !impl_->view) return;
  const char* uri = webkit_web_view_get_uri(impl_->view);
  // Events are for our page only, never for whatever else the view might show.
  if (!uri || !is_own_page(uri)) return;
  std::string script = fmt::format("window.__VOSTEL__&&window.__VOSTEL__.__emit({},{});",
                                   base::to_canonical(base::json(std::string(event))), base::to_canonical(payload));
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void when_maximized(Window::Impl& w, bool want, std::function<void()> done) {
  if (w.destroyed || w.handle.is_maximized() == want) return done();
  auto wait = std::make_unique<MaximizeWait>();
  wait->want = want;
  wait->done = std::move(done);
  MaximizeWait* raw = wait.get();
  struct Timeout {
    Window::Impl* w;
    MaximizeWait* wait;
  };
  raw->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kMaximizeWaitMs,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timeout*>(data);
        auto& waits = t->w->maximize_waits;
        for (auto it = waits.begin(); it != waits.end(); ++it) {
          if (it->get() != t->wait) continue;
          auto finished = std::move(*it);
          waits.erase(it);
          finished->timeout = 0;
          finished->done();
          break;
        }
        return G_SOURCE_REMOVE;
      },
      new Timeout{&w, raw}, [](gpointer data) { delete static_cast<Timeout*>(data); });
  w.maximize_waits.push_back(std::move(wait));
}

void settle_maximize_waits(Window::Impl& w) {
  std::vector<std::unique_ptr<MaximizeWait>> settled;
  auto& waits = w.maximize_waits;
  for (auto it = waits.begin(); it != waits.end();) {
    if (w.destroyed || w.handle.is_maximized() == (*it)->want) {
      settled.push_back(std::move(*it));
      it = waits.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& s : settled) {
    if (s->timeout) g_source_remove(s->timeout);
    s->done();
  }
}

void window_focused(Window::Impl& w) {
  // Attention was asked for until the user came to the window.
  if (!w.destroyed && gtk_window_get_urgency_hint(gtk_win(&w))) gtk_window_set_urgency_hint(gtk_win(&w), FALSE);
}

void* Window::native_handle() const { return impl_->destroyed ? nullptr : impl_->window; }

}  // namespace vostel::shell
