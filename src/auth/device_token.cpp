#include <fmt/format.h>

#include "auth/async_lock.hpp"
#include "auth/auth.hpp"

namespace vostel::auth {
namespace {

using base::json;
using Outcome = std::expected<std::string, std::string>;

// One registration at a time: callers that find no token while another registers wait for it and
// then read the token it stored, so a first start registers the install once.
AsyncLock& registration_lock() {
  static AsyncLock* lock = new AsyncLock;  // outlives tasks still running at exit
  return *lock;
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
  auto& lock = registration_lock();
  co_await lock.lock();
  AsyncLockHold hold{lock};
  if (auto stored = co_await base::run_blocking(&read_stored_token)) co_return *stored;
  std::string label = base::env_utf8("HOSTNAME").value_or("");
  co_return co_await base::run_blocking([&] { return register_device(registration_url, label, timeout); });
}

base::asio::awaitable<Outcome> device_token() { return device_token_at(device_registration_url(), kRegistrationTimeout); }

}  // namespace vostel::auth
