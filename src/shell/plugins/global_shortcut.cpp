// Placeholder until the plugin lands: registered by name, no operations (the page's calls answer
// "not supported").
#include "shell/plugins/plugins.hpp"

namespace vostel::shell::plugins {

Plugin global_shortcut() { return Plugin{.name = "global-shortcut", .setup = {}, .operations = {}}; }

}  // namespace vostel::shell::plugins
