// The background task that holds the relay connection: wait for a wake-up, connect in four
// phases, stay live until the connection ends, then retry after a fixed delay or end.
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "relay/state.hpp"
#include "store/store.hpp"

namespace vostel::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBuffer = 128 * 1024;

void log(std::string_view line) { store::log_line(line); }

// The system's lookup: Asio's resolver, blocking on the calling thread. No flags: every address the
// system knows, as a plain getaddrinfo gives them (Asio's default "address configured" would drop
// loopback-only answers on a machine without a network).
Resolved system_lookup(const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(base::runtime());
  beast::error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::flags(), ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& r : results) out.push_back(r.endpoint());
  return out;
}

// The bounded name lookup, on a thread of its own (never the pools that requests to other peers use).
// A lookup cannot be interrupted once begun: one that outlives the bound is given up, its thread ends
// by itself and its late answer is dropped. The next attempt's lookup does not wait for it (Asio's
// asynchronous resolver runs all lookups one after another on one thread, so lookups hung in a DNS
// outage would make the attempts after the outage time out too).
asio::awaitable<std::optional<Resolved>> resolve_bounded(const RelayEndpoint& ep, std::chrono::milliseconds bound) {
  struct Shared {
    explicit Shared(asio::any_io_executor ex) : timer(ex) {}
    std::mutex mu;
    std::optional<Resolved> result;
    asio::steady_timer timer;
  };
  auto sh = std::make_shared<Shared>(co_await asio::this_coro::executor);
  sh->timer.expires_after(bound);
  Resolver lookup = ep.resolve ? ep.resolve : Resolver(&system_lookup);
  std::thread([sh, lookup = std::move(lookup), host = ep.host, port = ep.port] {
    Resolved r = lookup(host, port);
    {
      std::lock_guard l(sh->mu);
      sh->result = std::move(r);
    }
    asio::post(sh->timer.get_executor(), [sh] { sh->timer.cancel(); });
  }).detach();
  co_await sh->timer.async_wait(kTuple);
  std::lock_guard l(sh->mu);
  co_return sh->result;  // none: timed out
}

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}


asio::awaitable<void> wait_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kTuple);
}

struct KeepaliveState {
  explicit KeepaliveState(Strand ex) : timer(ex) {}
  asio::steady_timer timer;
  bool stopped = false;
  int owed = 0;          // ticks whose Ping has not gone out yet
  bool sending = false;  // a Ping is on its way (it may wait for the frame being written)
};

// Sends the Pings owed, one after the other; a failed one ends the keep-alive silently.
asio::awaitable<void> send_owed_pings(std::shared_ptr<RelayWriter> writer, std::shared_ptr<KeepaliveState> st) {
  st->sending = true;
  while (st->owed > 0 && !st->stopped) {
    --st->owed;
    if (auto ec = co_await writer->send_ping()) {
      st->stopped = true;
      st->timer.cancel();
    }
  }
  st->sending = false;
}

// Pings on a fixed schedule, without waiting for a Ping to go out before the next tick, so the
// watchdog below keeps its schedule while messages stream or a frame is slow to go out. A relay that
// has sent nothing at all for two periods, although a Ping went out at least a period ago, is taken
// for gone: the TCP connection is dropped so the loop reconnects. Silence is counted from the last
// frame received; a Ping that waited behind a long write counts from when it went out.
asio::awaitable<void> relay_keepalive(std::shared_ptr<RelayWriter> writer, std::shared_ptr<KeepaliveState> st,
                                      std::chrono::milliseconds interval) {
  auto next = Clock::now() + interval;  // the interval's immediate first tick is consumed
  Link& link = *writer->link();
  for (;;) {
    st->timer.expires_at(next);
    co_await st->timer.async_wait(kTuple);
    if (st->stopped) co_return;
    next += interval;
    const auto now = Clock::now();
    if (link.ping_out && link.last_rx < *link.ping_out && now - link.last_rx >= 2 * interval &&
        now - *link.ping_out >= interval) {
      link.silent = true;
      link.drop();
      co_return;
    }
    ++st->owed;
    if (!st->sending) asio::co_spawn(link.strand, send_owed_pings(writer, st), asio::detached);
  }
}

// retry: after the fixed wait; at_once: nothing failed (we closed the connection ourselves and new
// credentials came meanwhile), so there is nothing to wait for.
enum class AttemptEnd { retry, at_once, task_ended };

// One attempt's failure: its log line and its RelayLastError text.
asio::awaitable<AttemptEnd> fail(std::string line, std::string error) {
  log(line);
  co_await set_last_error(std::move(error));
  co_return AttemptEnd::retry;
}

