// The install's device token, the service credential and the service's addresses.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.hpp"
#include "store/store.hpp"

namespace vostel::auth {

// API_BASE + "/index.php?endpoint=" + name, then "&key=value" for each extra key (values percent-encoded).
std::string service_url(std::string_view endpoint,
                        const std::vector<std::pair<std::string, std::string>>& query = {});

// The stored device token, registering this install with the service first when none is stored.
base::asio::awaitable<std::expected<std::string, std::string>> device_token();

// "Bearer <saved session token>", else "Bearer <device token>"; a device-token error is the error.
base::asio::awaitable<std::expected<std::string, std::string>> service_authorization();

}  // namespace vostel::auth
