// Window probes for the page's overlay: the game's window is not looked up on this platform.
#include "lcu/lcu.hpp"

namespace vostel::lcu {

base::Result league_covers_us(const base::json&) { return base::json(false); }

base::Result game_viewport(const base::json&) { return base::json(nullptr); }

}  // namespace vostel::lcu