// Clears the loop flag while RelayConfig is held, when the parameters hold no token.
// Returns true when the task is to end.
asio::awaitable<bool> end_if_no_token() {
  auto& c = cells();
  auto g = co_await c.config.mutex.lock();
  if (!c.config.value.token.empty()) co_return false;
  auto g2 = co_await c.loop_running.mutex.lock();
  c.loop_running.value = false;
  co_return true;
}

// Phases 2 to 4 and the live connection, on the link's strand (every operation on the stream runs
// there, also those of senders from other tasks).
asio::awaitable<AttemptEnd> on_link(std::shared_ptr<Link> link, RelayEndpoint ep, RelayTiming timing,
                                    tcp::endpoint address, RelayConfigValue copy) {
  auto& c = cells();
  std::optional<std::pair<std::string, std::string>> failure;
  {
    Deadline deadline(link, timing.connect);
    auto [ec] = co_await link->socket().async_connect(address, kTuple);
    if (deadline.fired()) failure.emplace("phase 2 failed: tcp timed out after 5s", "tcp connect timed out after 5s");
    else if (ec) failure.emplace(fmt::format("phase 2 failed: tcp error {}", ec.message()), fmt::format("tcp connect failed: {}", ec.message()));
  }
  if (failure) co_return co_await fail(failure->first, failure->second);
  {
    // A live stream: each message goes out at once instead of waiting on the relay's delayed ACK
    // for its last partial segment (Nagle), which cost tens of milliseconds per large message.
    beast::error_code ignored;
    link->socket().set_option(tcp::no_delay(true), ignored);
  }
  log("phase 2 ok: tcp connected");

  // Phase 3: TLS (system trust store, SNI, host-name check) and the upgrade, bounded together.
  log("phase 3: tls handshake + ws upgrade");
  {
    beast::error_code ec;
    link->tls.set_default_verify_paths(ec);  // honours SSL_CERT_FILE / SSL_CERT_DIR
    link->tls.set_verify_mode(ssl::verify_peer);
    SSL* s = link->ws.next_layer().native_handle();
    SSL_set_tlsext_host_name(s, ep.host.c_str());
    SSL_set1_host(s, ep.host.c_str());
    link->ws.next_layer().set_verify_mode(ssl::verify_peer);
    Deadline deadline(link, timing.handshake);
    std::tie(ec) = co_await link->ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (!ec) {
      const std::string host_header = ep.port == 443 ? ep.host : fmt::format("{}:{}", ep.host, ep.port);
      std::tie(ec) = co_await link->ws.async_handshake(host_header, "/ws", kTuple);
    }
    if (deadline.fired()) failure.emplace("phase 3 failed: timed out after 8s", "tls/upgrade timed out after 8s");
    else if (ec) failure.emplace(fmt::format("phase 3 failed: {}", ec.message()), fmt::format("tls/upgrade failed: {}", ec.message()));
  }
  if (failure) {
    link->drop();
    co_return co_await fail(failure->first, failure->second);
  }
  log("phase 3 ok: ws connected");

  // Phase 4: authenticate, then go live.
  link->ws.text(true);
  link->ws.auto_fragment(false);  // every message is exactly one frame
  // Masking goes through this buffer: at Beast's 4 KB a 100 KB game state takes 25 writes.
  link->ws.write_buffer_bytes(kWriteBuffer);
  link->last_rx = Clock::now();
  link->ws.control_callback([l = link.get()](beast::websocket::frame_type, std::string_view) {
    l->last_rx = Clock::now();
  });
  auto writer = std::make_shared<RelayWriter>(link, timing.write);
  // Authenticate with the parameters that are current when the writer goes in: a disconnect or
  // a code change that landed during the phases must not leave the relay with stale ones.
  std::optional<RelayConfigValue> sent;
  for (;;) {
    {
      auto g = co_await c.config.mutex.lock();
      if (c.config.value.token.empty()) {
        log("abort: empty token");
        {
          auto g2 = co_await c.loop_running.mutex.lock();
          c.loop_running.value = false;
        }
        g.unlock();
        co_await writer->send_close(timing.close);
        link->drop();
        co_return AttemptEnd::task_ended;
      }
      if (sent && c.config.value == *sent) {
        log("phase 4 ok: auth sent, connection live");
        auto g2 = co_await c.connection.mutex.lock();
        c.connection.value = writer;
        break;
      }
      copy = c.config.value;
    }
    const auto ec = co_await writer->send_text(auth_message(copy.token, copy.userId, copy.deviceToken, copy.sessionCode));
    if (ec) {
      link->drop();
      co_return co_await fail(fmt::format("phase 4 failed: auth send error {}", ec.message()),
                              fmt::format("auth send failed: {}", ec.message()));
    }
    sent = copy;
  }
  co_await set_last_error("");
  auto keepalive = std::make_shared<KeepaliveState>(link->strand);
  asio::co_spawn(link->strand, relay_keepalive(writer, keepalive, timing.keepalive), asio::detached);

  // Live: read and drop whatever comes; Beast answers Pings with their payload.
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await link->ws.async_read(buffer, kTuple);
    if (!ec) {
      link->last_rx = Clock::now();
      buffer.clear();
      continue;
    }
    if (link->closing) {
      // relay_disconnect's Close ended it (whatever the read then saw): the relay either answered
      // it, or the bound ran out and the connection was dropped. That is no relay error, so nothing
      // is recorded for the page; the next connection's outcome will be.
      if (link->close_started && !link->close_result) co_await link->close_done.async_wait(kTuple);
      log((link->close_result && !*link->close_result)
              ? "connection closed by connector: close answered"
              : "connection closed by connector: close not answered, connection dropped");
    } else if (ec == beast::websocket::error::closed) {
      const std::string d = close_description(link->ws.reason());
      log(fmt::format("connection closed by server: {}", d));
      co_await set_last_error(fmt::format("closed by server: {}", d));
    } else if (link->write_stalled) {
      log("stream error: a frame could not be written within 10s");
      co_await set_last_error("stream error: a frame could not be written within 10s");
    } else if (link->silent) {
      log("stream error: nothing received for two keep-alive periods");
      co_await set_last_error("stream error: nothing received for two keep-alive periods");
    } else if (link->code_unsent) {
      log("stream error: a new session code could not be queued");
      co_await set_last_error("stream error: a new session code could not be queued");
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      log("stream ended (no close frame)");
      co_await set_last_error("stream ended");
    } else {
      log(fmt::format("stream error: {}", ec.message()));
      co_await set_last_error(fmt::format("stream error: {}", ec.message()));
    }
    break;
  }

  // End of the connection.
  keepalive->stopped = true;
  keepalive->timer.cancel();
  link->drop();
  {
    auto g = co_await c.connection.mutex.lock();
    c.connection.value.reset();
  }
  if (co_await end_if_no_token()) co_return AttemptEnd::task_ended;
  // Credentials stored while our own Close was under way (sign-out hands over to the device token)
  // are used as soon as the old connection has ended, without the retry wait.
  co_return link->closing ? AttemptEnd::at_once : AttemptEnd::retry;
}

