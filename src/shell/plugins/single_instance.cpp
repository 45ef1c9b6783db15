// Placeholder until the plugin lands: registered by name, no guard yet.
#include "shell/plugins/plugins.hpp"

namespace vostel::shell::plugins {

Plugin single_instance(SecondInstance) { return Plugin{.name = "single-instance", .setup = {}, .operations = {}}; }

}  // namespace vostel::shell::plugins
