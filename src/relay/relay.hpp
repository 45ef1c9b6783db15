// Relay streaming: one authenticated WebSocket connection to the service's relay.
#pragma once

#include "base/base.hpp"

namespace vostel::relay {}  // namespace vostel::relay
