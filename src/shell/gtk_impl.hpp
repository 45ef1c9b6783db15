// The GTK side of App and Window, shared by the shell's GTK files and the plugins.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal.hpp"

namespace vostel::shell {

// A toggle of the maximized state waiting for the window manager to carry it out.
struct MaximizeWait {
  bool want = false;
  guint timeout = 0;
  std::function<void()> done;
};

struct Window::Impl {
  App::Impl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Window handle{this};
  bool destroyed = false;
  PhysicalSize last_size{-1, -1};
  PhysicalPosition last_position{-1, -1};
  std::vector<std::unique_ptr<MaximizeWait>> maximize_waits;
  // Web content recovery: when our page was last brought back after the web process ended.
  gint64 last_recovery_us = 0;
  int quick_recoveries = 0;
};

struct App::Impl {
  Context ctx;
  std::map<std::type_index, void*> managed;
  std::function<Status(App&)> setup;
  WindowEventHandler window_events;
  Dispatcher dispatcher;
  std::vector<TextArgument> text_arguments;
  // "module|op" -> operation: the shell's own and the plugins'.
  std::map<std::string, Operation, std::less<>> operations;
  // Windows live for the whole process (handles given out stay valid); a closed one is marked destroyed.
  std::map<std::string, std::unique_ptr<Window::Impl>, std::less<>> windows;
  std::string secret;
  std::thread::id main_thread;
  WebKitWebContext* web_context = nullptr;
  int exit_status = 0;
  std::mutex restart_mu;
  std::vector<std::function<void()>> restart_hooks;
  std::vector<std::function<void()>> exit_hooks;
  App handle{this};
};

// webview.cpp
Window::Impl* create_window(App::Impl& app, const WindowConfig& config);
// operations.cpp
void register_builtin_operations(App::Impl& app);
// app.cpp: the close-request path shared by the window manager's close and the page's close.
void request_close(Window::Impl& w);
// window.cpp: runs `done` once the window's maximized state is `want`, or after a bounded wait.
void when_maximized(Window::Impl& w, bool want, std::function<void()> done);
// window.cpp: the window's state changed (or it is gone): finishes the waits that are settled.
void settle_maximize_waits(Window::Impl& w);
// window.cpp: the window became the active one.
void window_focused(Window::Impl& w);

}  // namespace vostel::shell
