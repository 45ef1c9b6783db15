/*
 * Runs one pass of replay uploads. It reads the player's recent history from the game client and
 * asks the service which candidate matches it wants. For at most REPLAYS_PER_RUN of them it asks
 * the client to download the replay, polls its state until it can be watched, then opens, checks
 * and uploads the file. A process-wide flag lets only one pass run at a time, and a second caller
 * gets 0 at once. A missing client ends the pass with 0, a service failure with its error, and
 * trouble with a single replay is logged and skipped.
 */
#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "store/store.hpp"
#include "sync/internal.hpp"

namespace vostel::sync {
namespace {

using base::json;

// States after which waiting longer is pointless; the wait stops at the first one read after the
// start.
bool is_terminal(std::string_view s) {
  return s == "lost" || s == "incompatible" || s == "missingMetadata" || s == "error";
}

// The `state` text of the client's replay metadata; empty for any failure or shape.
base::asio::awaitable<std::string> read_state(const SyncSettings& settings, const lcu::LcuCreds& creds,
                                              std::uint64_t game_id) {
  auto meta = co_await lcu::get_replay_metadata(creds, game_id, settings.lcu);
  // A failed request, an empty answer and a non-object all give the empty string, which the wait
  // treats as not yet ready.
  if (!meta || !*meta || !(**meta).is_object()) co_return std::string();
  auto it = (**meta).find("state");
  if (it == (**meta).end() || !it->is_string()) co_return std::string();
  co_return it->get<std::string>();
}

base::asio::awaitable<std::optional<std::string>> replay_folder(const SyncSettings& settings, const lcu::LcuCreds& creds) {
  auto folder = co_await detail::client_read(settings, creds, "/lol-replays/v1/rofls/path", detail::kClientTimeout);
  if (!folder || !folder->is_string()) co_return std::nullopt;
  co_return folder->get<std::string>();
}

base::asio::awaitable<void> request_download(const SyncSettings& settings, const lcu::LcuCreds& creds,
                                             std::uint64_t game_id) {
  auto client = lcu::lcu_client(detail::kClientTimeout, settings.lcu);
  if (!client) co_return;
  base::HttpRequest r;
  r.method = "POST";
  r.url = fmt::format("{}/lol-replays/v1/rofls/{}/download", lcu::lcu_base_url(creds), game_id);
  r.headers = {{"Authorization", lcu::lcu_auth_header(creds)}, {"Content-Type", "application/json"}};
  r.body = base::to_canonical(json{{"componentType", "replay-button_match-history"}});
  co_await detail::send_client(*client, std::move(r));  // the outcome does not matter: the wait follows anyway
}

// One replay sync in the process at a time, whoever asks (a reloaded page included).
std::atomic<bool> g_replay_sync_running{false};

struct RunningGuard {
  bool owned = false;
  // exchange returns the previous value, so only the caller that flips false to true owns the
  // flag, and only the owner clears it.
  RunningGuard() { owned = !g_replay_sync_running.exchange(true); }
  ~RunningGuard() {
    if (owned) g_replay_sync_running.store(false);
  }
};

}  // namespace

// An empty state, which is what a failed read gives, also asks for a download.
bool wants_download(std::string_view s) { return s.empty() || s == "download" || s == "checking"; }

std::optional<std::string> note_word(std::string_view s) {
  // "error" is terminal but has no word, so no note is sent for it.
  if (s == "lost" || s == "missingMetadata") return "lost";
  if (s == "incompatible") return "the patch has moved on";
  return std::nullopt;
}

base::asio::awaitable<WaitOutcome> wait_for_replay(std::string first_state,
                                                   std::function<base::asio::awaitable<std::string>()> read,
                                                   Sleeper sleep) {
  WaitOutcome out;
  out.state = std::move(first_state);
  for (;;) {
    // A first reading of "watch" returns ready with 0 s waited and no sleep.
    if (out.state == "watch") {
      out.ready = true;
      co_return out;
    }
    // Readings come every 3 s up to 90 s, so at most 30 follow the first; once waited reaches 90,
    // the loop ends not ready unless the last reading was "watch".
    if (out.waited >= REPLAY_WAIT_LIMIT) co_return out;
    co_await sleep(REPLAY_WAIT_STEP);
    out.waited += REPLAY_WAIT_STEP;
    out.state = co_await read();
    // A terminal first reading only counts once it is read again.
    if (is_terminal(out.state)) co_return out;
  }
}

base::asio::awaitable<std::expected<std::uint32_t, std::string>> sync_replays(std::string puuid, bool enabled,
                                                                              SyncSettings settings) {
  if (!enabled || puuid.empty()) co_return 0u;
  // Held until the coroutine returns, so the flag stays set across every await below.
  RunningGuard guard;
  if (!guard.owned) co_return 0u;

  auto authorization = co_await detail::credential();
  if (!authorization) co_return std::unexpected(authorization.error());
  auto creds = co_await detail::find_client(settings);
  if (!creds) co_return 0u;

  auto history = co_await lcu::get_match_history(*creds, puuid, 30, settings.lcu);
  if (!history) co_return 0u;
  const auto candidates = list_replay_candidates(*history, settings.clock->wall());
  // No candidates ends the pass before any request to the service.
  if (candidates.empty()) co_return 0u;

  base::HttpOptions options;
  options.timeout = std::chrono::seconds{60};
  auto service = base::HttpClient::make(options);
  if (!service) co_return std::unexpected(service.error());

  json ids = json::array();
  for (const auto& c : candidates) ids.push_back(c.match_id);
  json wanted_body = json::object();
  wanted_body["ids"] = std::move(ids);
  auto answer = co_await detail::send(
      *service, detail::json_post(service_endpoint(settings, "replay_wanted"), *authorization, wanted_body));
  if (!answer) co_return std::unexpected(answer.error());
  // A non-200 answer is not an error of the pass; it just yields 0 replays.
  if (answer->status != 200) co_return 0u;
  auto parsed = answer->json();
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto wanted = wanted_ids(*parsed);
  if (wanted.empty()) co_return 0u;

  auto folder = co_await replay_folder(settings, *creds);
  if (!folder) {
    store::log_line("replays: the client named no replay folder");
    co_return 0u;
  }

  std::uint32_t sent = 0;
  std::uint32_t taken = 0;
  for (const auto& c : candidates) {
    // Candidates keep the history's order; the service's list only filters them.
    if (std::ranges::find(wanted, c.match_id) == wanted.end()) continue;
    // taken counts attempts, not uploads: a wanted replay that fails later still uses one of the
    // slots.
    if (taken == REPLAYS_PER_RUN) break;
    ++taken;

    std::string first = co_await read_state(settings, *creds, c.game_id);
    if (wants_download(first)) co_await request_download(settings, *creds, c.game_id);
    // The lambda refers to these locals, which live until the wait returns.
    const lcu::LcuCreds run_creds = *creds;
    const std::uint64_t game_id = c.game_id;
    auto outcome = co_await wait_for_replay(
        std::move(first), [&settings, &run_creds, game_id]() { return read_state(settings, run_creds, game_id); }, settings.sleep);

    if (!outcome.ready) {
      store::log_line(fmt::format("replay {}: the client has none ({})", c.match_id,
                                  outcome.state.empty() ? "no answer" : outcome.state));
      // Only the lost, missingMetadata and incompatible states send a note, and the note's
      // response is not checked.
      if (auto word = note_word(outcome.state)) {
        json note = json::object();
        note["match_id"] = c.match_id;
        note["note"] = fmt::format("The client has no replay: {}", *word);
        co_await detail::send(*service,
                              detail::status_only(detail::json_post(service_endpoint(settings, "replay_note"), *authorization, note)));
      }
      continue;
    }

    auto name = replay_file_name(c.match_id);
    if (!name) {
      // Only reached by a platform id that could not be a file name; the raw text stays out of the path.
      store::log_line(fmt::format("replay {}: could not read {}: {}", c.match_id,
                                  replay_path(*folder, std::string(c.match_id) + ".rofl"), "unsafe file name"));
      continue;
    }
    const std::string path = replay_path(*folder, *name);
    // Opening reads and hashes the whole file up to the size cap, so it runs on the blocking pool.
    auto file = co_await base::run_blocking([&] { return open_replay_file(path, settings.replay_size_cap); });
    if (!file) {
      store::log_line(fmt::format("replay {}: could not read {}: {}", c.match_id, path, file.error()));
      continue;
    }
    // A file shorter than 4 bytes or not starting with "RIOT" is skipped without contacting the
    // service.
    if (!file->starts_riot) {
      store::log_line(fmt::format("replay {}: not a .rofl", c.match_id));
      continue;
    }
    if (co_await upload_replay(*service, settings, *authorization, c.match_id, *file)) ++sent;
  }
  co_return sent;
}

base::asio::awaitable<base::Result> replays_sync(base::json args) {
  co_return co_await replays_sync_with(std::move(args), default_settings());
}

base::asio::awaitable<base::Result> replays_sync_with(base::json args, SyncSettings settings) {
  auto puuid = base::arg_text(args, "replays_sync", "puuid");
  if (!puuid) co_return std::unexpected(puuid.error());
  auto enabled = base::arg_bool(args, "replays_sync", "enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  // The pass's count or error becomes the command's result; an empty puuid or enabled false gives
  // 0, not an error.
  auto count = co_await sync_replays(std::move(*puuid), *enabled, std::move(settings));
  if (!count) co_return std::unexpected(count.error());
  co_return base::json(*count);
}

}  // namespace vostel::sync
