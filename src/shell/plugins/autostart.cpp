// Start at login for the page: "plugin:autostart|enable|disable|is_enabled".
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/plugins.hpp"

namespace vostel::shell::plugins {

Plugin autostart(std::vector<std::string> launch_args) {
  Plugin p{.name = "autostart", .setup = {}, .operations = {}};
  // The entry is looked up again on every call: the program may have been moved since the last one.
  p.operations["enable"] = [launch_args](const CallContext&, const base::json&, base::Reply reply) {
    auto a = default_autostart(launch_args);
    if (!a) return reply.err(a.error());
    auto ok = autostart_enable(*a);
    ok ? reply.ok(nullptr) : reply.err(ok.error());
  };
  p.operations["disable"] = [launch_args](const CallContext&, const base::json&, base::Reply reply) {
    auto a = default_autostart(launch_args);
    if (!a) return reply.err(a.error());
    auto ok = autostart_disable(*a);
    ok ? reply.ok(nullptr) : reply.err(ok.error());
  };
  p.operations["is_enabled"] = [launch_args](const CallContext&, const base::json&, base::Reply reply) {
    auto a = default_autostart(launch_args);
    if (!a) return reply.err(a.error());
    reply.ok(autostart_is_enabled(*a));
  };
  return p;
}

}  // namespace vostel::shell::plugins
