// History sync: account link, past ranks, custom games and replays.
#pragma once

#include "base/base.hpp"

namespace vostel::sync {}  // namespace vostel::sync
