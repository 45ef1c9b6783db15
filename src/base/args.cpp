// Strict reading of a command's named arguments. The texts follow one pattern:
//   invalid args `key` for command `name`: <complaint>
#include <fmt/format.h>

#include "base/base.hpp"

namespace vostel::base {
namespace {

// Names a value's JSON kind for a complaint, adding the value itself for scalars. A string shows
// in its canonical quoted form, while arrays and objects show only as sequence or map.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string {}", to_canonical(v));
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // Signed and unsigned integers read alike, for example integer `5`, so the complaint does not
    // reveal which way the parser stored the number.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", to_canonical(v));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Every complaint has the same prefix, with the key before the command, for example invalid args
// `id` for command `open`: …
std::string invalid(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

// Finds the key's value without copying it. Arguments that are not an object, such as null or an
// array, get the same missing-key complaint as an object without the key.
std::expected<const json*, std::string> lookup(const json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  // The command is named twice, for example "invalid args `id` for command `open`: command open
  // missing required key id".
  return std::unexpected(
      invalid(command, key, fmt::format("command {} missing required key {}", command, key)));
}

std::string wrong_type(std::string_view command, std::string_view key, const json& v, std::string_view expected) {
  return invalid(command, key, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

}  // namespace

std::expected<std::string, std::string> arg_text(const json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrong_type(command, key, **v, "a string"));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> arg_bool(const json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(wrong_type(command, key, **v, "a boolean"));
  return (*v)->get<bool>();
}

std::expected<std::uint64_t, std::string> arg_u64(const json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  const json& j = **v;
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  // A non-negative value held as signed, such as 7, is cast without change.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
  // A negative integer gets a value complaint rather than a type complaint, for example invalid
  // value: integer `-1`, expected u64. A float such as 3.0 falls through to the type complaint and
  // is not converted.
  if (j.is_number_integer())
    return std::unexpected(invalid(command, key,
                                   fmt::format("invalid value: integer `{}`, expected u64", j.get<std::int64_t>())));
  return std::unexpected(wrong_type(command, key, j, "u64"));
}

std::expected<std::vector<std::string>, std::string> arg_text_list(const json& args, std::string_view command,
                                                                   std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  const json& j = **v;
  if (!j.is_array()) return std::unexpected(wrong_type(command, key, j, "a sequence"));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    // The first non-string item fails the whole list, and the complaint describes that item rather
    // than the list.
    if (!item.is_string()) return std::unexpected(wrong_type(command, key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<json, std::string> arg_any(const json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  // Copies the value, leaving the arguments untouched.
  return **v;
}

std::expected<json, std::string> arg_any(json&& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return std::unexpected(v.error());
  // lookup gives a const pointer, but it points into args, which is non-const here, so the cast is
  // allowed. The entry in the caller's arguments is left moved-from.
  return std::move(const_cast<json&>(**v));  // ours to take: the caller gave the arguments away
}

}  // namespace vostel::base
