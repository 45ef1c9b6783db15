#include <exception>

#include <fmt/format.h>

#include "base/base.hpp"

namespace vostel::base {

namespace {

using Serializer = nlohmann::detail::serializer<json>;

// nlohmann's default object keeps keys in a std::map, so its writer already puts them in ascending
// order; values already written canonically (canonical_text_value) are copied in as they are.
void write_canonical(Serializer& s, std::string& out, const json& v) {
  if (const auto* text = canonical_text_of(v)) {
    out.append(reinterpret_cast<const char*>(text->data()), text->size());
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

// The size of the canonical text values at the top two levels, where the program's large answers
// carry them: room made for them at once spares copying them again as the string grows.
std::size_t carried_text_size(const json& v) {
  if (const auto* text = canonical_text_of(v)) return text->size();
  std::size_t n = 0;
  if (v.is_object() || v.is_array())
    for (const auto& x : v)
      if (const auto* text = canonical_text_of(x)) n += text->size();
  return n;
}

}  // namespace

void append_canonical(std::string& out, const json& value) noexcept {
  const std::size_t start = out.size();
  try {
    if (const std::size_t carried = carried_text_size(value)) out.reserve(start + carried + 256);
    Serializer s(nlohmann::detail::output_adapter<char, std::string>(out), ' ', json::error_handler_t::replace);
    write_canonical(s, out, value);
  } catch (...) {
    out.resize(start);
    out += "null";  // only reachable on allocation failure
  }
}

std::string to_canonical(const json& value) noexcept {
  std::string out;
  append_canonical(out, value);
  return out;
}

namespace {

// "line L, column C" of the byte at `offset` (1-based, as the reader counts them).
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
}

// The reader itself does not recurse, but copying, comparing and writing a value do: a peer's deeply
// nested input is refused before it is read. One linear pass that skips over strings.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The reader's message without the input: its "last read: '…'" part can hold a piece of a token.
std::string reader_message(const json::parse_error& e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  }
  if (auto input = what.find("; last read: '"); input != std::string::npos) what.erase(input);
  return what;
}

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text, const json::parser_callback_t& callback) {
  // A byte-order mark is not white space: the reader would skip it, so it is refused here.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("parse error at line 1, column 1: a byte-order mark is not JSON"));
  if (auto at = too_deep_at(text))
    return std::unexpected(
        fmt::format("parse error at {}: nested deeper than {} levels", position_text(text, *at), kJsonMaxDepth));
  // Most texts take the fast reader; what it refuses or leaves open gets nlohmann's verdict and message.
  if (!callback) {
    if (auto fast = parse_json_fast(text)) return std::move(*fast);
  }
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& e) {
    const std::string what = e.what();
    if (what.ends_with("; expected end of input")) return std::unexpected(fmt::format("trailing characters at byte {}", e.byte));
    return std::unexpected(reader_message(e));
  } catch (const json::out_of_range&) {
    return std::unexpected(std::string("parse error: number out of range"));
  } catch (const std::exception&) {
    return std::unexpected(std::string("parse error"));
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
