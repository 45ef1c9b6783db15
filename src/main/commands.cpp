// The page's commands: name, and whether it is answered on the main thread or as a task.
#include <array>

#include "auth/auth.hpp"
#include "main/app.hpp"
#include "store/store.hpp"

namespace vostel::app {

std::span<const Command> command_table() {
  static const std::array kTable = {
      Command{"signout", &store::signout, nullptr},
      Command{"get_session", &store::get_session, nullptr},
      Command{"open_browser", &open_browser, nullptr},
      Command{"start_auth_flow",
              [](const base::json& args) { return store::start_auth_flow(args, &auth::signin_page_url, &open_url); },
              nullptr},
      Command{"set_close_hides", &set_close_hides, nullptr},
      Command{"launched_quiet", &launched_quiet_command, nullptr},
  };
  return kTable;
}

}  // namespace vostel::app
