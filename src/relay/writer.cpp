#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay/state.hpp"

namespace vostel::relay {

Link::Link(Strand ex)
    : strand(ex), tls(ssl::context::tls_client), ws(ex, tls), close_done(ex, asio::steady_timer::time_point::max()) {}

void Link::drop() {
  beast::error_code ignored;
  socket().shutdown(tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
}

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

asio::awaitable<beast::error_code> RelayWriter::send_text(const std::string& text) {
  auto g = co_await mutex_.lock();
  // The stream is touched only on its strand, also by senders from other tasks.
  co_return co_await asio::co_spawn(
      link_->strand,
      [&]() -> asio::awaitable<beast::error_code> {
        auto [ec, n] = co_await link_->ws.async_write(asio::buffer(text), kTuple);
        co_return ec;
      },
      asio::use_awaitable);
}

asio::awaitable<beast::error_code> RelayWriter::send_ping() {
  auto g = co_await mutex_.lock();
  co_return co_await asio::co_spawn(
      link_->strand,
      [&]() -> asio::awaitable<beast::error_code> {
        auto [ec] = co_await link_->ws.async_ping({}, kTuple);
        co_return ec;
      },
      asio::use_awaitable);
}

asio::awaitable<void> RelayWriter::send_close(std::chrono::milliseconds bound) {
  auto g = co_await mutex_.lock();
  co_await asio::co_spawn(
      link_->strand,
      [&]() -> asio::awaitable<void> {
        auto& link = *link_;
        // A connection already closing (the relay's Close came first) needs no second Close.
        if (!link.ws.is_open()) co_return;
        asio::steady_timer timer(link.strand, bound);
        timer.async_wait([l = link_](beast::error_code ec) {
          if (!ec) l->drop();
        });
        link.closing = true;
        auto [ec] = co_await link.ws.async_close(beast::websocket::close_reason{}, kTuple);
        timer.cancel();
        link.close_result = ec;
        link.close_done.cancel();
      },
      asio::use_awaitable);
}

}  // namespace vostel::relay
