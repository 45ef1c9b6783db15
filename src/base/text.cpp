/*
 * Checks and repairs UTF-8, reads environment variables, and does percent-encoding and Base64.
 * utf8_seq measures one sequence under the strict rules. valid_utf8 and lossy_utf8 both walk the
 * input with it, and env_utf8 relies on valid_utf8.
 */
#include <cstdlib>

#include <openssl/evp.h>

#include "base/base.hpp"

namespace vostel::base {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid (overlong forms,
// surrogates and code points above U+10FFFF are invalid).
std::size_t utf8_seq(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // lo and hi narrow only the second byte. E0 needs A0..BF to refuse overlong forms, ED stops at
  // 9F to refuse surrogates, F0 needs 90 and F4 stops at 8F to stay at or below U+10FFFF; for
  // example ED A0 80 fails.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  // A sequence cut off by the end of the input is invalid rather than read past the end.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

bool valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_seq(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_seq(bytes, i);
    if (n == 0) {
      // Each invalid byte becomes one U+FFFD and the walk moves on by a single byte, so C3 28
      // gives U+FFFD then '('.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  // A variable that holds invalid UTF-8 is treated the same as an unset one.
  if (v == nullptr || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Only letters, digits and -._~ pass as they are; any other byte, space and '/' included,
    // becomes %XX in upper-case hex, for example space becomes %20.
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string path_segment(std::string_view text) {
  // "." and ".." are dot segments: the HTTP client would fold them into the path before them.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percent_encode(text);
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, padding included, so 5 bytes give 8
  // characters ending in one '='.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace vostel::base