asio::awaitable<AttemptEnd> attempt(RelayConfigValue copy) {
  const Target target = current_target();
  const RelayEndpoint& ep = target.endpoint;
  const RelayTiming& timing = target.timing;

  // Phase 1: the name lookup, first address only.
  log("phase 1: resolving dns");
  auto looked_up = co_await resolve_bounded(ep, timing.lookup);
  if (!looked_up) co_return co_await fail("phase 1 failed: dns timed out after 5s", "dns timed out after 5s");
  if (!*looked_up) {
    co_return co_await fail(fmt::format("phase 1 failed: dns error {}", looked_up->error()),
                            fmt::format("dns failed: {}", looked_up->error()));
  }
  if ((*looked_up)->empty()) co_return co_await fail("phase 1 failed: no addresses returned", "dns resolved zero addresses");
  const tcp::endpoint address = (*looked_up)->front();
  const std::string address_text = endpoint_text(address);
  log(fmt::format("phase 1 ok: resolved {} -> {}", ep.host, address_text));

  // Phase 2 onwards: TCP connect to that one address.
  log(fmt::format("phase 2: tcp connect to {}", address_text));
  auto link = std::make_shared<Link>(asio::make_strand(base::runtime()));
  auto strand = link->strand;
  co_return co_await asio::co_spawn(strand, on_link(std::move(link), ep, timing, address, std::move(copy)),
                                    asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> connection_loop() {
  auto& c = cells();
  log("connection_loop entered, waiting for notify");
  for (;;) {
    co_await c.wake.wait();
    log("notified, starting connect attempt");
    RelayConfigValue copy;
    {
      auto g = co_await c.config.mutex.lock();
      if (c.config.value.token.empty()) {
        log("abort: empty token");
        auto g2 = co_await c.loop_running.mutex.lock();
        c.loop_running.value = false;
        co_return;
      }
      copy = c.config.value;
    }
    AttemptEnd end = AttemptEnd::retry;
    std::optional<std::string> unexpected;
    try {
      end = co_await attempt(std::move(copy));
    } catch (const std::exception& e) {
      unexpected = e.what();
    }
    if (unexpected) {
      // Never leave the loop flag set without a task behind it: record and retry.
      log(fmt::format("stream error: {}", *unexpected));
      co_await set_last_error(fmt::format("stream error: {}", *unexpected));
    }
    if (end == AttemptEnd::task_ended) co_return;
    if (end == AttemptEnd::retry) co_await wait_for(current_target().timing.retry);
    c.wake.notify_one();
  }
}

}  // namespace vostel::relay
