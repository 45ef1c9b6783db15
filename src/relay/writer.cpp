#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay/state.hpp"

namespace vostel::relay {

Link::Link(Strand ex)
    : strand(ex),
      tls(ssl::context::tls_client),
      ws(ex, tls),
      write_watch(ex),
      close_done(ex, asio::steady_timer::time_point::max()) {}

void Link::drop() {
  beast::error_code ignored;
  socket().shutdown(tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
}

Deadline::Deadline(const std::shared_ptr<Link>& link, std::chrono::milliseconds d, bool Link::*why)
    : timer_(link->strand, d) {
  timer_.async_wait([st = state_, l = link, why](beast::error_code ec) {
    if (ec || !st->active) return;
    st->fired = true;
    if (why != nullptr) (*l).*why = true;
    l->drop();
  });
}

Deadline::~Deadline() {
  state_->active = false;
  timer_.cancel();
}

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One timer per connection bounds every message frame. It is armed when a frame begins and no watch
// is pending; when it fires it ends a frame that has been going out for the whole bound, or waits on
// for the frame going out now. (A timer armed and cancelled per frame costs two trips through the run
// time for every message.) The link is not kept alive by its own watch.
void watch_writes(const std::shared_ptr<Link>& link, std::chrono::steady_clock::time_point due,
                  std::chrono::milliseconds bound) {
  link->write_watch_armed = true;
  link->write_watch.expires_at(due);
  link->write_watch.async_wait([weak = std::weak_ptr<Link>(link), bound](beast::error_code ec) {
    auto l = weak.lock();
    if (!l) return;
    l->write_watch_armed = false;
    if (ec || !l->write_since) return;  // no frame going out: the next one arms the watch
    const auto frame_due = *l->write_since + bound;
    if (std::chrono::steady_clock::now() >= frame_due) {
      l->write_stalled = true;
      l->drop();
      return;
    }
    watch_writes(l, frame_due, bound);
  });
}

// Keeps the count of messages at the writer for as long as one call is there.
struct Waiting {
  std::atomic<int>& n;
  ~Waiting() { n.fetch_sub(1); }
};
}  // namespace

asio::awaitable<beast::error_code> RelayWriter::send_text(const std::string& text) {
  auto g = co_await mutex_.lock();
  co_return co_await write_locked(text);
}

asio::awaitable<beast::error_code> RelayWriter::send_json(const base::json& value) {
  // A relay that stops reading holds one frame for at most the write bound; the page keeps sending
  // meanwhile, and those messages must not pile up behind it.
  if (waiting_.fetch_add(1) >= kMaxWaiting) {
    waiting_.fetch_sub(1);
    co_return beast::error_code(asio::error::no_buffer_space);
  }
  Waiting counted{waiting_};
  auto g = co_await mutex_.lock();
  // Serialised under the lock, so that messages go out in the order they came (a large one made
  // ready outside it would be overtaken by a small one sent after it).
  // A message that arrived as canonical text goes out as it is.
  if (const auto* text = base::canonical_text_of(value))
    co_return co_await write_locked({reinterpret_cast<const char*>(text->data()), text->size()});
  const std::string text = base::to_canonical(value);
  co_return co_await write_locked(text);
}

asio::awaitable<beast::error_code> RelayWriter::write_locked(std::string_view text) {
  // The stream is touched only on its strand, also by senders from other tasks.
  co_return co_await asio::co_spawn(
      link_->strand,
      [&]() -> asio::awaitable<beast::error_code> {
        // Messages that waited behind a frame that could not go out fail as it did.
        if (link_->write_stalled) co_return beast::error_code(beast::error::timeout);
        const auto now = std::chrono::steady_clock::now();
        link_->write_since = now;
        if (!link_->write_watch_armed) watch_writes(link_, now + write_bound_, write_bound_);
        auto [ec, n] = co_await link_->ws.async_write(asio::buffer(text), kTuple);
        link_->write_since.reset();
        if (ec && link_->write_stalled) ec = beast::error::timeout;
        co_return ec;
      },
      asio::use_awaitable);
}

asio::awaitable<beast::error_code> RelayWriter::send_ping() {
  auto g = co_await ping_mutex_.lock();
  co_return co_await asio::co_spawn(
      link_->strand,
      [&]() -> asio::awaitable<beast::error_code> {
        if (link_->write_stalled) co_return beast::error_code(beast::error::timeout);
        // Waiting for the frame being written counts against the bound too: that frame is bounded
        // by itself, so this only ends a connection that is stuck anyway.
        Deadline bound(link_, 2 * write_bound_, &Link::write_stalled);
        auto [ec] = co_await link_->ws.async_ping({}, kTuple);
        if (bound.fired()) ec = beast::error::timeout;
        if (!ec) {
          const auto now = std::chrono::steady_clock::now();
          if (!link_->ping_out || link_->last_rx >= *link_->ping_out) link_->ping_out = now;
        }
        co_return ec;
      },
      asio::use_awaitable);
}

asio::awaitable<void> RelayWriter::send_close(std::chrono::milliseconds bound) {
  // The bound runs from the call, so a Close that waits behind a frame the relay does not read
  // still ends the connection in time (sign-out must answer).
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(link_->strand, bound);
  timer.async_wait([l = link_, expired](beast::error_code ec) {
    if (ec) return;
    *expired = true;
    l->closing = true;
    l->drop();
  });
  {
    auto g = co_await close_mutex_.lock();
    co_await asio::co_spawn(
        link_->strand,
        [&]() -> asio::awaitable<void> {
          auto& link = *link_;
          // A connection already closing (the relay's Close came first) needs no second Close.
          if (*expired || !link.ws.is_open() || link.close_started) co_return;
          link.closing = true;
          link.close_started = true;
          auto [ec] = co_await link.ws.async_close(beast::websocket::close_reason{}, kTuple);
          link.close_result = ec;
          link.close_done.cancel();
        },
        asio::use_awaitable);
  }
  co_await asio::co_spawn(
      link_->strand, [&]() -> asio::awaitable<void> {
        timer.cancel();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace vostel::relay
