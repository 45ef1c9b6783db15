// The page's commands: name, and whether it is answered on the main thread or as a task.
#include <array>

#include "main/app.hpp"
#include "store/store.hpp"
#include "sync/sync.hpp"

namespace vostel::app {

std::span<const Command> command_table() {
  static const std::array kTable = {
      Command{"signout", &store::signout, nullptr},
      Command{"get_session", &store::get_session, nullptr},
      Command{"open_browser", &open_browser, nullptr},
      Command{"set_close_hides", &set_close_hides, nullptr},
      Command{"launched_quiet", &launched_quiet_command, nullptr},
      Command{"link_account", nullptr, &sync::link_account},
      Command{"rank_past_sync", nullptr, &sync::rank_past_sync},
      Command{"games_sync", nullptr, &sync::games_sync},
      Command{"replays_sync", nullptr, &sync::replays_sync},
  };
  return kTable;
}

}  // namespace vostel::app
