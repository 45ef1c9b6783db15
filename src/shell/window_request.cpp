// Reads the arguments of the page's window operations before any of them touches the window.
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "shell/internal.hpp"

namespace vostel::shell {
namespace {

// `window_operation_supported` matches names against this list, so an operation name outside it is
// refused even when the rest of the code could handle it.
constexpr std::array kSupported = {
    "show", "hide", "close", "unminimize", "set_focus", "minimize", "maximize", "unmaximize", "toggle_maximize",
    "internal_toggle_maximize", "is_visible", "is_minimized", "is_maximized", "is_always_on_top", "is_focused",
    "is_decorated", "is_resizable", "set_always_on_top", "set_skip_taskbar", "outer_position", "outer_size",
    "inner_position", "inner_size", "set_position", "set_size", "request_user_attention", "scale_factor", "title",
    "start_dragging",
};

// For example, cmd "plugin:window|set_size" with key "width" gives "invalid args `width` for
// command `plugin:window|set_size`: …".
std::string invalid(std::string_view cmd, std::string_view key, std::string_view complaint) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, complaint);
}

// A pixel coordinate: an integer, or a whole-valued number, within the range X11 can carry.
std::expected<int, std::string> read_int(const base::json& obj, std::string_view cmd, std::string_view key,
                                         long lo, long hi) {
  // A value such as 120.0 passes as 120, while 120.5 or a string fails as "expected an integer".
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return std::unexpected(invalid(cmd, key, fmt::format("missing required key {}", key)));
  double v;
  if (it->is_number_integer() || it->is_number_unsigned())
    v = it->get<double>();
  else if (it->is_number_float() && std::nearbyint(it->get<double>()) == it->get<double>())
    v = it->get<double>();
  else
    return std::unexpected(invalid(cmd, key, "expected an integer"));
  // The range is checked on the double before the cast, so a value such as 1e12 is refused here
  // and never reaches `static_cast<int>` out of range.
  if (v < lo || v > hi) return std::unexpected(invalid(cmd, key, fmt::format("out of range {}..{}", lo, hi)));
  return static_cast<int>(v);
}

// The error from `base::arg_any` for a missing "value" is passed through as it is; a present value
// that is not an object is refused.
std::expected<base::json, std::string> read_object(const base::json& args, std::string_view cmd) {
  auto v = base::arg_any(args, cmd, "value");
  if (!v) return v;
  if (!v->is_object()) return std::unexpected(invalid(cmd, "value", "expected a map"));
  return v;
}

}  // namespace

// A linear scan with exact, case-sensitive comparison.
bool window_operation_supported(std::string_view op) {
  for (auto s : kSupported)
    if (op == s) return true;
  return false;
}

std::expected<WindowRequest, std::string> parse_window_request(std::string_view op, const base::json& args,
                                                               std::string_view caller_label) {
  // Every error message names the command in this form, e.g. "plugin:window|set_position".
  std::string cmd = fmt::format("plugin:window|{}", op);
  if (!args.is_object()) return std::unexpected(fmt::format("invalid args for command `{}`: expected a map", cmd));
  WindowRequest req;
  req.op = std::string(op);
  req.label = std::string(caller_label);
  // The request targets the caller's own window unless an explicit "label" is given, and that
  // label must be text.
  if (args.contains("label")) {
    auto label = base::arg_text(args, cmd, "label");
    if (!label) return std::unexpected(label.error());
    req.label = *label;
  }
  // Operations not named in these branches need no arguments beyond the optional label, and their
  // request fields keep their defaults.
  if (op == "set_always_on_top" || op == "set_skip_taskbar") {
    auto on = base::arg_bool(args, cmd, "value");
    if (!on) return std::unexpected(on.error());
    req.flag = *on;
  } else if (op == "set_position") {
    auto v = read_object(args, cmd);
    if (!v) return std::unexpected(v.error());
    // Positions may be negative, within ±1,000,000 on each axis.
    auto x = read_int(*v, cmd, "x", -1'000'000, 1'000'000);
    if (!x) return std::unexpected(x.error());
    auto y = read_int(*v, cmd, "y", -1'000'000, 1'000'000);
    if (!y) return std::unexpected(y.error());
    req.position = {*x, *y};
  } else if (op == "set_size") {
    auto v = read_object(args, cmd);
    if (!v) return std::unexpected(v.error());
    // Width and height must each be at least 1, so a zero size is refused here.
    auto w = read_int(*v, cmd, "width", 1, 32767);
    if (!w) return std::unexpected(w.error());
    auto h = read_int(*v, cmd, "height", 1, 32767);
    if (!h) return std::unexpected(h.error());
    req.size = {*w, *h};
  } else if (op == "request_user_attention") {
    // An absent or null value clears the request. Otherwise only the two exact lowercase strings
    // are accepted.
    auto v = args.find("value");
    if (v == args.end() || v->is_null()) {
      req.attention = std::nullopt;
    } else if (*v == "critical") {
      req.attention = Attention::Critical;
    } else if (*v == "informational") {
      req.attention = Attention::Informational;
    } else {
      return std::unexpected(invalid(cmd, "value", "expected \"critical\", \"informational\" or null"));
    }
  }
  return req;
}

}  // namespace vostel::shell
