/*
 * Sorts a bridge command into a drag, a program command or a shell operation named
 * "plugin:<module>|<op>", refusing prefixed names it cannot split. Module and operation names may
 * hold only lowercase letters, digits, underscores and hyphens. The remaining functions build the
 * refusal texts and the JSON answer returned to the page.
 */
#include <fmt/format.h>

#include "shell/internal.hpp"

namespace vostel::shell {
namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kDragCommand = "__drag";

// "set_focus" and "global-shortcut" pass; "Window", "a.b" and an empty name fail.
bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}
}  // namespace

std::optional<OperationName> parse_operation(std::string_view command) {
  if (!command.starts_with(kPluginPrefix)) return std::nullopt;
  command.remove_prefix(kPluginPrefix.size());
  // The first bar splits: "plugin:window|set_focus" gives window and set_focus, while
  // "plugin:a|b|c" leaves op "b|c", which plain_name rejects.
  auto bar = command.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  auto module = command.substr(0, bar), op = command.substr(bar + 1);
  if (!plain_name(module) || !plain_name(op)) return std::nullopt;
  return OperationName{std::string(module), std::string(op)};
}

std::expected<Route, std::string> route_command(std::string_view cmd) {
  if (cmd == kDragCommand) return Route{Route::Drag, {}};
  if (!cmd.starts_with(kPluginPrefix)) return Route{Route::Program, {}};
  auto op = parse_operation(cmd);
  // A prefixed name that fails to parse is refused here rather than handed to the program's
  // dispatcher.
  if (!op) return std::unexpected(fmt::format("invalid shell operation name `{}`", cmd));
  return Route{Route::ShellOperation, std::move(*op)};
}

std::string refused_text(std::string_view window_label, const OperationName& op) {
  return fmt::format("{}.{} not allowed on window \"{}\"", op.module, op.op, window_label);
}

std::string not_supported_text(const OperationName& op) {
  return fmt::format("{}.{} is not supported by this build", op.module, op.op);
}

std::string not_found_text(std::string_view cmd) { return fmt::format("command {} not found", cmd); }

std::string bridge_answer_text(const base::Result& result) {
  // The one-key wrapper written around the value, so a large answer is not copied into a new tree
  // nor into a second string.
  std::string out;
  // A result of 5 yields {"ok":5}; an error text becomes a JSON value under "err".
  if (result) {
    out = "{\"ok\":";
    base::append_canonical(out, *result);
  } else {
    out = "{\"err\":";
    base::append_canonical(out, base::json(result.error()));
  }
  out.push_back('}');
  return out;
}

}  // namespace vostel::shell
