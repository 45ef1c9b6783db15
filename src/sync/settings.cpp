/*
 * Builds the default SyncSettings and the helpers the sync jobs share: endpoint URLs, JSON POSTs,
 * sends to the service under a bounded backlog and to the game client on its own pool, the
 * process-wide table of shared runs, and reads of the credential, the saved session and single
 * game-client GETs.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "auth/auth.hpp"
#include "store/store.hpp"
#include "sync/internal.hpp"
#include "vostel/config.hpp"

namespace vostel::sync {

SyncSettings default_settings() {
  SyncSettings s;
  s.api_base = std::string(config::API_BASE);
  s.sleep = [](std::chrono::seconds d) -> base::asio::awaitable<void> {
    // The timer is made on the awaiting coroutine's own executor, so the sleep resumes there.
    base::asio::steady_timer timer(co_await base::asio::this_coro::executor, d);
    co_await timer.async_wait(base::asio::use_awaitable);
  };
  s.clock = &base::system_clock();
  s.replay_size_cap = REPLAY_SIZE_CAP;
  // The heartbeat repeats every 3 s without waiting; a service that never answers must not pile up tasks.
  s.link_timeout = std::chrono::seconds{30};
  s.lcu = lcu::default_settings();
  return s;
}

std::string service_endpoint(const SyncSettings& settings, std::string_view name,
                             const std::vector<std::pair<std::string, std::string>>& query) {
  // Only the values are percent-encoded; api_base, name and keys go in as given, so replay_put
  // with part 2 of 3 ends in ?endpoint=replay_put&part=2&of=3.
  std::string url = fmt::format("{}/index.php?endpoint={}", settings.api_base, name);
  for (const auto& [key, value] : query) url += fmt::format("&{}={}", key, base::percent_encode(value));
  return url;
}

namespace detail {

base::SharedFlight<base::Result>& shared_runs() {
  // At most this many callers wait on one run; the rest are answered at once.
  constexpr std::size_t kMaxWaiters = 64;
  static auto* flight = new base::SharedFlight<base::Result>(kMaxWaiters);  // outlives tasks at exit
  return *flight;
}

base::asio::awaitable<base::Result> join_run(const std::string& key, const std::string& url,
                                             const std::function<base::asio::awaitable<base::Result>()>& run) {
  // An empty result means this caller was turned away, not that the run failed; a run's own error
  // passes through unchanged.
  auto shared = co_await shared_runs().run(key, run);
  if (!shared) co_return std::unexpected(too_many_waiting(url));
  co_return std::move(*shared);
}

std::string too_many_waiting(const std::string& url) {
  return fmt::format("error sending request for url ({}): too many requests waiting", url);
}

base::asio::awaitable<std::expected<base::HttpResponse, std::string>> send(const base::HttpClient& client,
                                                                           base::HttpRequest request) {
  // The slot stays in scope until the send finishes; without one, the call fails at once with the
  // same text as a refused join.
  auto slot = base::service_backlog().take();
  if (!slot) co_return std::unexpected(too_many_waiting(request.url));
  // The lambda captures request by reference; it lives in this coroutine's frame until the send
  // returns.
  co_return co_await base::run_blocking_on(base::service_pool(), [&] { return client.send(request); });
}

base::asio::awaitable<std::expected<base::HttpResponse, std::string>> send_client(const base::HttpClient& client,
                                                                                  base::HttpRequest request) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&] { return client.send(request); });
}

base::HttpRequest json_post(std::string url, const std::string& authorization, const base::json& body) {
  base::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Authorization", authorization}, {"Content-Type", "application/json"}};
  // Canonical text makes equal JSON give equal bytes, which the join keys built from request.body
  // depend on.
  r.body = base::to_canonical(body);
  return r;
}

base::asio::awaitable<std::optional<lcu::LcuCreds>> find_client(const SyncSettings& settings) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&] { return settings.lcu.find(); });
}

base::asio::awaitable<std::optional<std::string>> session_token() {
  // No saved session gives nullopt, which rank_past treats as nothing to do.
  auto session = co_await base::run_blocking([] { return store::load_session(); });
  if (!session) co_return std::nullopt;
  co_return session->token;
}

base::asio::awaitable<std::expected<std::string, std::string>> credential() {
  co_return co_await auth::service_authorization();
}

base::asio::awaitable<std::optional<base::json>> client_read(const SyncSettings& settings, const lcu::LcuCreds& creds,
                                                             std::string path, std::chrono::milliseconds timeout) {
  auto client = lcu::lcu_client(timeout, settings.lcu);
  if (!client) co_return std::nullopt;
  base::HttpRequest r;
  r.url = lcu::lcu_base_url(creds) + path;
  r.headers = {{"Authorization", lcu::lcu_auth_header(creds)}};
  auto resp = co_await send_client(*client, std::move(r));
  // A missing client, a failed send, any status other than 200 and an unparsable body all give
  // nullopt, so callers cannot tell them apart.
  if (!resp || resp->status != 200) co_return std::nullopt;
  auto parsed = resp->json();
  if (!parsed) co_return std::nullopt;
  co_return std::move(*parsed);
}

}  // namespace detail
}  // namespace vostel::sync
