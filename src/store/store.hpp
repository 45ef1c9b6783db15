// The application directory, the log, the saved sign-in record and the browser sign-in hand-over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.hpp"

namespace vostel::store {

// $HOME/.config when HOME is set and valid UTF-8, otherwise ".".
std::filesystem::path config_root();
// config_root()/vostel-connector, created with its parents first (errors ignored).
std::filesystem::path app_dir();
// Appends "[<unix seconds>] <message>\n" to connector.log in one write; never fails its caller.
void log_line(std::string_view message) noexcept;
// The same with an injected clock, for tests.
void log_line(std::string_view message, const base::Clock& clock) noexcept;

struct Session {
  std::string token;
  std::int64_t user_id = 0;
  std::string display_name;
  std::string username;
  bool operator==(const Session&) const = default;
};

std::expected<Session, std::string> parse_session_json(std::string_view text);
std::string session_file_text(const Session& session);
std::optional<Session> load_session();
std::expected<void, std::string> save_session(const Session& session);

// Commands (synchronous).
base::Result get_session(const base::json& args);
base::Result signout(const base::json& args);

}  // namespace vostel::store
