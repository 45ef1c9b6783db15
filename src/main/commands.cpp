// The page's commands: name, and whether it is answered on the main thread or as a task.
#include <array>

#include "main/app.hpp"
#include "relay/relay.hpp"
#include "store/store.hpp"

namespace vostel::app {

std::span<const Command> command_table() {
  static const std::array kTable = {
      Command{"signout", &store::signout, nullptr},
      Command{"get_session", &store::get_session, nullptr},
      Command{"open_browser", &open_browser, nullptr},
      Command{"set_close_hides", &set_close_hides, nullptr},
      Command{"launched_quiet", &launched_quiet_command, nullptr},
      Command{"relay_connect", nullptr, &relay::relay_connect},
      Command{"relay_update_code", nullptr, &relay::relay_update_code},
      Command{"relay_send", nullptr, &relay::relay_send},
      Command{"relay_disconnect", nullptr, &relay::relay_disconnect},
      Command{"relay_status", nullptr, &relay::relay_status},
      Command{"relay_last_error", nullptr, &relay::relay_last_error},
  };
  return kTable;
}

}  // namespace vostel::app
