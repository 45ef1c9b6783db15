// The cheap presence test the page polls several times a second.
#include "lcu/lcu.hpp"

namespace vostel::lcu {

base::asio::awaitable<base::Result> get_lcu_status_with(const LcuSettings& settings) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&]() -> base::Result {
    auto creds = settings.find();
    if (!creds) return std::unexpected(std::string("League client not detected"));
    // Only the developer override is probed; a found process is otherwise all that is tested.
    if (!base::env_utf8("VOSTEL_MOCK_LCU")) return base::json("connected");

    auto lease = lend_lcu_client(kStatusProbeTimeout, settings);
    if (!lease) return std::unexpected(lease.error());
    const base::HttpClient* client = &**lease;
    auto response =
        client->get(lcu_base_url(*creds) + "/lol-gameflow/v1/gameflow-phase", {{"Authorization", lcu_auth_header(*creds)}});
    if (!response) return std::unexpected(std::string("Mock LCU not reachable"));
    if (response->status == 503) return std::unexpected(std::string("League client not running"));
    return base::json("connected");
  });
}

base::asio::awaitable<base::Result> get_lcu_status(base::json) { return get_lcu_status_with(default_settings()); }

}  // namespace vostel::lcu
