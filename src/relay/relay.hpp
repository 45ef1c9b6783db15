// Relay streaming: one authenticated WebSocket connection to the service's relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/base.hpp"

namespace vostel::relay {

// ---- operations the commands build on -----------------------------------------------------------

// Stores the connection parameters, starts the background task when none runs, and wakes it.
base::asio::awaitable<void> connect(std::string token, std::optional<std::int64_t> userId,
                                    std::optional<std::string> deviceToken, std::string sessionCode);
// Records the text relay_last_error reports ("" stands for no error).
base::asio::awaitable<void> set_last_error(std::string text);
// Sends one JSON value as one Text frame on the live connection.
// Errors: "Not connected ({})", "Send failed: {}".
base::asio::awaitable<std::expected<void, std::string>> relay_send_message(base::json message);

// ---- wire format ----------------------------------------------------------------------------------

base::json auth_json(const std::string& token, const std::optional<std::int64_t>& userId,
                     const std::optional<std::string>& deviceToken, const std::string& sessionCode);
// The authentication frame's text: deviceToken, sessionCode, token, type, userId in that order.
std::string auth_message(const std::string& token, const std::optional<std::int64_t>& userId,
                         const std::optional<std::string>& deviceToken, const std::string& sessionCode);

// ---- the page's commands ----------------------------------------------------------------------------

base::asio::awaitable<base::Result> relay_connect(base::json args);
base::asio::awaitable<base::Result> relay_update_code(base::json args);
base::asio::awaitable<base::Result> relay_send(base::json args);
base::asio::awaitable<base::Result> relay_disconnect(base::json args);
base::asio::awaitable<base::Result> relay_status(base::json args);
base::asio::awaitable<base::Result> relay_last_error(base::json args);

// ---- where and how fast the loop connects ---------------------------------------------------------
// The program always uses the build settings and these times; tests point the loop at a loopback fake
// and scale the times down.

using Resolved = std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string>;
using Resolver = std::function<Resolved(const std::string& host, std::uint16_t port)>;

struct RelayEndpoint {
  std::string host;        // TLS name, Host header and the name looked up
  std::uint16_t port = 0;  // TCP port
  Resolver resolve;        // the system resolver when empty
};
RelayEndpoint default_endpoint();

struct RelayTiming {
  std::chrono::milliseconds lookup{5000};
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds handshake{8000};  // TLS and upgrade together
  std::chrono::milliseconds retry{3000};
  std::chrono::milliseconds keepalive{20000};
  std::chrono::milliseconds close{5000};  // relay_disconnect's Close, from the call to the TCP drop
  std::chrono::milliseconds write{10000};  // any one frame, once it has begun to go out
};

void set_target_for_testing(RelayEndpoint endpoint, RelayTiming timing);

// Whether a connection loop task exists (reads the loop flag under its lock).
base::asio::awaitable<bool> loop_running();

}  // namespace vostel::relay
