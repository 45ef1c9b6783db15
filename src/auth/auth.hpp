// The install's device token, the service credential and the service's addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.hpp"
#include "store/store.hpp"

namespace vostel::auth {

// The service's addresses, built in this one place.
// API_BASE + "/index.php?endpoint=" + name.
std::string service_url(std::string_view endpoint);
// AUTH_BASE + "/device.php".
std::string device_registration_url();
// SIGNIN_BASE + "/login/signin.php?connector_port=" + port.
std::string signin_page_url(std::uint16_t port);

// The stored device token, registering this install with the service first when none is stored.
// Concurrent first calls share one registration.
base::asio::awaitable<std::expected<std::string, std::string>> device_token();

// "Bearer <saved session token>", else "Bearer <device token>"; a device-token error is the error.
base::asio::awaitable<std::expected<std::string, std::string>> service_authorization();

// The registration's upper bound on one request: a service that never answers must not hold every
// caller of device_token forever.
inline constexpr std::chrono::seconds kRegistrationTimeout{30};

// ---- pieces of device_token, exposed for tests ----

// device_token with the registration address and time-out given (the program always uses
// device_registration_url and kRegistrationTimeout).
base::asio::awaitable<std::expected<std::string, std::string>> device_token_at(std::string registration_url,
                                                                              std::chrono::milliseconds timeout);

// The token stored in device.json text, or none when the text does not hold a usable one.
std::optional<std::string> token_from_device_file(std::string_view text);
// device.json's compact form: {"token":"..."}.
std::string device_file_text(std::string_view token);
// The token of a registration answer, or the error text the call ends with.
std::expected<std::string, std::string> token_from_registration(const base::json& answer);

}  // namespace vostel::auth
