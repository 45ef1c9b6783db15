#include <exception>

#include "base/base.hpp"

namespace vostel::base {

namespace {

using Serializer = nlohmann::detail::serializer<json>;

// nlohmann's default object keeps keys in a std::map, so its writer already puts them in ascending
// order; values already written canonically (canonical_text_value) are copied in as they are.
void write_canonical(Serializer& s, std::string& out, const json& v) {
  if (const auto* text = canonical_text_of(v)) {
    out.append(text->begin(), text->end());
    return;
  }
  switch (v.type()) {
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      json key = "";
      for (const auto& [k, x] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        key.get_ref<std::string&>() = k;
        s.dump(key, false, false, 0);
        out.push_back(':');
        write_canonical(s, out, x);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& x : v) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical(s, out, x);
      }
      out.push_back(']');
      return;
    }
    default:
      s.dump(v, false, false, 0);
  }
}

}  // namespace

std::string to_canonical(const json& value) noexcept {
  try {
    std::string out;
    Serializer s(nlohmann::detail::output_adapter<char, std::string>(out), ' ', json::error_handler_t::replace);
    write_canonical(s, out, value);
    return out;
  } catch (...) {
    return "null";  // only reachable on allocation failure
  }
}

std::expected<json, std::string> parse_json(std::string_view text) {
  // Most texts take the fast reader; what it refuses or leaves open gets nlohmann's verdict and message.
  if (auto fast = parse_json_fast(text)) return std::move(*fast);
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
