// The shell's plugins, registered by main in this order: self-updater, global shortcut, single
// instance, start at login. Each gives its set-up and its page operations ("plugin:<name>|<op>").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vostel::shell::plugins {

// Self-updater: "updater" (check, download, download_and_install, install). Source and key come from
// the build-time context.
Plugin updater();

// Global shortcuts: "global-shortcut" (register, unregister, unregister_all, is_registered). Events go
// to the page as "global-shortcut://event" {shortcut, id, state}.
Plugin global_shortcut();

// Single instance: "single-instance" (no page operations). A second launch hands its arguments and
// working directory to the running instance, whose callback runs on a worker thread; the second
// process exits with status 0 during the set-up.
using SecondInstance = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(SecondInstance on_second_instance);

// Start at login: "autostart" (enable, disable, is_enabled); the entry starts the program with
// `launch_args`.
Plugin autostart(std::vector<std::string> launch_args);

}  // namespace vostel::shell::plugins
