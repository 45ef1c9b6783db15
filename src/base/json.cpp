#include <exception>

#include "base/base.hpp"

namespace vostel::base {

std::string to_canonical(const json& value) noexcept {
  try {
    // nlohmann's default object keeps keys in a std::map, so dump() already writes them ascending.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    return "null";  // only reachable on allocation failure
  }
}

std::expected<json, std::string> parse_json(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vostel::base
