// The gameflow phase as the client writes it: a JSON string, read as plain text.
#include "lcu/lcu.hpp"

namespace vostel::lcu {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8; returns it and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string phase_text(std::string_view body) {
  const std::string text = base::lossy_utf8(body);
  std::string_view s = text;
  while (!s.empty()) {
    auto [c, n] = decode_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = previous_start(s, s.size());
    if (!is_white_space(decode_at(s, start).first)) break;
    s.remove_suffix(s.size() - start);
  }
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

bool is_idle_phase(std::string_view phase) {
  return phase.empty() || phase == "Unknown" || phase == "None" || phase == "idle";
}

}  // namespace vostel::lcu
