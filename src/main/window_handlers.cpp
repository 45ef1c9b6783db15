// The shell's window, tray and second-launch events, handed to the handlers of tray.hpp over the
// shell's window requests.
#include <cstdio>
#include <cstdlib>

#include "main/app.hpp"
#include "main/shell_handlers.hpp"
#include "main/tray.hpp"
#include "shell/plugins/single_instance.hpp"

namespace vostel::app {
namespace {

// Window requests carried out on the main thread, in the order posted; their results are ignored.
struct ShellRequests final : WindowRequests {
  explicit ShellRequests(shell::App app) : app(app) {}
  shell::App app;

  bool has_window(std::string_view label) override { return app.get_window(label) != nullptr; }
  void post(std::string_view label, WindowRequest request) override {
    app.run_on_main([app = app, label = std::string(label), request]() mutable {
      shell::Window* w = app.get_window(label);
      if (!w) return;
      switch (request) {
        case WindowRequest::Unminimize: (void)w->unminimize(); break;
        case WindowRequest::Show: (void)w->show(); break;
        case WindowRequest::Hide: (void)w->hide(); break;
        case WindowRequest::SetFocus: (void)w->set_focus(); break;
      }
    });
  }
  bool request_exit(int status) override {
    app.exit(status);
    return true;
  }
  [[noreturn]] void exit_now(int status) override {
    shell::release_single_instance();
    std::fflush(nullptr);
    std::_Exit(status);
  }
};

// A close request concerns the window it came from, on the main thread: requests act on it at once.
struct ThisWindowRequests final : WindowRequests {
  explicit ThisWindowRequests(shell::Window& w) : window(w) {}
  shell::Window& window;

  bool has_window(std::string_view label) override { return label == window.label(); }
  void post(std::string_view label, WindowRequest request) override {
    if (label != window.label()) return;
    switch (request) {
      case WindowRequest::Unminimize: (void)window.unminimize(); break;
      case WindowRequest::Show: (void)window.show(); break;
      case WindowRequest::Hide: (void)window.hide(); break;
      case WindowRequest::SetFocus: (void)window.set_focus(); break;
    }
  }
  bool request_exit(int) override { return false; }
  [[noreturn]] void exit_now(int status) override { std::_Exit(status); }
};

TrayIconEvent tray_event(shell::TrayClick click) {
  switch (click) {
    case shell::TrayClick::Left: return {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
    case shell::TrayClick::Right: return {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
    case shell::TrayClick::Middle: return {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
    case shell::TrayClick::Double: break;
  }
  return {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up};
}

}  // namespace

void on_close_requested(shell::Window& window, shell::WindowEvent& event) {
  WindowEvent ev;
  ev.kind = event.kind == shell::WindowEventKind::CloseRequested ? WindowEvent::Kind::CloseRequested
                                                                 : WindowEvent::Kind::Other;
  ev.label = window.label();
  ThisWindowRequests requests(window);
  on_close_requested(ev, requests);
  if (ev.close_prevented) event.prevent_close = true;
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {
  // Called on a worker thread: the window is looked up and brought forward on the main thread.
  app.run_on_main([app = app, args = std::move(args), cwd = std::move(cwd)]() mutable {
    ShellRequests requests(app);
    on_second_instance(requests, std::move(args), std::move(cwd));
  });
}

shell::Status build_tray(shell::App& app) {
  shell::TrayConfig tray;
  tray.tooltip = std::string(kTrayTooltip);
  for (const auto& item : kTrayMenu) tray.menu.push_back({std::string(item.id), std::string(item.text), true});
  tray.show_menu_on_left_click = false;
  tray.use_default_icon = true;
  tray.on_menu = [](shell::App& a, const std::string& id) {
    ShellRequests requests(a);
    on_tray_menu({id}, requests);
  };
  tray.on_icon = [](shell::App& a, shell::TrayClick click) {
    ShellRequests requests(a);
    on_tray_icon(tray_event(click), requests);
  };
  return shell::create_tray(app, std::move(tray));
}

}  // namespace vostel::app
