// The two game-client reads the history sync shares: recent matches and replay metadata.
#include <fmt/format.h>

#include "lcu/lcu.hpp"

namespace vostel::lcu {

std::string match_history_path(std::string_view puuid, std::uint64_t count) {
  return fmt::format("/lol-match-history/v1/products/lol/{}/matches?begIndex=0&endIndex={}",
                     base::percent_encode(puuid), count == 0 ? 0 : count - 1);
}

base::asio::awaitable<std::expected<base::json, std::string>> get_match_history(const LcuCreds& creds,
                                                                                 std::string puuid,
                                                                                 std::uint64_t count,
                                                                                 const LcuSettings& settings) {
  const std::string url = lcu_base_url(creds) + match_history_path(puuid, count);
  const std::string auth = lcu_auth_header(creds);
  auto client = lcu_client(kHistoryTimeout, settings);
  if (!client) co_return std::unexpected(client.error());
  auto response = co_await base::run_blocking([&] { return client->get(url, {{"Authorization", auth}}); });
  if (!response) co_return std::unexpected(response.error());
  if (response->status != 200) co_return base::json::array();
  auto answer = response->json();
  if (!answer) co_return std::unexpected(answer.error());

  if (answer->is_object()) {
    auto outer = answer->find("games");
    if (outer != answer->end() && outer->is_object()) {
      auto inner = outer->find("games");
      if (inner != outer->end() && inner->is_array()) co_return std::move(*inner);
    }
  }
  co_return base::json::array();
}

base::asio::awaitable<std::expected<std::optional<base::json>, std::string>> get_replay_metadata(
    const LcuCreds& creds, std::uint64_t game_id, const LcuSettings& settings) {
  const std::string url = fmt::format("{}/lol-replays/v1/metadata/{}", lcu_base_url(creds), game_id);
  const std::string auth = lcu_auth_header(creds);
  auto client = lcu_client(kHistoryTimeout, settings);
  if (!client) co_return std::unexpected(client.error());
  auto response = co_await base::run_blocking([&] { return client->get(url, {{"Authorization", auth}}); });
  if (!response) co_return std::unexpected(response.error());
  if (response->status != 200) co_return std::optional<base::json>{};
  auto answer = response->json();
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::optional<base::json>{std::move(*answer)};
}

}  // namespace vostel::lcu
