// The HTTP/1.1 client over libcurl: one easy handle per client, no signals, no redirects, a bounded
// total time-out per client and per request, and one of two trust modes. Error texts never carry a
// header value, a body or a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

// A byte range of a file sent as the body, read straight from the file.
struct FileSlice {
  std::filesystem::path path{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};                                 // sent in this order
  std::string body{};                                // raw bytes
  std::optional<FileSlice> file_body{};              // instead of `body`
  std::optional<std::chrono::milliseconds> timeout{};  // overrides the client's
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

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
  std::expected<HttpResponse, std::string> get(std::string url, Headers headers = {}) const;
  // POST with "Content-Type: application/json" and the compact body.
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
