// Pieces of the shell shared between its files and its tests; GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vostel::shell {

// The page table compiled into this executable (generated at build time from the page folder).
const std::vector<EmbeddedFile>& embedded_page_table();

// Reads the grant table (the JSON of the capability file).
std::expected<Grant, std::string> parse_grant(std::string_view json_text);

// What the bridge does with one command name.
struct Route {
  enum Kind { Program, ShellOperation, Drag } kind;
  OperationName operation;  // ShellOperation only
};
// A malformed "plugin:" name is an error; everything else is a route.
std::expected<Route, std::string> route_command(std::string_view cmd);

// The texts the bridge answers with.
std::string refused_text(std::string_view window_label, const OperationName& op);
std::string not_supported_text(const OperationName& op);
std::string not_found_text(std::string_view cmd);

// One window operation with its arguments read and checked.
struct WindowRequest {
  std::string op;
  std::string label;
  bool flag = false;                      // set_always_on_top, set_skip_taskbar
  PhysicalPosition position;              // set_position
  PhysicalSize size;                      // set_size
  std::optional<Attention> attention;     // request_user_attention (none: cancel)
};
std::expected<WindowRequest, std::string> parse_window_request(std::string_view op, const base::json& args,
                                                               std::string_view caller_label);
// Window operations this build carries out; other granted ones answer "not supported".
bool window_operation_supported(std::string_view op);

// The answer text the bridge hands back to the page: {"ok":value} or {"err":"text"}.
std::string bridge_answer_text(const base::Result& result);

// Whether an address is on our own page origin.
bool is_own_page(std::string_view uri);

}  // namespace vostel::shell
