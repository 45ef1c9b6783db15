// The service's rehearsal state, standing in while the client is idle. The page asks up to five
// times a second and the service may take its whole 5 s time-out, so concurrent checks for the same
// address and sign-in share one request instead of queueing on the service's threads.
#include <functional>
#include <map>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "lcu/lcu.hpp"
#include "store/store.hpp"

namespace vostel::lcu {
namespace {

using Waiter = std::move_only_function<void(std::optional<base::json>)>;

struct Flights {
  std::mutex mu;
  std::map<std::string, std::vector<Waiter>> waiting;  // one entry per request in flight
};

Flights& flights() {
  static Flights* f = new Flights;  // lives until the process ends, like the tasks that use it
  return *f;
}

std::optional<base::json> rehearsal_state(const std::string& url, const std::string& token) {
  base::HttpOptions options;
  options.timeout = kRehearsalTimeout;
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

// Joins the request in flight for this address and token, or starts one on the blocking pool.
base::asio::awaitable<std::optional<base::json>> shared_check(std::string url, std::string token) {
  return base::asio::async_initiate<const base::asio::use_awaitable_t<>, void(std::optional<base::json>)>(
      [](auto handler, std::string url, std::string token) {
        auto ex = base::asio::get_associated_executor(handler, base::runtime().get_executor());
        Waiter waiter = [h = std::move(handler), ex](std::optional<base::json> result) mutable {
          base::asio::post(ex, [h = std::move(h), result = std::move(result)]() mutable { std::move(h)(std::move(result)); });
        };
        std::string key = url + '\n' + token;
        {
          std::lock_guard lock(flights().mu);
          auto [it, first] = flights().waiting.try_emplace(key);
          it->second.push_back(std::move(waiter));
          if (!first) return;
        }
        base::asio::post(base::service_pool(), [key = std::move(key), url = std::move(url), token = std::move(token)] {
          std::optional<base::json> result;
          try {
            result = rehearsal_state(url, token);
          } catch (...) {
            result.reset();  // any failure means no rehearsal
          }
          std::vector<Waiter> waiters;
          {
            std::lock_guard lock(flights().mu);
            auto node = flights().waiting.extract(key);
            waiters = std::move(node.mapped());
          }
          for (auto& w : waiters) w(result);
        });
      },
      base::asio::use_awaitable, std::move(url), std::move(token));
}

}  // namespace

base::asio::awaitable<std::optional<base::json>> check_rehearsal(const LcuSettings& settings) {
  auto session = co_await base::run_blocking([] { return store::load_session(); });
  if (!session) co_return std::nullopt;
  co_return co_await shared_check(settings.rehearsal_url, session->token);
}

}  // namespace vostel::lcu
