// The relay's process-wide cells and the sending half of a live connection (internal).
//
// Lock order: RelayConfig before RelayLoopRunning; RelayConfig before RelayConnection (going live);
// RelayConnection before RelayLastError. A writer's locks are never taken while a cell lock is held.
#pragma once

#include <atomic>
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

#include "base/async.hpp"
#include "relay/relay.hpp"

namespace vostel::relay {

namespace asio = base::asio;
namespace beast = boost::beast;
using base::AsyncMutex;
using base::Cell;
using base::WakeNotify;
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

// One connection's stream. Every operation on it, and every field below, is used on its strand.
struct Link {
  explicit Link(Strand ex);
  Strand strand;
  ssl::context tls;  // must outlive the stream
  WsStream ws;
  std::chrono::steady_clock::time_point last_rx;  // anything at all read from the relay
  // When the oldest Ping not answered since went out (its last byte written), if any.
  std::optional<std::chrono::steady_clock::time_point> ping_out;
  bool silent = false;         // ended by the keep-alive watchdog
  bool write_stalled = false;  // ended because a frame could not be written in time
  bool code_unsent = false;    // ended because a new session code could not be queued
  // The message frame going out, if any, since when; and the one timer that bounds every such frame.
  std::optional<std::chrono::steady_clock::time_point> write_since;
  asio::steady_timer write_watch;
  bool write_watch_armed = false;
  // Our own closing handshake: while it runs, it reads the relay's answer in place of the loop.
  bool closing = false;
  bool close_started = false;
  std::optional<beast::error_code> close_result;
  asio::steady_timer close_done;  // cancelled when the closing handshake has ended
  tcp::socket& socket() { return beast::get_lowest_layer(ws); }
  void drop();  // closes the TCP connection; pending operations fail
};

// Drops the link when the operation it guards has not ended in time, which makes that operation (and
// every other one pending on the stream) fail; `why` is set on the link first. Lives on the strand.
class Deadline {
 public:
  Deadline(const std::shared_ptr<Link>& link, std::chrono::milliseconds d, bool Link::*why = nullptr);
  ~Deadline();
  bool fired() const { return state_->fired; }

 private:
  struct State {
    bool active = true;
    bool fired = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  asio::steady_timer timer_;
};

// The sending half. Messages go out one whole frame at a time under the writer's lock; a Ping or a
// Close does not queue behind waiting messages: the WebSocket puts it between two frames. Every
// frame is bounded once it begins to go out: a relay that stops reading ends the connection.
class RelayWriter {
 public:
  RelayWriter(std::shared_ptr<Link> link, std::chrono::milliseconds write_bound)
      : link_(std::move(link)), write_bound_(write_bound) {}
  asio::awaitable<beast::error_code> send_text(const std::string& text);
  // Sends the value in its compact canonical form. Refused at once when kMaxWaiting messages
  // already wait for the writer.
  asio::awaitable<beast::error_code> send_json(const base::json& value);
  asio::awaitable<beast::error_code> send_ping();
  // Sends a Close without code or reason; the TCP connection is dropped when the relay has not
  // finished the closing handshake within `bound` of the call, whatever the writer is doing.
  asio::awaitable<void> send_close(std::chrono::milliseconds bound);
  const std::shared_ptr<Link>& link() const { return link_; }

  // Messages the page sends while one frame cannot go out wait here; more than this are refused.
  static constexpr int kMaxWaiting = 16;

 private:
  asio::awaitable<beast::error_code> write_locked(std::string_view text);
  std::shared_ptr<Link> link_;
  std::chrono::milliseconds write_bound_;
  AsyncMutex mutex_;       // messages
  AsyncMutex ping_mutex_;  // one Ping at a time
  AsyncMutex close_mutex_;
  std::atomic<int> waiting_{0};  // messages waiting for or holding mutex_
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
