#include "main/tray.hpp"

#include "main/app.hpp"

namespace vostel::app {

void show_main_window(WindowRequests& shell) {
  if (!shell.has_window(kMainWindow)) return;
  // Focusing a minimized or hidden window does nothing, so it is brought back first.
  shell.post(kMainWindow, WindowRequest::Unminimize);
  shell.post(kMainWindow, WindowRequest::Show);
  shell.post(kMainWindow, WindowRequest::SetFocus);
}

void on_close_requested(WindowEvent& event, WindowRequests& shell) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  if (!CloseHides().load()) return;
  event.close_prevented = true;
  shell.post(event.label, WindowRequest::Hide);
}

void on_tray_menu(const TrayMenuEvent& event, WindowRequests& shell) {
  if (event.id == "open") {
    show_main_window(shell);
  } else if (event.id == "quit") {
    if (!shell.request_exit(0)) shell.exit_now(0);
  }
}

void on_tray_icon(const TrayIconEvent& event, WindowRequests& shell) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up)
    show_main_window(shell);
}

void on_second_instance(WindowRequests& shell, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  // A second launch only brings the running window forward, whatever it was started with.
  show_main_window(shell);
}

}  // namespace vostel::app
