/*
 * Turns the compiled-in grant table into a lookup from "module|op" keys to the window labels that
 * may call them, and answers whether one window may call one operation. parse_grant gives every
 * listed operation the same copy of the table's top-level "windows" list, and any JSON or type
 * error becomes error text instead of an exception.
 */
#include <fmt/format.h>

#include "shell/internal.hpp"

namespace vostel::shell {

bool Grant::allows(std::string_view window_label, std::string_view module, std::string_view op) const {
  auto it = operations.find(fmt::format("{}|{}", module, op));
  if (it == operations.end()) return false;
  for (const auto& label : it->second)
    if (label == window_label) return true;
  return false;
}

std::expected<Grant, std::string> parse_grant(std::string_view json_text) {
  auto doc = base::parse_json(json_text);
  if (!doc) return std::unexpected("grant table: " + doc.error());
  try {
    std::vector<std::string> windows = doc->at("windows").get<std::vector<std::string>>();
    Grant grant;
    for (const auto& [module, ops] : doc->at("operations").items()) {
      if (!ops.is_array()) return std::unexpected(fmt::format("grant table: operations of {} are not a list", module));
      // An op that is not a string throws inside get and is caught below; an op repeated within a
      // module simply rewrites the same key.
      for (const auto& op : ops) grant.operations[fmt::format("{}|{}", module, op.get<std::string>())] = windows;
    }
    return grant;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("grant table: {}", e.what()));
  }
}

}  // namespace vostel::shell
