// The player signed in to the game client, as the page links and announces it.
#include "lcu/lcu.hpp"

namespace vostel::lcu {
namespace {

// The camelCase key wins when present, even with a value that is not a string.
std::string name_field(const base::json& chat, const char* key, const char* fallback) {
  // A chat answer that is not an object yields empty names rather than an error.
  if (!chat.is_object()) return {};
  auto it = chat.find(key);
  // The fallback is looked up only when the first key is absent, so {"gameName":5,"game_name":"x"}
  // gives an empty name.
  if (it == chat.end()) it = chat.find(fallback);
  if (it == chat.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The chat request is sent only after the summoner answer passes its checks. A failed summoner
// read never reaches the chat endpoint.
base::Result fetch_current_summoner_blocking(const LcuCreds& creds, const LcuSettings& settings) {
  auto client = lcu_client(kSummonerTimeout, settings);
  if (!client) return std::unexpected(client.error());
  const std::string base_url = lcu_base_url(creds);
  const base::Headers auth{{"Authorization", lcu_auth_header(creds)}};
  auto me = client->get(base_url + "/lol-summoner/v1/current-summoner", auth);
  if (!me) return std::unexpected(me.error());
  auto summoner = summoner_from_answer(*me);
  if (!summoner) return std::unexpected(summoner.error());

  auto chat = client->get(base_url + "/lol-chat/v1/me", auth);
  // A transport failure on chat fails the whole read, while a non-200 chat answer still gives a
  // player with empty names.
  if (!chat) return std::unexpected(chat.error());
  return current_player(*summoner, *chat);
}

}  // namespace

// A non-200 status, a non-object body, or a puuid that is missing, not a string or empty all give
// the same text. A body that will not parse gives the parser's own error instead.
base::Result summoner_from_answer(const base::HttpResponse& me) {
  const std::string not_detected = "Could not detect summoner";
  if (me.status != 200) return std::unexpected(not_detected);
  auto summoner = me.json();
  if (!summoner) return std::unexpected(summoner.error());
  if (!summoner->is_object()) return std::unexpected(not_detected);
  auto puuid = summoner->find("puuid");
  if (puuid == summoner->end() || !puuid->is_string() || puuid->get_ref<const std::string&>().empty()) {
    return std::unexpected(not_detected);
  }
  return summoner;
}

base::Result current_player(const base::json& summoner, const base::HttpResponse& chat) {
  std::string game_name, tag_line;
  if (chat.status == 200) {
    auto parsed = chat.json();
    if (!parsed) return std::unexpected(parsed.error());
    game_name = name_field(*parsed, "gameName", "game_name");
    tag_line = name_field(*parsed, "gameTag", "game_tag");
  }

  // Only a plain non-negative integer counts; nlohmann keeps those as unsigned.
  std::uint64_t level = 0;
  // A negative or fractional level, such as -3 or 30.5, is not stored as unsigned and leaves 0.
  auto lvl = summoner.find("summonerLevel");
  if (lvl != summoner.end() && lvl->is_number_unsigned()) level = lvl->get<std::uint64_t>();

  return base::json{
      {"game_name", std::move(game_name)},
      {"puuid", summoner.at("puuid")},
      {"summoner_level", level},
      {"tag_line", std::move(tag_line)},
  };
}

base::asio::awaitable<base::Result> fetch_current_summoner(const LcuCreds& creds, const LcuSettings& settings) {
  // Uses credentials the caller already has. get_current_summoner_with instead runs discovery
  // inside the same blocking job.
  co_return co_await base::run_blocking_on(base::client_pool(), [&] { return fetch_current_summoner_blocking(creds, settings); });
}

base::asio::awaitable<base::Result> get_current_summoner_with(const LcuSettings& settings) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&]() -> base::Result {
    auto creds = settings.find();
    // When discovery finds no client, the summoner endpoint is never asked.
    if (!creds) return std::unexpected(std::string("League client not running"));
    return fetch_current_summoner_blocking(*creds, settings);
  });
}

base::asio::awaitable<base::Result> get_current_summoner(base::json) {
  return get_current_summoner_with(default_settings());
}

}  // namespace vostel::lcu
