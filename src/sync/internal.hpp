// Helpers shared by the sync jobs; not part of the module's interface.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/async.hpp"
#include "base/base.hpp"
#include "lcu/lcu.hpp"
#include "sync/sync.hpp"

namespace vostel::sync::detail {

// A request to the service, on the service's threads and within its bounded backlog (a full backlog
// fails at once with the HTTP client's error form), so a slow service never holds a run-time thread
// nor delays the game client's reads.
base::asio::awaitable<std::expected<base::HttpResponse, std::string>> send(const base::HttpClient& client,
                                                                           base::HttpRequest request);
// A request to the game client, on the game client's threads.
base::asio::awaitable<std::expected<base::HttpResponse, std::string>> send_client(const base::HttpClient& client,
                                                                                  base::HttpRequest request);
// A request with the Authorization header and the canonical JSON body.
base::HttpRequest json_post(std::string url, const std::string& authorization, const base::json& body);

// For an answer read only for its status (and a few bytes for a log line): the rest is not downloaded.
inline base::HttpRequest status_only(base::HttpRequest r) {
  r.max_body = 64 * 1024;
  r.cut_body = true;
  return r;
}

// The page's timers call again without waiting for the last call. A call that finds a run under the
// same key (the same request, or the same command with the same arguments) waits for that run and
// shares its answer, so a slow service holds one run of each, not one per tick. A call turned away
// because too many already wait answers the HTTP client's error form for `url`, the run's first request.
base::asio::awaitable<base::Result> join_run(const std::string& key, const std::string& url,
                                             const std::function<base::asio::awaitable<base::Result>()>& run);
// The runs `join_run` keeps.
base::SharedFlight<base::Result>& shared_runs();
// The HTTP client's answer for a request refused because too many wait.
std::string too_many_waiting(const std::string& url);

// find_lcu on the game client's threads (it may scan /proc).
base::asio::awaitable<std::optional<lcu::LcuCreds>> find_client(const SyncSettings& settings);
// "Bearer <session token>", else "Bearer <device token>" (the device token may register first).
base::asio::awaitable<std::expected<std::string, std::string>> credential();
// The saved session's token, read on the blocking pool.
base::asio::awaitable<std::optional<std::string>> session_token();

// One GET of the game client on a client of its own; the parsed body only for 200 with JSON.
base::asio::awaitable<std::optional<base::json>> client_read(const SyncSettings& settings, const lcu::LcuCreds& creds,
                                                             std::string path, std::chrono::milliseconds timeout);

inline constexpr std::chrono::milliseconds kClientTimeout{8000};

}  // namespace vostel::sync::detail
