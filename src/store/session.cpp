/*
 * Reads, writes and removes the saved sign-in record, session.json in the application directory.
 * parse_session_json takes either a JSON object with the four keys or a four-element array in
 * kFields order, and routes each value through set_field, which checks its type by position. Every
 * failure comes back as text, and repeated keys are caught by a parser callback because the parsed
 * object keeps only one of them. session_file_text writes the object form. load_session turns any
 * failure into no record, while get_session and signout report failures and answer null when the
 * file cannot be stat'ed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "store/store.hpp"

namespace vostel::store {
namespace {

using base::json;

// This order is both the array form's element order and the index set_field switches on: 0 token,
// 1 user_id, 2 display_name, 3 username.
constexpr std::array<std::string_view, 4> kFields = {"token", "user_id", "display_name", "username"};

// Names a value's kind for error texts, with strings and floats shown in canonical JSON form; a
// boolean true gives "boolean `true`".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string {}", base::to_canonical(v));
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", base::to_canonical(v));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Only a JSON string passes; the number 5 gives "invalid type: integer `5`, expected a string".
std::expected<std::string, std::string> text_field(const json& v) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  return v.get<std::string>();
}

std::expected<std::int64_t, std::string> id_field(const json& v) {
  // The reader keeps non-negative integers unsigned; above the signed range they are out of range.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 converts unchanged, while 9223372036854775808, one above, is rejected
    // here.
    if (u > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  // Negative integers are held signed and pass straight through; floats, strings and the rest fall
  // to the type error.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(fmt::format("invalid type: {}, expected i64", describe(v)));
}

// The index comes from kFields; the default branch takes index 3, and callers pass only 0 to 3.
std::expected<void, std::string> set_field(Session& s, std::size_t index, const json& v) {
  switch (index) {
    case 0: {
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      s.token = std::move(*t);
      return {};
    }
    case 1: {
      auto id = id_field(v);
      if (!id) return std::unexpected(id.error());
      s.user_id = *id;
      return {};
    }
    case 2: {
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      s.display_name = std::move(*t);
      return {};
    }
    default: {
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      s.username = std::move(*t);
      return {};
    }
  }
}

// The system's text for the code, followed by the raw number in parentheses.
std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message() + fmt::format(" (os error {})", err);
}

}  // namespace

std::expected<Session, std::string> parse_session_json(std::string_view text) {
  // The reader replaces a repeated key silently, so repeated top-level keys are caught while parsing.
  std::string duplicate;
  // Flags indexed like kFields; once duplicate is set the callback stops checking, so only the
  // first repeated key is reported.
  std::array<bool, 4> seen{};
  json value;
  try {
    value = json::parse(text.begin(), text.end(), [&](int depth, json::parse_event_t event, json& parsed) {
      // Depth 1 covers only the top-level object's keys, so repeats inside nested values are not
      // counted, and unknown keys are ignored.
      if (depth == 1 && event == json::parse_event_t::key && duplicate.empty()) {
        const auto& key = parsed.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kFields.size(); ++i) {
          if (key == kFields[i]) {
            if (seen[i]) duplicate = key;
            seen[i] = true;
          }
        }
      }
      // Returning true keeps every parsed value; the callback only observes.
      return true;
    });
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // Data after a complete value is reported by the reader with this phrase and is rewritten here
    // as a shorter text with the byte position.
    if (what.find("expected end of input") != std::string::npos)
      return std::unexpected(fmt::format("trailing characters at byte {}", e.byte));
    return std::unexpected(what);
  } catch (const json::exception& e) {
    // A number beyond the double range ends the reader with its own kind of error.
    return std::unexpected(std::string(e.what()));
  }
  // Checked only after a successful parse, so a syntax error wins over a duplicate.
  if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));

  Session s;
  if (value.is_object()) {
    // Present fields are typed in kFields order before any missing field is reported, so a
    // wrong-typed token is reported even when username is also absent.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(std::string(kFields[i]));
      if (it == value.end()) continue;
      if (auto r = set_field(s, i, *it); !r) return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!value.contains(std::string(kFields[i]))) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
    return s;
  }
  if (value.is_array()) {
    // Elements past the fourth are never read, and the length check comes last: a five-element
    // array with four valid leading elements gives "invalid length 5, ...".
    for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i)
      if (auto r = set_field(s, i, value[i]); !r) return std::unexpected(r.error());
    if (value.size() != kFields.size())
      return std::unexpected(fmt::format("invalid length {}, expected struct Session with 4 elements", value.size()));
    return s;
  }
  // Any other top-level value, such as 42, gives "invalid type: integer `42`, expected struct
  // Session".
  return std::unexpected(fmt::format("invalid type: {}, expected struct Session", describe(value)));
}

// Writes the object form in kFields order, which parse_session_json reads back. Strings go through
// json_string_literal, and user_id is printed as plain decimal.
std::string session_file_text(const Session& s) {
  return fmt::format("{{\n  \"token\": {},\n  \"user_id\": {},\n  \"display_name\": {},\n  \"username\": {}\n}}",
                     base::json_string_literal(s.token), s.user_id, base::json_string_literal(s.display_name),
                     base::json_string_literal(s.username));
}

// A read error, invalid UTF-8 or a parse error all give nullopt, and the reason is dropped.
std::optional<Session> load_session() {
  auto text = base::read_file(app_dir() / "session.json");
  if (!text || !base::valid_utf8(*text)) return std::nullopt;
  auto s = parse_session_json(*text);
  if (!s) return std::nullopt;
  return *s;
}

std::expected<void, std::string> save_session(const Session& session) {
  return base::write_private_atomic(app_dir() / "session.json", session_file_text(session));
}

base::Result get_session(const base::json&) {
  auto path = app_dir() / "session.json";
  struct stat st {};
  // A stat failure for any reason, not only absence, is answered as no saved record rather than an
  // error.
  if (::stat(path.c_str(), &st) != 0) return json(nullptr);
  auto text = base::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!base::valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto s = parse_session_json(*text);
  if (!s) return std::unexpected(s.error());
  return json{{"display_name", s->display_name}, {"token", s->token}, {"user_id", s->user_id},
              {"username", s->username}};
}

base::Result signout(const base::json&) {
  auto path = app_dir() / "session.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return json(nullptr);
  // errno is read right after the failing unlink, before any other call can change it.
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return json(nullptr);
}

}  // namespace vostel::store
