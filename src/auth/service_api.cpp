#include <fmt/format.h>

#include "auth/auth.hpp"
#include "vostel/config.hpp"

namespace vostel::auth {
namespace {

std::string with_query(std::string url, const Query& query) {
  for (const auto& [key, value] : query) {
    url += '&';
    url += base::percent_encode(key);
    url += '=';
    url += base::percent_encode(value);
  }
  return url;
}

}  // namespace

std::string service_url(std::string_view endpoint, const Query& query) {
  return with_query(fmt::format("{}/index.php?endpoint={}", config::API_BASE, endpoint), query);
}

std::string page_operation_url(std::string_view endpoint, const Query& query) {
  return with_query(fmt::format("{}{}", config::PAGE_ENDPOINT_PREFIX, endpoint), query);
}

std::string champ_icon_url(std::string_view champion_id) {
  return fmt::format("{}{}", config::CHAMP_ICON_PREFIX, base::percent_encode(champion_id));
}

std::string device_registration_url() { return fmt::format("{}/device.php", config::AUTH_BASE); }

std::string signin_page_url(std::uint16_t port) {
  return fmt::format("{}/login/signin.php?connector_port={}", config::SIGNIN_BASE, port);
}

}  // namespace vostel::auth
