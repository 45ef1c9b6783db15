/*
 * Builds the service, device-registration and sign-in addresses from the configured bases.
 */
#include <fmt/format.h>

#include "auth/auth.hpp"
#include "vostel/config.hpp"

namespace vostel::auth {

std::string service_url(std::string_view endpoint) {
  // The endpoint is inserted as given, without percent-encoding.
  return fmt::format("{}/index.php?endpoint={}", config::API_BASE, endpoint);
}

std::string device_registration_url() { return fmt::format("{}/device.php", config::AUTH_BASE); }

std::string signin_page_url(std::uint16_t port) {
  // For example, port 8080 gives …/login/signin.php?connector_port=8080.
  return fmt::format("{}/login/signin.php?connector_port={}", config::SIGNIN_BASE, port);
}

}  // namespace vostel::auth
