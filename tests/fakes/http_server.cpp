// The fake HTTP(S) server: one io_context on its own thread, one coroutine per connection, keep-alive,
// requests recorded before they are answered (so a test sees even those it lets hang).
#include "fakes/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vostel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Limits given to each request parser: bodies up to 256 MiB and headers up to 1 MiB. A larger
// request makes async_read throw, and that ends the session.
constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

// Compares bytes without regard to ASCII case. The cast to unsigned char keeps tolower defined for
// bytes above 0x7F, and strings of different lengths are unequal before any byte is compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Errors are collected into ec and dropped, so closing a socket that is already closed or reset
// never throws during a session's cleanup.
void close_socket(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}
// The overloads let session close either kind of stream; for TLS only the TCP layer is shut, and
// no TLS close_notify is sent.
void close_stream(tcp::socket& socket) { close_socket(socket); }
void close_stream(asio::ssl::stream<tcp::socket>& stream) { close_socket(stream.next_layer()); }

}  // namespace

// Scans in the order received, so with repeated headers the first value wins; a missing header and
// an empty header both give "".
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return "";
}

// routes and recorded are shared between the server thread and test threads and are guarded by mu.
// The other members are set by the constructor before the thread starts, and are then used only by
// the io_context's thread.
struct FakeHttpServer::Impl {
  std::optional<asio::ssl::context> tls;
  // Concurrency hint 1: one thread runs everything, so handlers and sessions never run at the same
  // time as one another.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> recorded;

  // The request is recorded and the handler copied under a single lock, and the handler then runs
  // unlocked. A handler can therefore call route() or requests() without deadlocking, and a route
  // changed meanwhile does not affect this call. A handler that throws becomes a 500 whose body
  // carries its message.
  FakeResponse answer(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      recorded.push_back(request);
      if (auto it = routes.find({request.method, request.path}); it != routes.end()) handler = it->second;
    }
    if (!handler) return FakeResponse{.status = 404, .body = R"({"error":"not found"})"};
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return FakeResponse{.status = 500, .body = std::string("handler threw: ") + e.what()};
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // The buffer lives across iterations because one read can pull in bytes of the next pipelined
    // request; a fresh parser on each loop resets per-message state.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeaderLimit);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      auto& message = parser.get();

      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // find gives npos when there is no '?', and substr(0, npos) keeps the whole target: "/a?b=1"
      // becomes "/a", and "/a" stays "/a".
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
      request.body = std::move(message.body());

      FakeResponse fake = answer(request);
      // These waits use timers on the io_context rather than sleeps, so other connections on the
      // single thread keep being served. delay and held are honoured before hang and close.
      if (fake.delay.count() > 0) {
        asio::steady_timer timer(ioc, fake.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // A future cannot wake this loop: it is looked at every few milliseconds.
      while (fake.held.valid() && fake.held.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        asio::steady_timer timer(ioc, std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (fake.hang) {
        // Parked until the server stops: its io_context then drops this coroutine and the socket.
        asio::steady_timer timer(ioc, asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Returning ends serve without writing anything; session then closes the socket, so the
      // client sees the connection end instead of a response.
      if (fake.close) co_return;

      http::response<http::string_body> response;
      response.version(11);
      response.result(static_cast<unsigned>(fake.status));
      bool has_type = false;
      bool chunked = false;
      // Scripted headers are copied in order, except framing headers. For example,
      // {"Transfer-Encoding","chunked"} yields a chunked body, while {"Content-Length","5"} is
      // dropped and the real length is written instead.
      for (const auto& [name, value] : fake.headers) {
        has_type = has_type || iequals(name, "Content-Type");
        // Framing is ours to write; a scripted "Transfer-Encoding: chunked" asks for a body without a length.
        if (iequals(name, "Transfer-Encoding") || iequals(name, "Content-Length")) {
          chunked = chunked || iequals(value, "chunked");
          continue;
        }
        response.insert(name, value);
      }
      if (!has_type) response.set(http::field::content_type, "application/json");
      response.body() = std::move(fake.body);
      // A fresh HTTP/1.1 response reports keep-alive unless a scripted "Connection: close" was
      // inserted, so the connection stays open only when both the request and the script allow it.
      response.keep_alive(message.keep_alive() && response.keep_alive());
      if (chunked) {
        response.chunked(true);
      } else {
        response.prepare_payload();
      }
      co_await http::async_write(stream, response, asio::use_awaitable);
      // If the connection is not kept alive, the coroutine returns after the write completes, and
      // session closes the socket.
      if (!response.keep_alive()) co_return;
    }
  }

  // Takes the socket by value, so the coroutine frame owns it. Exceptions from the handshake or
  // from serve are swallowed so that the close below runs after any error.
  asio::awaitable<void> session(tcp::socket socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      try {
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream);
      } catch (const std::exception&) {
        // The peer went away, refused our certificate, or sent something that is not HTTP.
      }
      close_stream(stream);
    } else {
      try {
        co_await serve(socket);
      } catch (const std::exception&) {
      }
      close_stream(socket);
    }
  }

  // Each accepted connection gets its own detached coroutine, so a hanging request blocks only its
  // own connection. If async_accept throws, the loop ends, the empty handler discards the error,
  // and no further connections are accepted.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Answers go out as they are written, as a local API's do: without it, how a response's last
      // piece meets the peer's delayed acknowledgement decides its time (and a client's wake-ups).
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(ioc, session(std::move(socket)), [](std::exception_ptr) {});
    }
  }
};

// TLS is configured before binding, so a bad PEM throws before any thread exists. Port 0 lets the
// system pick a free port, which is read back after listen. The accept coroutine is queued before
// run() starts, so run() has work and does not return at once.
FakeHttpServer::FakeHttpServer(std::optional<TlsIdentity> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), [](std::exception_ptr) {});
  // The thread keeps a raw Impl pointer; this is sound because the destructor joins the thread
  // before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

// stop() makes run() return even while coroutines are parked, and joining first ensures no handler
// runs while Impl's members are destroyed.
FakeHttpServer::~FakeHttpServer() {
  impl_->ioc.stop();
  impl_->thread.join();
  // Sessions still parked (hanging or mid-request) are destroyed with the io_context's handlers,
  // which closes their sockets; the members below go in reverse order of declaration.
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// operator[] inserts or overwrites, which is where the rule that a later route replaces an earlier
// one comes from.
void FakeHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{method, path}] = std::move(handler);
}

void FakeHttpServer::route(const std::string& method, const std::string& path, FakeResponse fixed) {
  // The fixed response is captured once and copied for each request, so every matching request
  // gets the same status, body and headers, and shares the same held future.
  route(method, path, [fixed = std::move(fixed)](const RecordedRequest&) { return fixed; });
}

// Returns a copy taken under the lock, so the caller can inspect it while the server keeps
// recording.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

// Matches on the query-stripped path, so a request to "/a?x=1" is counted under "/a".
std::vector<RecordedRequest> FakeHttpServer::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& request : impl_->recorded) {
    if (request.method == method && request.path == path) out.push_back(request);
  }
  return out;
}

std::size_t FakeHttpServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(std::ranges::count_if(
      impl_->recorded, [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

// Clears only the record of requests; routes stay in place.
void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

}  // namespace vostel::test
