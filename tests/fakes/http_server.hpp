// A scripted HTTP/1.1 server on 127.0.0.1 (Boost.Beast), plain or TLS, for integration tests.
// Routes are matched by method and path (the target without its query); every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_ca.hpp"

namespace vostel::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;    // raw bytes
  std::string header(const std::string& name) const;  // first value, case-insensitive name; "" if absent
};

struct FakeResponse {
  int status = 200;
  std::string body{};
  // Content-Type defaults to application/json; the length is set by the server, and
  // "Transfer-Encoding: chunked" sends the body chunked, without a length.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // wait before answering
  bool hang = false;                   // never answer (the connection stays open until the server stops)
  std::shared_future<void> held{};     // when set: answer only once it is ready
  bool close = false;                  // close the connection without answering
};

// Handlers run on the server's one thread: answer late with `delay`, never by sleeping in the handler.
using Handler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  // Plain HTTP when `tls` is none; otherwise HTTPS with that identity.
  explicit FakeHttpServer(std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeHttpServer();  // stops and joins
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
  std::string base_url() const;

  // Later routes for the same method and path replace earlier ones. Unrouted requests get 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, FakeResponse fixed);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostel::test
