// The application: builder, plugin set-up, managed state, the event loop and restart.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "shell/gtk_impl.hpp"
#include "store/store.hpp"
#include "shell/plugins/update.hpp"

namespace vostel::shell {
namespace {

// Every window, and the tray, shows the compiled-in icon; a table of the wrong size is left out.
void set_default_window_icon(std::span<const unsigned char> rgba) {
  constexpr std::size_t kBytes = std::size_t{kWindowIconSize} * kWindowIconSize * 4;
  if (rgba.size() != kBytes) return;
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                kWindowIconSize, kWindowIconSize * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

gboolean run_function(gpointer data) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
  try {
    (*f)();
  } catch (...) {
    // No exception leaves a main-loop callback.
  }
  return G_SOURCE_REMOVE;
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  auto text = base::read_file("/proc/self/cmdline");
  if (!text) return args;
  std::string cur;
  for (char c : *text) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

}  // namespace

// ---- App ----

const Context& App::context() const { return impl_->ctx; }

Window* App::get_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || it->second->destroyed) return nullptr;
  return &it->second->handle;
}

void App::run_on_main(std::function<void()> f) {
  // On the main thread: now. Elsewhere: queued to the main loop (never run on the calling thread,
  // which g_main_context_invoke may do while the loop is not yet running).
  if (std::this_thread::get_id() == impl_->main_thread) {
    run_function(new std::function<void()>(std::move(f)));
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>(std::move(f)), nullptr);
}

void App::emit(std::string event, base::json payload) {
  Impl* impl = impl_;
  run_on_main([impl, event = std::move(event), payload = std::move(payload)] {
    for (auto& [label, w] : impl->windows)
      if (!w->destroyed) w->handle.emit(event, payload);
  });
}

void App::exit(int status) {
  Impl* impl = impl_;
  run_on_main([impl, status] {
    impl->exit_status = status;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void App::on_restart(std::function<void()> hook) {
  std::lock_guard lock(impl_->restart_mu);
  impl_->restart_hooks.push_back(std::move(hook));
}

void App::on_exit(std::function<void()> hook) {
  std::lock_guard lock(impl_->restart_mu);
  impl_->exit_hooks.push_back(std::move(hook));
}

void App::restart() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl_->restart_mu);
    hooks = impl_->restart_hooks;
  }
  for (auto& h : hooks) {
    try {
      h();
    } catch (...) {
    }
  }
  auto args = own_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program must not inherit our descriptors (the X connection, sockets, the log).
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // The installed program by its path: /proc/self/exe would still name the replaced file.
  const auto program = update::program_path();
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

void* App::state_by_type(std::type_index type) const {
  auto it = impl_->managed.find(type);
  return it == impl_->managed.end() ? nullptr : it->second;
}

// ---- Builder ----

Builder::Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Builder& Builder::text_argument(std::string command, std::string member) {
  text_arguments_.push_back(TextArgument{std::move(command), std::move(member)});
  return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
  for (auto& p : plugins_) {
    if (!p.before_display) continue;
    auto st = p.before_display(context);
    if (!st) return std::unexpected(fmt::format("plugin {} failed to set up: {}", p.name, st.error()));
  }
  // Positioning windows and grabbing keys need X11; Wayland allows neither.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialize GTK: cannot open the X display");

  // Never destroyed: the application lives until the process ends, so no destructor runs at exit.
  auto* impl = new App::Impl;
  impl->ctx = std::move(context);
  set_default_window_icon(impl->ctx.window_icon);
  impl->managed = std::move(managed_);
  impl->setup = std::move(setup_);
  impl->window_events = std::move(window_events_);
  impl->dispatcher = std::move(dispatcher_);
  impl->text_arguments = std::move(text_arguments_);
  impl->main_thread = std::this_thread::get_id();
  impl->secret = new_bridge_secret();
  register_builtin_operations(*impl);
  for (auto& p : plugins_)
    for (auto& [op, f] : p.operations) impl->operations[fmt::format("{}|{}", p.name, op)] = f;
  for (auto& p : plugins_) {
    if (!p.setup) continue;
    auto st = p.setup(impl->handle);
    if (!st) return std::unexpected(fmt::format("plugin {} failed to set up: {}", p.name, st.error()));
  }
  return impl->handle;
}

// ---- window close ----

void request_close(Window::Impl& w) {
  if (w.destroyed) return;
  WindowEvent ev{.kind = WindowEventKind::CloseRequested};
  if (w.app->window_events) {
    try {
      w.app->window_events(w.handle, ev);
    } catch (...) {
    }
  }
  if (ev.prevent_close) return;
  // Destroyed from the loop, never inside the web view's own signal (the page's close arrives there).
  GtkWidget* widget = GTK_WIDGET(g_object_ref(w.window));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* widget = static_cast<GtkWidget*>(data);
        gtk_widget_destroy(widget);
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
      },
      widget, nullptr);
}

// ---- run ----

int run(App& app) {
  App::Impl* impl = app.impl();
  // When the loop is ready: window main, hidden, then the setup hook.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>([impl] {
    create_window(*impl, impl->ctx.window);
    if (impl->setup) {
      auto st = impl->setup(impl->handle);
      if (!st) {
        std::fprintf(stderr, "error while running setup hook: %s\n", st.error().c_str());
        std::_Exit(1);
      }
    }
  }), nullptr);
  gtk_main();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl->restart_mu);
    hooks = impl->exit_hooks;
  }
  for (auto& h : hooks) {
    try {
      h();
    } catch (...) {
    }
  }
  return impl->exit_status;
}

}  // namespace vostel::shell
