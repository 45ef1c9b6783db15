// Start at login: an XDG autostart entry that launches the program hidden (--quiet).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vostel::shell {

inline constexpr std::string_view kAutostartName = "vostel-connector";

struct Autostart {
  std::filesystem::path entry;       // the .desktop file
  std::filesystem::path executable;  // what the entry launches
  std::vector<std::string> args;     // the launch's arguments
};

// The entry under $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) for the running executable.
std::expected<Autostart, std::string> default_autostart(std::vector<std::string> args);

// The desktop entry's text. Fails when the path or an argument cannot be written in an entry
// (not UTF-8, a control character other than tab or newline).
std::expected<std::string, std::string> autostart_entry_text(const Autostart& a);

// One argument quoted by the desktop-entry Exec rules and then escaped as a key-file string value.
std::string quote_exec_argument(std::string_view arg);

std::expected<void, std::string> autostart_enable(const Autostart& a);
std::expected<void, std::string> autostart_disable(const Autostart& a);
bool autostart_is_enabled(const Autostart& a);

}  // namespace vostel::shell
