/*
 * Handlers for window main. A close request hides the window instead while CloseHides is set, and
 * a second launch brings it forward on the main thread.
 */
#include "main/app.hpp"
#include "main/shell_handlers.hpp"

namespace vostel::app {

void on_close_requested(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested || window.label() != "main") return;
  if (CloseHides().load()) {
    event.prevent_close = true;
    (void)window.hide();
  }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) {
  // The shell calls this on a worker thread, so the window calls are posted to the main loop.
  app.run_on_main([&app] {
    if (shell::Window* main = get_main_window(app)) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->set_focus();
    }
  });
}

}  // namespace vostel::app
