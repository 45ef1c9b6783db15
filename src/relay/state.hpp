// The relay's process-wide cells and the sending half of a live connection (internal).
//
// Lock order: RelayConfig before RelayLoopRunning; RelayConfig before RelayConnection (going live);
// RelayConnection before RelayLastError. A writer's lock is never taken while a cell lock is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "relay/async_lock.hpp"
#include "relay/relay.hpp"

namespace vostel::relay {

namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using WsStream = beast::websocket::stream<ssl::stream<tcp::socket>>;

struct RelayConfigValue {
  std::string token;
  std::optional<std::int64_t> userId;
  std::optional<std::string> deviceToken;
  std::string sessionCode;
  bool operator==(const RelayConfigValue&) const = default;
};

// One connection's stream. Every operation on it runs on its strand.
struct Link {
  explicit Link(Strand ex);
  Strand strand;
  ssl::context tls;  // must outlive the stream
  WsStream ws;
  std::chrono::steady_clock::time_point last_rx;  // anything at all read from the relay
  bool silent = false;                            // ended by the keep-alive watchdog
  // Our own closing handshake: while it runs, it reads the relay's answer in place of the loop.
  bool closing = false;
  std::optional<beast::error_code> close_result;
  asio::steady_timer close_done;  // cancelled when the closing handshake has ended
  tcp::socket& socket() { return beast::get_lowest_layer(ws); }
  void drop();  // closes the TCP connection; pending operations fail
};

// The sending half: one frame at a time under its own lock.
class RelayWriter {
 public:
  explicit RelayWriter(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  asio::awaitable<beast::error_code> send_text(const std::string& text);
  // Writes the value in its compact canonical form under the lock, into a buffer kept for the
  // connection's life: a 100 KB state at 10 Hz then allocates nothing per message.
  asio::awaitable<beast::error_code> send_json(const base::json& value);
  asio::awaitable<beast::error_code> send_ping();
  // Sends a Close without code or reason; the TCP connection is dropped when the relay has not
  // finished the closing handshake within `bound`.
  asio::awaitable<void> send_close(std::chrono::milliseconds bound);
  const std::shared_ptr<Link>& link() const { return link_; }

 private:
  asio::awaitable<beast::error_code> write_locked(const std::string& text);
  std::shared_ptr<Link> link_;
  AsyncMutex mutex_;
  std::string buffer_;  // guarded by mutex_
};

struct Cells {
  Cell<RelayConfigValue> config;                      // RelayConfig
  Cell<std::shared_ptr<RelayWriter>> connection;      // RelayConnection
  Cell<std::optional<std::string>> last_error;        // RelayLastError
  Cell<bool> loop_running;                            // RelayLoopRunning
  WakeNotify wake;                                    // RelayWake
};
Cells& cells();

// The endpoint and times the next attempt uses.
struct Target {
  RelayEndpoint endpoint;
  RelayTiming timing;
};
Target current_target();

asio::awaitable<void> connection_loop();

// How the log and relay_last_error name the relay's Close payload.
std::string close_description(const beast::websocket::close_reason& cr);

}  // namespace vostel::relay
