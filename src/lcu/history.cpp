// The two game-client reads the history sync shares: recent matches and replay metadata.
#include <fmt/format.h>

#include "lcu/lcu.hpp"

namespace vostel::lcu {

// The end index is inclusive, so count 20 gives begIndex=0&endIndex=19; count 0 gives endIndex=0
// like count 1, which keeps the unsigned subtraction from wrapping round.
std::string match_history_path(std::string_view puuid, std::uint64_t count) {
  return fmt::format("/lol-match-history/v1/products/lol/{}/matches?begIndex=0&endIndex={}",
                     base::path_segment(puuid), count == 0 ? 0 : count - 1);
}

base::asio::awaitable<std::expected<base::json, std::string>> get_match_history(const LcuCreds& creds,
                                                                                 std::string puuid,
                                                                                 std::uint64_t count,
                                                                                 const LcuSettings& settings) {
  // The lambda captures by reference, which holds because the coroutine waits for the job to
  // finish. Each call builds a new client with the 8 s history time-out instead of borrowing a
  // pooled one.
  co_return co_await base::run_blocking_on(base::client_pool(), [&]() -> std::expected<base::json, std::string> {
    auto client = lcu_client(kHistoryTimeout, settings);
    if (!client) return std::unexpected(client.error());
    auto response =
        client->get(lcu_base_url(creds) + match_history_path(puuid, count), {{"Authorization", lcu_auth_header(creds)}});
    // Only a failed transport is an error here; the status code is left to
    // match_history_from_answer.
    if (!response) return std::unexpected(response.error());
    return match_history_from_answer(*response);
  });
}

// A non-200 answer counts as no games, not as an error. Only a body that will not parse fails.
std::expected<base::json, std::string> match_history_from_answer(const base::HttpResponse& response) {
  if (response.status != 200) return base::json::array();
  auto answer = response.json();
  if (!answer) return std::unexpected(answer.error());

  // The games sit one level down, as in {"games":{"games":[...]}}. Any other shape, such as a
  // top-level array, gives an empty list.
  if (answer->is_object()) {
    auto outer = answer->find("games");
    if (outer != answer->end() && outer->is_object()) {
      auto inner = outer->find("games");
      if (inner != outer->end() && inner->is_array()) return std::move(*inner);
    }
  }
  return base::json::array();
}

base::asio::awaitable<std::expected<std::optional<base::json>, std::string>> get_replay_metadata(
    const LcuCreds& creds, std::uint64_t game_id, const LcuSettings& settings) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&]() -> std::expected<std::optional<base::json>, std::string> {
    auto client = lcu_client(kHistoryTimeout, settings);
    if (!client) return std::unexpected(client.error());
    auto response = client->get(fmt::format("{}/lol-replays/v1/metadata/{}", lcu_base_url(creds), game_id),
                                {{"Authorization", lcu_auth_header(creds)}});
    if (!response) return std::unexpected(response.error());
    return replay_metadata_from_answer(*response);
  });
}

std::expected<std::optional<base::json>, std::string> replay_metadata_from_answer(const base::HttpResponse& response) {
  // A non-200 answer means no metadata (an empty optional). The caller can tell this apart from a
  // failed request or a body that will not parse.
  if (response.status != 200) return std::optional<base::json>{};
  auto answer = response.json();
  if (!answer) return std::unexpected(answer.error());
  // Any JSON value is accepted, so an object is not checked for.
  return std::optional<base::json>{std::move(*answer)};
}

}  // namespace vostel::lcu
