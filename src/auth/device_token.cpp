#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/async.hpp"

namespace vostel::auth {
namespace {

using base::json;
using Outcome = std::expected<std::string, std::string>;

// One read-or-register at a time: callers that arrive while another runs share its outcome, so a
// first start registers the install once, and a service that never answers holds one registration
// (not one after another, each waiting its whole time-out) and a bounded number of waiters.
constexpr std::size_t kMaxRegistrationWaiters = 64;

base::SharedFlight<Outcome>& registration_flight() {
  static auto* flight = new base::SharedFlight<Outcome>(kMaxRegistrationWaiters);  // outlives tasks at exit
  return *flight;
}

std::optional<std::string> read_stored_token() {
  auto text = base::read_file(store::app_dir() / "device.json");
  if (!text) return std::nullopt;
  return token_from_device_file(*text);
}

Outcome register_device(const std::string& url, const std::string& label, std::chrono::milliseconds timeout) {
  base::HttpOptions options;
  options.timeout = timeout;  // trust stays the default: the system store, host name checked
  auto client = base::HttpClient::make(options);
  if (!client) return std::unexpected(client.error());
  auto response = client->post_json(url, json{{"label", label}});
  if (!response) return std::unexpected(response.error());
  // The status is not examined: the body alone says whether a token was issued.
  auto answer = response->json();
  if (!answer) return std::unexpected(answer.error());
  auto token = token_from_registration(*answer);
  if (!token) return token;
  if (auto written = base::write_private_atomic(store::app_dir() / "device.json", device_file_text(*token));
      !written)
    return std::unexpected(written.error());  // not handed out: the next call registers again
  return token;
}

}  // namespace

std::optional<std::string> token_from_device_file(std::string_view text) {
  if (!base::valid_utf8(text)) return std::nullopt;
  auto value = base::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("token");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  auto token = it->get<std::string>();
  if (token.empty()) return std::nullopt;
  return token;
}

std::string device_file_text(std::string_view token) {
  return fmt::format("{{\"token\":{}}}", base::json_string_literal(token));
}

std::expected<std::string, std::string> token_from_registration(const json& answer) {
  if (answer.is_object()) {
    if (auto it = answer.find("token"); it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
    if (auto it = answer.find("error"); it != answer.end() && it->is_string())
      return std::unexpected(it->get<std::string>());
  }
  return std::unexpected(std::string("Could not register this device."));
}

base::asio::awaitable<Outcome> device_token_at(std::string registration_url, std::chrono::milliseconds timeout) {
  const std::function<base::asio::awaitable<Outcome>()> read_or_register = [&]() -> base::asio::awaitable<Outcome> {
    if (auto stored = co_await base::run_blocking(&read_stored_token)) co_return *stored;
    auto slot = base::service_backlog().take();
    if (!slot) co_return std::unexpected(std::string("Could not register this device."));
    std::string label = base::env_utf8("HOSTNAME").value_or("");
    co_return co_await base::run_blocking_on(base::service_pool(),
                                             [&] { return register_device(registration_url, label, timeout); });
  };
  auto shared = co_await registration_flight().run(registration_url, read_or_register);
  if (shared) co_return std::move(*shared);
  // Too many callers already wait on a registration: a stored token still serves, nothing else is tried.
  if (auto stored = co_await base::run_blocking(&read_stored_token)) co_return *stored;
  co_return std::unexpected(std::string("Could not register this device."));
}

base::asio::awaitable<Outcome> device_token() { return device_token_at(device_registration_url(), kRegistrationTimeout); }

}  // namespace vostel::auth
