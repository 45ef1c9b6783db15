// The updater's network side: the manifest, and the package with a size cap and a redirect policy
// (the HTTP client follows no redirects itself).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "shell/plugins/update.hpp"

namespace vostel::shell::update {
namespace {

// Counts redirects followed, not requests: the check in the loop lets hops 0 to 4 redirect, so a
// sixth request that redirects again is refused.
constexpr int kMaxRedirects = 5;
// 1 MiB; the error reports it as 1024 KiB (the value shifted right by 10).
constexpr std::size_t kMaxManifestBytes = 1 << 20;

std::string_view scheme_of(std::string_view url) {
  auto colon = url.find("://");
  return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

// A Location header resolved against the address that answered: absolute, or an absolute path.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  // Only two forms are accepted: a full address, or a path from the root. A relative path
  // ("pkg.bin") or a protocol-relative one ("//host/pkg") yields none, which the caller reports as
  // an unusable Location.
  if (!scheme_of(location).empty()) return std::string(location);
  if (!location.starts_with('/') || location.starts_with("//")) return std::nullopt;
  auto host_start = base.find("://");
  if (host_start == std::string_view::npos) return std::nullopt;
  auto path_start = base.find('/', host_start + 3);
  return std::string(base.substr(0, path_start)) + std::string(location);
}

// The name is compared case-insensitively, and the value of the first matching header is returned.
std::optional<std::string> header(const base::Headers& headers, std::string_view name) {
  const auto same = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), same)) return v;
  }
  return std::nullopt;
}

// Rounds down to whole MiB; the default cap 256 << 20 prints as "256 MiB".
std::string too_large(std::uint64_t max) { return fmt::format("package is larger than {} MiB", max >> 20); }

}  // namespace

std::expected<std::optional<Release>, std::string> check_release(const UpdaterConfig& config) {
  // Both refusals come before any client is made, so a build without a key, or a program it could
  // not replace, sends no request.
  if (config.pubkey.empty()) return std::unexpected(std::string(kNoUpdateKey));
  if (auto replaceable = check_replaceable(config.program); !replaceable) return std::unexpected(replaceable.error());
  auto client = base::HttpClient::make({.timeout = config.manifest_timeout});
  if (!client) return std::unexpected(client.error());
  // The manifest is a few hundred bytes; a server that sends more is not read to the end.
  std::size_t received = 0;
  bool over = false;
  base::HttpRequest req{.url = config.endpoint};
  req.events.received = [&](std::size_t chunk) {
    received += chunk;
    if (received > kMaxManifestBytes) {
      over = true;
      // The throw is there to stop the transfer. The flag, set before it, is what makes the size
      // message win over whatever send returns.
      throw std::length_error("too large");
    }
  };
  auto res = client->send(req);
  // The flag is tested before res, so an oversized answer is reported as such even when send also
  // reports a failure.
  if (over) return std::unexpected(fmt::format("update manifest is larger than {} KiB", kMaxManifestBytes >> 10));
  if (!res) return std::unexpected(res.error());
  if (res->status != 200)
    return std::unexpected(fmt::format("update check failed: HTTP {} from {}", res->status, config.endpoint));
  auto manifest = parse_update_manifest(res->body);
  if (!manifest) return std::unexpected(manifest.error());
  return pick_release(*manifest, config.current_version, config.package_key);
}

std::expected<std::string, std::string> download_package(const UpdaterConfig& config, const Release& release,
                                                         const base::DownloadEvents& events) {
  // A size the manifest declares over the cap fails before any connection is made.
  if (release.package.size && *release.package.size > config.max_bytes)
    return std::unexpected(too_large(config.max_bytes));
  // Plain http is allowed only when the manifest itself came over http. The manifest's signature
  // check still covers the package bytes either way.
  const bool plain_allowed = scheme_of(config.endpoint) == "http";
  auto client = base::HttpClient::make({.timeout = config.package_timeout});
  if (!client) return std::unexpected(client.error());

  std::string url = release.package.url;
  for (int hop = 0;; ++hop) {
    const auto scheme = scheme_of(url);
    // Checked on every hop, including the first, so a redirect from https to http is refused
    // unless plain_allowed.
    if (scheme != "https" && !(plain_allowed && scheme == "http"))
      return std::unexpected("package address is not https: " + url);
    std::uint64_t received = 0;
    bool over = false;
    base::HttpRequest req{.url = url};
    // A package may be larger than the client's usual answer cap; the limit here is the updater's own
    // (checked per chunk below, with its own message), so the client's cap only stands behind it.
    req.max_body = static_cast<std::size_t>(config.max_bytes) + (std::size_t{1} << 20);
    // A declared Content-Length over the cap stops the download before any body arrives. The
    // caller's started event is forwarded only when the length passes.
    req.events.started = [&](std::optional<std::uint64_t> length) {
      if (length && *length > config.max_bytes) {
        over = true;
        throw std::length_error("too large");
      }
      if (events.started) events.started(length);
    };
    // The count restarts on each hop, so the body of a redirect answer is not added to the
    // package.
    req.events.received = [&](std::size_t chunk) {
      received += chunk;
      if (received > config.max_bytes) {
        over = true;
        throw std::length_error("too large");
      }
      if (events.received) events.received(chunk);
    };
    auto res = client->send(req);
    if (over) return std::unexpected(too_large(config.max_bytes));
    if (!res) return std::unexpected(res.error());
    // 304 is left out because it names no new address; like any other status that is not 200, it
    // ends as a download failure.
    if (res->status >= 300 && res->status < 400 && res->status != 304) {
      auto location = header(res->headers, "Location");
      auto next = location ? resolve_location(url, *location) : std::nullopt;
      if (!next)
        return std::unexpected(
            fmt::format("download failed: HTTP {} without a usable Location from {}", res->status, url));
      // The failing message names the package's first address rather than the last hop, because
      // url by then is some redirect target.
      if (hop + 1 > kMaxRedirects)
        return std::unexpected("download failed: too many redirects from " + release.package.url);
      url = *next;
      continue;
    }
    if (res->status != 200) return std::unexpected(fmt::format("download failed: HTTP {} from {}", res->status, url));
    // A declared size must match exactly: a body even one byte shorter or longer than the manifest
    // says is refused.
    if (release.package.size && res->body.size() != *release.package.size)
      return std::unexpected(
          fmt::format("package is {} bytes, the manifest says {}", res->body.size(), *release.package.size));
    return std::move(res->body);
  }
}

std::expected<void, std::string> install_package(const UpdaterConfig& config, const Release& release,
                                                 std::string_view package) {
  auto key = parse_minisign_key(config.pubkey);
  if (!key) return std::unexpected("update key: " + key.error());
  auto sig = parse_minisign_signature(release.package.signature);
  if (!sig) return std::unexpected(sig.error());
  // The same key and signature check both the bytes in memory and the bytes read back from the
  // temporary file.
  const auto check = [&](std::string_view bytes) { return verify_minisign(*key, *sig, bytes); };
  // Checked before anything is written, and again as written beside the program.
  if (auto ok = check(package); !ok) return std::unexpected(ok.error());
  // install_program runs check on the file's contents before the rename, so a file that fails it
  // never replaces the program.
  return install_program(config.program, package, check);
}

}  // namespace vostel::shell::update
