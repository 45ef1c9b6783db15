// Placeholder until the plugin lands: registered by name, no operations (the page's calls answer
// "not supported").
#include "shell/plugins/plugins.hpp"

namespace vostel::shell::plugins {

Plugin autostart(std::vector<std::string>) { return Plugin{.name = "autostart", .setup = {}, .operations = {}}; }

}  // namespace vostel::shell::plugins
