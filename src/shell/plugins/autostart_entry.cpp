#include "shell/plugins/autostart.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <system_error>

#include "base/base.hpp"

namespace vostel::shell {
namespace fs = std::filesystem;

std::string quote_exec_argument(std::string_view arg) {
  // Exec rule first: inside double quotes, " ` $ and \ take a backslash. Then the key-file string
  // rule: every backslash is doubled and control characters are written as escapes. A literal
  // backslash in the path thus becomes four backslashes in the file. % starts a field code.
  std::string quoted;
  for (char c : arg) {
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

std::expected<std::string, std::string> autostart_entry_text(const fs::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || !executable.is_absolute()) return std::unexpected("the program's path is not absolute");
  if (!base::valid_utf8(path)) return std::unexpected("the program's path is not valid UTF-8");
  for (char c : path)
    if (c == '\0' || (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r'))
      return std::unexpected("the program's path holds a control character");
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vostel Connector\n"
      "Exec={} {}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quote_exec_argument(path), kQuietArg);
}

std::expected<Autostart, std::string> default_autostart() {
  fs::path config;
  if (auto xdg = base::env_utf8("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (auto home = base::env_utf8("HOME"); home && !home->empty()) {
    config = fs::path(*home) / ".config";
  } else {
    return std::unexpected("HOME is not set");
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the program's path: {}", ec.message()));
  // After an in-place update the old image reads as deleted; the new file sits at the same path.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (std::string s = exe.native(); s.ends_with(kDeleted)) exe = s.substr(0, s.size() - kDeleted.size());
  return Autostart{config / "autostart" / (std::string(kAutostartName) + ".desktop"), exe};
}

std::expected<void, std::string> autostart_enable(const Autostart& a) {
  auto text = autostart_entry_text(a.executable);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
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
  return fs::is_regular_file(a.entry, ec);
}

}  // namespace vostel::shell
