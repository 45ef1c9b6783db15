// The cheap presence test the page polls several times a second.
#include "lcu/lcu.hpp"

namespace vostel::lcu {

base::asio::awaitable<base::Result> get_lcu_status_with(const LcuSettings& settings) {
  auto creds = co_await base::run_blocking([&] { return settings.find(); });
  if (!creds) co_return std::unexpected(std::string("League client not detected"));
  // Only the developer override is probed; a found process is otherwise all that is tested.
  if (!base::env_utf8("VOSTEL_MOCK_LCU")) co_return base::json("connected");

  auto client = lcu_client(kStatusProbeTimeout, settings);
  if (!client) co_return std::unexpected(client.error());
  const std::string url = lcu_base_url(*creds) + "/lol-gameflow/v1/gameflow-phase";
  const std::string auth = lcu_auth_header(*creds);
  auto response = co_await base::run_blocking([&] { return client->get(url, {{"Authorization", auth}}); });
  if (!response) co_return std::unexpected(std::string("Mock LCU not reachable"));
  if (response->status == 503) co_return std::unexpected(std::string("League client not running"));
  co_return base::json("connected");
}

base::asio::awaitable<base::Result> get_lcu_status(base::json) { return get_lcu_status_with(default_settings()); }

}  // namespace vostel::lcu
