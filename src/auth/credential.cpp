/*
 * Gives the service's Authorization value: a stored session's token when there is one, else the
 * device token.
 */
#include "auth/auth.hpp"

namespace vostel::auth {

base::asio::awaitable<std::expected<std::string, std::string>> service_authorization() {
  // The session is loaded on the blocking pool, off the run time.
  auto session = co_await base::run_blocking(&store::load_session);
  if (session) co_return "Bearer " + session->token;
  auto token = co_await device_token();
  if (!token) co_return std::unexpected(token.error());
  co_return "Bearer " + *token;
}

}  // namespace vostel::auth
