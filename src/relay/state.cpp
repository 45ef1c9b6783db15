/*
 * Holds the relay's process-wide cells and the test target override, and implements the operations
 * the commands build on. connect writes the parameters, then starts the connection loop on a fresh
 * strand only while the loop flag is clear, and wakes it. relay_send_message takes the live writer
 * under the connection lock and sends after releasing it. current_target gives the test override
 * when set, else the build settings with default times.
 */
#include <mutex>

#include <fmt/format.h>

#include "relay/state.hpp"
#include "store/store.hpp"
#include "vostel/config.hpp"

namespace vostel::relay {

std::string close_description(const beast::websocket::close_reason& cr) {
  // A Close without payload reads as "no close payload"; code 1000 with reason "bye" gives code
  // 1000 reason "bye".
  if (cr.code == beast::websocket::close_code::none) return "no close payload";
  return fmt::format("code {} reason \"{}\"", static_cast<unsigned>(cr.code), std::string(cr.reason.data(), cr.reason.size()));
}

Cells& cells() {
  // Never destroyed: the loop and its connection may outlive main.
  static Cells* c = new Cells;
  return *c;
}

namespace {
std::mutex target_mu;
std::optional<Target> target_override;
}  // namespace

RelayEndpoint default_endpoint() {
  return RelayEndpoint{std::string(config::RELAY_HOST), config::RELAY_PORT, {}};
}

void set_target_for_testing(RelayEndpoint endpoint, RelayTiming timing) {
  std::lock_guard l(target_mu);
  target_override = Target{std::move(endpoint), timing};
}

Target current_target() {
  std::lock_guard l(target_mu);
  if (target_override) return *target_override;
  return Target{default_endpoint(), RelayTiming{}};
}

asio::awaitable<void> connect(std::string token, std::optional<std::int64_t> userId,
                              std::optional<std::string> deviceToken, std::string sessionCode) {
  auto& c = cells();
  store::log_line("connect() called");
  {
    // Written before the wake below, so a loop that wakes reads the new parameters.
    auto g = co_await c.config.mutex.lock();
    c.config.value = RelayConfigValue{std::move(token), userId, std::move(deviceToken), std::move(sessionCode)};
  }
  // Held across the check, the spawn and the wake, so two concurrent calls start at most one loop.
  auto g = co_await c.loop_running.mutex.lock();
  if (!c.loop_running.value) {
    c.loop_running.value = true;
    store::log_line("spawning connection_loop");
    asio::co_spawn(asio::make_strand(base::runtime()), connection_loop(), asio::detached);
  }
  c.wake.notify_one();
}

asio::awaitable<void> set_last_error(std::string text) {
  auto& c = cells();
  auto g = co_await c.last_error.mutex.lock();
  c.last_error.value = std::move(text);
}

asio::awaitable<std::expected<void, std::string>> relay_send_message(base::json message) {
  auto& c = cells();
  std::shared_ptr<RelayWriter> writer;
  {
    auto g = co_await c.connection.mutex.lock();
    if (!c.connection.value) {
      std::string why;
      {
        // Taken while the connection lock is held, keeping the order connection before last error.
        auto g2 = co_await c.last_error.mutex.lock();
        why = c.last_error.value.value_or("not connected");
      }
      co_return std::unexpected(fmt::format("Not connected ({})", why));
    }
    // The copied pointer keeps the writer alive after the lock is released, so a slow frame never
    // holds the connection cell.
    writer = c.connection.value;
  }
  if (auto ec = co_await writer->send_json(message)) co_return std::unexpected(fmt::format("Send failed: {}", ec.message()));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<bool> loop_running() {
  auto& c = cells();
  auto g = co_await c.loop_running.mutex.lock();
  co_return c.loop_running.value;
}

}  // namespace vostel::relay
