// The service's rehearsal state, standing in while the client is idle. The page asks up to five
// times a second and the service may take its whole 5 s time-out, so concurrent checks for the same
// address and sign-in share one request. The check has threads of its own: behind the sync's
// service requests (which may take a minute each) an idle poll would answer minutes late, after
// newer polls, and move the page's phase back.
#include <functional>

#include "base/async.hpp"
#include "lcu/lcu.hpp"
#include "store/store.hpp"

namespace vostel::lcu {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Requests under way at once; one more finds no thread and counts as no rehearsal. Checks of one
// sign-in share a request, so more than one runs only around a change of sign-in.
constexpr std::size_t kRehearsalThreads = 2;

base::asio::thread_pool& rehearsal_pool() {
  static auto* pool = new base::asio::thread_pool(kRehearsalThreads);  // lives until the process ends
  return *pool;
}

// Held while a request is under way on the check's threads.
base::Places& running() {
  static auto* places = new base::Places(kRehearsalThreads);  // lives until the process ends
  return *places;
}

base::SharedFlight<std::optional<base::json>>& flight() {
  static auto* f = new base::SharedFlight<std::optional<base::json>>(64);  // outlives tasks at exit
  return *f;
}

// Whatever is left of the check's 5 s when the request starts is the request's time-out.
std::optional<base::json> rehearsal_state(const std::string& url, const std::string& token, Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::nullopt;
  base::HttpOptions options;
  options.timeout = std::min(left, kRehearsalTimeout);
  auto client = base::HttpClient::make(std::move(options));
  if (!client) return std::nullopt;
  auto response = client->get(url, {{"Authorization", "Bearer " + token}});
  if (!response || response->status != 200) return std::nullopt;
  auto answer = response->json();
  if (!answer || !answer->is_object()) return std::nullopt;
  auto active = answer->find("active");
  if (active == answer->end() || *active != base::json(true)) return std::nullopt;

  auto phase = answer->find("phase");
  auto copied = [&](const char* key) {
    auto it = answer->find(key);
    return it == answer->end() ? base::json(nullptr) : *it;
  };
  return base::json{
      {"game_name", copied("game_name")},
      {"phase", "Rehearsal"},
      {"rehearsal", true},
      {"rehearsal_phase", phase != answer->end() && phase->is_string() ? *phase : base::json("champselect")},
      {"tag_line", copied("tag_line")},
  };
}

}  // namespace

base::asio::awaitable<std::optional<base::json>> check_rehearsal(const LcuSettings& settings) {
  // The bound runs from the call: a check that joins a request in flight is answered no later than
  // that request's own end, which came earlier.
  const Deadline deadline = std::chrono::steady_clock::now() + kRehearsalTimeout;
  auto session = co_await base::run_blocking([] { return store::load_session(); });
  if (!session) co_return std::nullopt;
  const std::string& url = settings.rehearsal_url;
  const std::string& token = session->token;
  const std::function<base::asio::awaitable<std::optional<base::json>>()> ask =
      [&]() -> base::asio::awaitable<std::optional<base::json>> {
    auto place = running().take();
    if (!place) co_return std::nullopt;
    co_return co_await base::run_blocking_on(rehearsal_pool(), [&]() -> std::optional<base::json> {
      try {
        return rehearsal_state(url, token, deadline);
      } catch (...) {
        return std::nullopt;  // any failure means no rehearsal
      }
    });
  };
  const std::string key = url + '\n' + token;
  auto shared = co_await flight().run(key, ask);
  if (!shared) co_return std::nullopt;  // too many waiting: no rehearsal this time
  co_return std::move(*shared);
}

}  // namespace vostel::lcu
