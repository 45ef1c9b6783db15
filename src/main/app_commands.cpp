#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <fcntl.h>

#include "main/app.hpp"

extern char** environ;

namespace vostel::app {
namespace {

std::mutex& state_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<std::string>& args_cell() {
  static auto* args = new std::vector<std::string>;
  return *args;
}
Opener& opener_cell() {
  static auto* opener = new Opener;
  return *opener;
}

// Only web addresses reach the opener: a file: or custom-scheme address from the page could start
// a local program.
bool is_web_address(const std::string& url) {
  auto lower_prefix = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://");
}

// xdg-open with the address as its only argument, no shell. The browser is left to run: xdg-open is
// reaped on a detached thread so the main loop is not held while it works.
std::optional<std::string> xdg_open(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The browser may live long after us: it must not keep the relay socket, the sign-in listener or
  // any other descriptor this process holds open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::error_code(rc, std::generic_category()).message() + fmt::format(" (os error {})", rc);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

std::atomic<bool>& CloseHides() {
  static std::atomic<bool>* cell = new std::atomic<bool>(false);
  return *cell;
}

void set_process_args(std::vector<std::string> args) {
  std::lock_guard lock(state_mutex());
  args_cell() = std::move(args);
}

const std::vector<std::string>& process_args() {
  std::lock_guard lock(state_mutex());
  return args_cell();
}

bool launched_quiet() {
  for (const auto& a : process_args())
    if (a == "--quiet") return true;
  return false;
}

void set_opener(Opener opener) {
  std::lock_guard lock(state_mutex());
  opener_cell() = std::move(opener);
}

std::optional<std::string> open_url(const std::string& url) {
  if (!is_web_address(url)) return fmt::format("refusing to open a non-web address");
  Opener opener;
  {
    std::lock_guard lock(state_mutex());
    opener = opener_cell();
  }
  return opener ? opener(url) : xdg_open(url);
}

base::Result open_browser(const base::json& args) {
  auto url = base::arg_text(args, "open_browser", "url");
  if (!url) return std::unexpected(url.error());
  if (auto err = open_url(*url)) return std::unexpected(*err);
  return base::json(nullptr);
}

base::Result set_close_hides(const base::json& args) {
  auto on = base::arg_bool(args, "set_close_hides", "on");
  if (!on) return std::unexpected(on.error());
  CloseHides().store(*on);
  return base::json(nullptr);
}

base::Result launched_quiet_command(const base::json&) { return base::json(launched_quiet()); }

}  // namespace vostel::app
