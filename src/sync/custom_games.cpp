/*
 * Sends the custom games found in the game client's recent history to the service.
 * sync_custom_games gets the service credential and the client, reads the player's match history,
 * and posts the candidate ids to games_wanted. For each id the service asks for, it reads the full
 * game from the client, fills in missing player identities from the summoner endpoint, and posts
 * the game with a champion id-to-alias map to game_seen, counting the posts answered with 200.
 * games_sync_with wraps this as a command keyed by player, so overlapping calls share one run. The
 * helpers read the client's JSON loosely, skipping elements of the wrong shape.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "store/store.hpp"
#include "sync/internal.hpp"

namespace vostel::sync {
namespace {

using base::json;

// Negative values and floats never count; with min 1, both -3 and 0 give nullopt and 7 gives 7.
std::optional<std::uint64_t> whole_at_least(const json& v, std::uint64_t min) {
  std::optional<std::uint64_t> n;
  if (v.is_number_unsigned()) n = v.get<std::uint64_t>();
  else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (n && *n >= min) return n;
  return std::nullopt;
}

// An empty string counts as missing, so apply_summoners fills it.
bool has_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Elements of participantIdentities that carry a player object.
template <class J, class F>
void for_each_player(J& record, F f) {
  // The template lets one walker serve both const reads in players_to_fill and edits in
  // apply_summoners.
  if (!record.is_object()) return;
  auto ids = record.find("participantIdentities");
  if (ids == record.end() || !ids->is_array()) return;
  for (auto& identity : *ids) {
    if (!identity.is_object()) continue;
    auto player = identity.find("player");
    if (player != identity.end() && player->is_object()) f(*player);
  }
}

// The first `max` characters (not bytes) of a text read lossily.
std::string first_chars(std::string_view bytes, std::size_t max) {
  std::string text = base::lossy_utf8(bytes);
  std::size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, and the loop stops at the lead byte of
    // character max+1, so no character is split; "héllo" with max 2 keeps "hé", which is 3 bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max) break;
      ++chars;
    }
  }
  text.resize(i);
  return text;
}

}  // namespace

// Non-string elements are skipped, and an absent or non-array "wanted" gives an empty list, which
// ends the sync with 0.
std::vector<std::string> wanted_ids(const json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("wanted");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Keys are the decimal id as text, because JSON object keys are strings; {"id":1,"alias":"X"}
// gives {"1":"X"}. Ids below 1 and empty aliases are skipped, and a later entry with the same id
// overwrites an earlier one.
json champion_names(const json& summary) {
  json names = json::object();
  if (!summary.is_array()) return names;
  for (const auto& entry : summary) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    auto alias = entry.find("alias");
    if (id == entry.end() || alias == entry.end()) continue;
    auto n = whole_at_least(*id, 1);
    if (!n || !alias->is_string() || alias->get_ref<const std::string&>().empty()) continue;
    names[std::to_string(*n)] = *alias;
  }
  return names;
}

// The ids 1 and 2 give "[1,2]", percent-encoded for use in the query string.
std::string encode_summoner_ids(const std::vector<std::uint64_t>& ids) {
  return base::percent_encode(fmt::format("[{}]", fmt::join(ids, ",")));
}

// Players that already have a non-empty puuid are left out, and so are summoner ids that are
// missing, zero or not whole numbers.
std::vector<std::uint64_t> players_to_fill(const json& record) {
  std::vector<std::uint64_t> ids;
  for_each_player(record, [&](const json& player) {
    if (has_text(player, "puuid")) return;
    auto sid = player.find("summonerId");
    if (sid == player.end()) return;
    if (auto n = whole_at_least(*sid, 1)) ids.push_back(*n);
  });
  return ids;
}

void apply_summoners(json& record, const json& summoners) {
  if (!summoners.is_array()) return;
  for_each_player(record, [&](json& player) {
    std::uint64_t sid = 0;
    // A player with no usable summonerId is looked up as 0.
    if (auto it = player.find("summonerId"); it != player.end()) sid = whole_at_least(*it, 0).value_or(0);
    const json* match = nullptr;
    for (const auto& entry : summoners) {
      if (!entry.is_object()) continue;
      auto it = entry.find("summonerId");
      if (it == entry.end()) continue;
      auto n = whole_at_least(*it, 0);
      // The first matching entry wins.
      if (n && *n == sid) {
        match = &entry;
        break;
      }
    }
    if (!match) return;
    // Copies whatever JSON value the match holds for each key, even a non-string, but never
    // replaces a non-empty string already on the player.
    for (const char* key : {"puuid", "gameName", "tagLine", "displayName"}) {
      auto it = match->find(key);
      if (it == match->end() || has_text(player, key)) continue;
      player[key] = *it;
    }
  });
}

base::asio::awaitable<std::expected<std::uint32_t, std::string>> sync_custom_games(std::string puuid,
                                                                                   SyncSettings settings) {
  // Only a credential failure is an error; a missing client or an empty puuid ends the run with 0
  // games.
  auto authorization = co_await detail::credential();
  if (!authorization) co_return std::unexpected(authorization.error());
  auto creds = co_await detail::find_client(settings);
  if (!creds) co_return 0u;
  if (puuid.empty()) co_return 0u;

  json history = json::array();
  auto read = co_await lcu::get_match_history(*creds, puuid, 30, settings.lcu);
  // A failed history read is logged, and the run goes on with an empty history, so the service
  // still gets the seen report.
  if (!read) store::log_line(fmt::format("custom games: the client gave no history: {}", read.error()));
  else if (read->is_array()) history = std::move(*read);

  const auto candidates = list_custom_candidates(history, settings.clock->wall());
  json ids = json::array();
  for (const auto& c : candidates) ids.push_back(c.match_id);
  json queues = json::array();
  // The report carries the queue ids of the first 30 entries (-1 where unreadable) and the total
  // entry count.
  for (std::size_t i = 0; i < history.size() && i < 30; ++i) queues.push_back(entry_queue_id(history[i]));
  json seen = json::object();
  seen["games"] = history.size();
  seen["queues"] = std::move(queues);
  json wanted_body = json::object();
  wanted_body["ids"] = std::move(ids);
  wanted_body["seen"] = std::move(seen);

  base::HttpOptions options;
  options.timeout = std::chrono::seconds{15};
  auto service = base::HttpClient::make(options);
  if (!service) co_return std::unexpected(service.error());

  // games_wanted is posted even with no candidates, so the service still hears what the client
  // holds; the empty check comes after.
  auto answer = co_await detail::send(
      *service, detail::json_post(service_endpoint(settings, "games_wanted"), *authorization, wanted_body));
  if (!answer) co_return std::unexpected(answer.error());
  if (candidates.empty()) {
    store::log_line(fmt::format("custom games: none in the client's last {} games", history.size()));
    co_return 0u;
  }
  // Any status other than 200 on games_wanted ends the run quietly with 0.
  if (answer->status != 200) co_return 0u;
  auto parsed = answer->json();
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto wanted = wanted_ids(*parsed);
  store::log_line(fmt::format("custom games in the client: {}, wanted: {}", candidates.size(), wanted.size()));
  if (wanted.empty()) co_return 0u;

  json champions = json::object();
  // The champion summary is optional: when the read fails, champions stays an empty object and
  // games are still sent.
  if (auto summary =
          co_await detail::client_read(settings, *creds, "/lol-game-data/assets/v1/champion-summary.json", detail::kClientTimeout))
    champions = champion_names(*summary);

  std::uint32_t count = 0;
  for (const auto& c : candidates) {
    // Only candidates the service named are read from the client, in candidate order.
    if (std::ranges::find(wanted, c.match_id) == wanted.end()) continue;
    auto record =
        co_await detail::client_read(settings, *creds, "/lol-match-history/v1/games/" + std::to_string(c.game_id), detail::kClientTimeout);
    if (!record) {
      store::log_line(fmt::format("custom game {}: the client gave no game", c.match_id));
      continue;
    }
    // When the summoner lookup fails, the record is sent as read.
    if (auto missing = players_to_fill(*record); !missing.empty()) {
      if (auto summoners = co_await detail::client_read(
              settings, *creds, "/lol-summoner/v2/summoners?ids=" + encode_summoner_ids(missing), detail::kClientTimeout))
        apply_summoners(*record, *summoners);
    }
    json body = json::object();
    body["champions"] = champions;
    body["game"] = std::move(*record);
    auto posted =
        co_await detail::send(*service, detail::status_only(detail::json_post(service_endpoint(settings, "game_seen"), *authorization, body)));
    if (!posted) {
      store::log_line(fmt::format("custom game {} not sent: {}", c.match_id, posted.error()));
    } else if (posted->status == 200) {
      ++count;
      store::log_line(fmt::format("custom game sent: {}", c.match_id));
    } else {
      store::log_line(
          fmt::format("custom game {} refused: {} {}", c.match_id, posted->status, first_chars(posted->body, 200)));
    }
  }
  co_return count;
}

base::asio::awaitable<base::Result> games_sync(base::json args) {
  // The command form runs with default_settings; games_sync_with lets other settings be passed in.
  co_return co_await games_sync_with(std::move(args), default_settings());
}

base::asio::awaitable<base::Result> games_sync_with(base::json args, SyncSettings settings) {
  auto puuid = base::arg_text(args, "games_sync", "puuid");
  if (!puuid) co_return std::unexpected(puuid.error());
  // The page's timers do not wait for a run: a call for the same player joins the one under way.
  const std::function<base::asio::awaitable<base::Result>()> run = [&]() -> base::asio::awaitable<base::Result> {
    auto count = co_await sync_custom_games(*puuid, settings);
    if (!count) co_return std::unexpected(count.error());
    co_return base::json(*count);
  };
  // The newline separates the command name from the puuid, so each player gets a separate key;
  // puuid "abc" gives "games_sync\nabc".
  const std::string key = "games_sync\n" + *puuid;
  co_return co_await detail::join_run(key, service_endpoint(settings, "games_wanted"), run);
}

}  // namespace vostel::sync
