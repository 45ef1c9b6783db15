// The shell's plugins, registered by main in this order: self-updater, global shortcut, single
// instance, start at login. Each gives its set-up and its page operations ("plugin:<name>|<op>").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vostel::shell::plugins {

// Self-updater: "updater" (check, download, download_and_install, install). Source and key come from
// the build-time context (Context::updater_endpoint, updater_pubkey). The page interface expects:
//   check {}                         -> null, or {version, currentVersion, date, body, rid}
//   download_and_install {rid, onEvent: channel} -> null when installed; meanwhile events
//     "updater://download" {channel, event: "Started"|"Progress"|"Finished", data: {contentLength}|{chunkLength}|{}}
//   download / install {rid}         -> the same split in two
// After an install the page calls "plugin:process|restart" (App::restart; release what must not
// outlive the process with App::on_restart).
Plugin updater();

// Global shortcuts: "global-shortcut" (register, unregister, unregister_all, is_registered). The page
// interface sends register {shortcut, id} (id: the page's handler), unregister {shortcut} (answers the
// ids it removed), unregister_all {}, is_registered {shortcut} (answers a boolean). Key events go to the
// page with App::emit("global-shortcut://event", {shortcut, id, state: "Pressed"|"Released"}).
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
