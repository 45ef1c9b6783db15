/*
 * Builds and manages the desktop entry that starts the program at login. default_autostart takes
 * the entry's folder from XDG_CONFIG_HOME or HOME and the executable from update::program_path.
 * autostart_entry_text checks and quotes the path and arguments into the Exec line. enable writes
 * the whole entry, disable removes it, and is_enabled only checks that a regular file exists
 * there.
 */
#include "shell/plugins/autostart.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <system_error>

#include "base/base.hpp"
#include "shell/plugins/update.hpp"

namespace vostel::shell {
namespace fs = std::filesystem;

std::string quote_exec_argument(std::string_view arg) {
  // Exec rule first: inside double quotes, " ` $ and \ take a backslash. Then the key-file string
  // rule: every backslash is doubled and control characters are written as escapes. A literal
  // backslash in the path thus becomes four backslashes in the file. % starts a field code.
  std::string quoted;
  for (char c : arg) {
    // For example, the argument a"b becomes a\"b after this pass and is written to the file as
    // "a\\"b", which unescapes back to a"b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

namespace {
// Newline, tab and carriage return pass this check because quote_exec_argument writes them as
// escapes. Any other control byte is refused.
std::expected<void, std::string> check_writable(std::string_view text, std::string_view what) {
  if (!base::valid_utf8(text)) return std::unexpected(fmt::format("{} is not valid UTF-8", what));
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
      return std::unexpected(fmt::format("{} holds a control character", what));
  return {};
}
}  // namespace

std::expected<std::string, std::string> autostart_entry_text(const Autostart& a) {
  const std::string& path = a.executable.native();
  // An empty or relative path is refused before any quoting is done.
  if (path.empty() || !a.executable.is_absolute()) return std::unexpected("the program's path is not absolute");
  if (auto ok = check_writable(path, "the program's path"); !ok) return std::unexpected(ok.error());
  std::string exec = quote_exec_argument(path);
  for (const auto& arg : a.args) {
    if (auto ok = check_writable(arg, "a launch argument"); !ok) return std::unexpected(ok.error());
    exec += ' ';
    exec += quote_exec_argument(arg);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vostel Connector\n"
      "Exec={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
}

std::expected<Autostart, std::string> default_autostart(std::vector<std::string> args) {
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, and an empty HOME counts as
  // unset.
  if (auto xdg = base::env_utf8("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (auto home = base::env_utf8("HOME"); home && !home->empty()) {
    config = fs::path(*home) / ".config";
  } else {
    return std::unexpected("HOME is not set");
  }
  // The program's real path, also after an in-place update.
  fs::path exe = update::program_path();
  if (exe.empty()) return std::unexpected("cannot find the program's path");
  return Autostart{config / "autostart" / (std::string(kAutostartName) + ".desktop"), exe, std::move(args)};
}

std::expected<void, std::string> autostart_enable(const Autostart& a) {
  auto text = autostart_entry_text(a);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  // Creates the autostart folder on first use, and a folder that already exists is not an error.
  fs::create_directories(a.entry.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return base::write_private_atomic(a.entry, *text);
}

std::expected<void, std::string> autostart_disable(const Autostart& a) {
  std::error_code ec;
  fs::remove(a.entry, ec);  // an absent entry is already disabled
  if (ec) return std::unexpected(ec.message());
  return {};
}

bool autostart_is_enabled(const Autostart& a) {
  std::error_code ec;
  // Any error from the check, such as a permission failure, reads as not enabled. Only the file's
  // presence is checked, not its contents.
  return fs::is_regular_file(a.entry, ec);
}

}  // namespace vostel::shell
