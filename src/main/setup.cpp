#include "main/app.hpp"
#include "main/shell_handlers.hpp"

namespace vostel::app {

shell::Window* get_main_window(shell::App& app) { return app.get_window("main"); }

shell::Status setup_app(shell::App& app) {
  if (!launched_quiet()) {
    // Only the show request here: no unminimize, no focus. A refused show is ignored.
    if (shell::Window* main = get_main_window(app)) (void)main->show();
  }
  return {};
}

}  // namespace vostel::app
