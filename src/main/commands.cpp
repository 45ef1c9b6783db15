// The page's commands: name, and whether it is answered on the main thread or as a task.
#include <array>

#include "auth/auth.hpp"
#include "lcu/lcu.hpp"
#include "main/app.hpp"
#include "relay/relay.hpp"
#include "store/store.hpp"
#include "sync/sync.hpp"

namespace vostel::app {

// Returns a span over one static array, so every caller sees the same entries in the same order.
// dispatch scans it front to back and takes the first exact name match, so a second entry with a
// repeated name would never be reached.
std::span<const Command> command_table() {
  // Each entry sets exactly one of the sync or async handler: a sync one is answered on the
  // calling thread, an async one is spawned as a task. The start_auth_flow lambda binds the
  // sign-in page URL and open_url into store::start_auth_flow.
  static const std::array kTable = {
      Command{"signout", &store::signout, nullptr},
      Command{"get_session", &store::get_session, nullptr},
      Command{"open_browser", &open_browser, nullptr},
      Command{"start_auth_flow",
              [](const base::json& args) { return store::start_auth_flow(args, &auth::signin_page_url, &open_url); },
              nullptr},
      Command{"set_close_hides", &set_close_hides, nullptr},
      Command{"launched_quiet", &launched_quiet_command, nullptr},
      Command{"relay_connect", nullptr, &relay::relay_connect},
      Command{"relay_update_code", nullptr, &relay::relay_update_code},
      Command{"relay_send", nullptr, &relay::relay_send},
      Command{"relay_disconnect", nullptr, &relay::relay_disconnect},
      Command{"relay_status", nullptr, &relay::relay_status},
      Command{"relay_last_error", nullptr, &relay::relay_last_error},
      Command{"bench_lcu", &lcu::bench_lcu, nullptr},
      Command{"get_lcu_status", nullptr, &lcu::get_lcu_status},
      Command{"get_game_state", nullptr, &lcu::get_game_state},
      Command{"get_current_summoner", nullptr, &lcu::get_current_summoner},
      Command{"league_covers_us", &lcu::league_covers_us, nullptr, true},
      Command{"game_viewport", &lcu::game_viewport, nullptr},
      Command{"link_account", nullptr, &sync::link_account},
      Command{"rank_past_sync", nullptr, &sync::rank_past_sync},
      Command{"games_sync", nullptr, &sync::games_sync},
      Command{"replays_sync", nullptr, &sync::replays_sync},
  };
  // The array converts to a span without copying. It is a function-local static, so it is built
  // once on first call and stays valid until the program ends.
  return kTable;
}

}  // namespace vostel::app
