// The application directory, the log, the saved sign-in record and the browser sign-in hand-over.
#pragma once

#include <cstdint>
#include <expected>
#include <chrono>
#include <filesystem>
#include <functional>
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

// ---- browser sign-in hand-over ----

// Form decoding of a call-back value: "+" is a space, "%XX" a byte (a missing digit counts as "0",
// "%+X" is the byte X, anything else after "%" is dropped with it); the bytes are read as UTF-8.
std::string url_decode(std::string_view text);
// A signed 64-bit decimal ("+"/"-" then digits only, in range), or none.
std::optional<std::int64_t> parse_user_id(std::string_view text);
// The record carried by the query of a call-back request, or none when it carries no `token`.
std::optional<Session> session_from_callback(std::string_view request);
// The page every call-back is answered with, and the whole answer (head and page).
const std::string& signed_in_page();
std::string signed_in_answer();

struct SignInLimits {
  // A connection that sends nothing is answered after this long, as an empty request.
  std::chrono::milliseconds receive_timeout{std::chrono::seconds{15}};
  // A listener that nobody calls back closes after this long.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes{30}};
};

using PageForPort = std::function<std::string(std::uint16_t port)>;
// Opens a web address in the browser; returns the opener's error, which the hand-over ignores.
using UrlOpener = std::function<std::optional<std::string>(const std::string& url)>;

// Binds a one-shot listener on 127.0.0.1, closes the previous attempt's listener, starts the thread
// that waits for the call-back and opens the sign-in page for the port. Gives the port.
std::expected<std::uint16_t, std::string> begin_sign_in(const PageForPort& page_for_port, const UrlOpener& open,
                                                       SignInLimits limits = {});

// Commands (synchronous).
// Answers the listener's port; the shell's command passes the sign-in page address and the opener.
base::Result start_auth_flow(const base::json& args, const PageForPort& page_for_port, const UrlOpener& open);
base::Result get_session(const base::json& args);
base::Result signout(const base::json& args);

}  // namespace vostel::store
