// The HTTP/1.1 client over libcurl: one easy handle per client, no signals, no redirects, a bounded
// total time-out per client and per request, and one of two trust modes. Error texts never carry a
// header value, a body or a token: a failed send is "error sending request for url (<url>): <what>",
// with <what> "operation timed out" for a time-out. A 3xx answer is returned as it is.
// Requests never carry "Expect: 100-continue"; a body without a caller's Content-Type is sent without one.
// A header whose name or value holds CR, LF or NUL (or a name with ':' or a space) refuses the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vostel::base {

enum class Trust {
  System,      // the system trust store (honouring SSL_CERT_FILE) with host-name checking
  PinnedRoot,  // exactly one PEM root, no host-name check, no proxy; fails closed without the root
};

struct HttpOptions {
  std::optional<std::chrono::milliseconds> timeout{};  // total time per request; none: no limit
  Trust trust = Trust::System;
  std::string pinned_root_pem{};  // with Trust::PinnedRoot
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A byte range of a file sent as the body, read straight from the file while it is sent (never held
// whole in memory). A range beyond the end of the file fails the request before anything is sent.
struct FileSlice {
  std::filesystem::path path{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Download progress (the self-updater's bar), fired only for a 2xx answer: `started` once, when the
// body begins (or at the end for an empty one), with the announced length when there is one;
// `received` for each piece of the body as it arrives. A handler that throws fails the request.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started{};
  std::function<void(std::size_t chunk_length)> received{};
};

// No answer is downloaded without bound: past its request's `max_body` the transfer ends.
inline constexpr std::size_t kMaxAnswerBody = std::size_t{32} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};                                 // sent in this order
  std::string body{};                                // raw bytes
  std::optional<FileSlice> file_body{};              // instead of `body`
  std::optional<std::chrono::milliseconds> timeout{};  // overrides the client's
  DownloadEvents events{};
  // Past `max_body` bytes of body the request fails ("answer larger than N bytes"); with `cut_body`
  // (an answer read only for its status) it ends there instead, and the answer keeps the first bytes.
  std::size_t max_body = kMaxAnswerBody;
  bool cut_body = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  Headers headers;
  // The body as one JSON value, or the decoding error's text.
  std::expected<nlohmann::json, std::string> json() const;
};

class HttpClient {
 public:
  // Fails with a text when the client cannot be built (for instance a pinned root that does not load).
  static std::expected<HttpClient, std::string> make(HttpOptions options = {});

  // Uses the handle of this client: one request at a time (concurrent calls wait for each other).
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
  std::expected<HttpResponse, std::string> get(std::string url, Headers headers = {}) const;
  // POST with the canonical (compact, keys sorted) body; the caller's headers first, then
  // "Content-Type: application/json" unless the caller gave a Content-Type.
  std::expected<HttpResponse, std::string> post_json(std::string url, const nlohmann::json& body,
                                                     Headers headers = {}) const;

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostel::base
