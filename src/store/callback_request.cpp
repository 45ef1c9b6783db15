// Reading the browser's call-back request: the query of its request line, and the form decoding of
// the names in it.
#include <charconv>
#include <map>

#include "store/store.hpp"

namespace vostel::store {
namespace {

// Returns -1 for any character that is not a hex digit, which `url_decode` uses to spot a bad
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty pieces are kept: "a&&b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string url_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
      ++i;
    } else if (c == '%') {
      // A missing digit at the end of the text counts as "0".
      char a = i + 1 < text.size() ? text[i + 1] : '0';
      char b = i + 2 < text.size() ? text[i + 2] : '0';
      int hi = hex_value(a), lo = hex_value(b);
      // A bad escape still consumes up to three characters: "%zz" produces nothing, while "%+5"
      // yields the byte 0x05.
      if (hi >= 0 && lo >= 0)
        bytes.push_back(static_cast<char>(hi * 16 + lo));
      else if (a == '+' && lo >= 0)
        bytes.push_back(static_cast<char>(lo));
      // Clamping keeps `i` at the end when fewer than two characters follow the '%'.
      i = std::min(i + 3, text.size());
    } else {
      bytes.push_back(c);
      ++i;
    }
  }
  // Decoded escapes can form any byte sequence, so the bytes pass through `base::lossy_utf8`
  // before they are returned.
  return base::lossy_utf8(bytes);
}

// Accepts one optional sign followed by ASCII digits only. "", "+" and "12a" give nullopt, and
// `from_chars` gives nullopt for a value beyond int64.
std::optional<std::int64_t> parse_user_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign kept so that the most negative value is still in range.
  std::string number = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// For "GET /cb?token=t&user_id=7 HTTP/1.1", the target is "/cb?token=t&user_id=7" and the query is
// "token=t&user_id=7".
std::optional<Session> session_from_callback(std::string_view request) {
  auto fields = split(request, ' ');
  if (fields.size() < 2) return std::nullopt;
  std::string_view target = fields[1];
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  // Anything from a second '?' onward is dropped.
  query = query.substr(0, query.find('?'));

  std::map<std::string_view, std::string_view> values;  // a repeated key keeps its last value
  for (auto piece : split(query, '&')) {
    auto eq = piece.find('=');
    // A piece with no '=' is skipped, so "token" alone does not count as present.
    if (eq == std::string_view::npos) continue;
    values[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };

  auto token = value("token");
  // Without a token there is no session. The token itself is kept raw and is not URL-decoded.
  if (!token) return std::nullopt;
  Session s;
  s.token = std::string(*token);
  // A user_id that is present but unreadable becomes 0. An absent one leaves the Session's default
  // in place.
  if (auto id = value("user_id")) s.user_id = parse_user_id(*id).value_or(0);
  s.display_name = url_decode(value("display_name").value_or(""));
  s.username = url_decode(value("username").value_or(""));
  return s;
}

}  // namespace vostel::store
