// The program's side of the shell: the command table and dispatcher, the managed state and the
// commands whose whole work lies here.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"

namespace vostel::app {

// One command call as the shell hands it over.
struct Call {
  std::string name;
  base::json args;  // the named arguments (a JSON object)
  base::Reply reply;
  std::optional<std::string> window;  // label of the calling window, when the shell can supply it
};

using SyncCommand = base::Result (*)(const base::json& args);
using AsyncCommand = base::asio::awaitable<base::Result> (*)(base::json args);

struct Command {
  std::string_view name;
  SyncCommand sync = nullptr;    // answered on the calling (main) thread
  AsyncCommand async = nullptr;  // run as a task of its own on the async run time
  bool needs_window = false;     // fails with an argument error when the shell cannot name the calling window
};

std::span<const Command> command_table();

// Dispatches one call: true when the name is a command of the table (the call is then answered,
// now or by its task), false otherwise (the call is dropped unanswered for the shell to fail).
bool invoke_handler(Call call);
// The same over any table (tests pass their own).
bool dispatch(std::span<const Command> table, Call call);

// Managed state: whether a close request of window `main` hides it instead.
std::atomic<bool>& CloseHides();

// The process arguments as main received them, and whether they hold --quiet.
void set_process_args(std::vector<std::string> args);
const std::vector<std::string>& process_args();
bool launched_quiet();

// The system opener for web addresses; replaceable so tests can record what would be opened.
// Returns the opener's error text, or none on success.
using Opener = std::function<std::optional<std::string>(const std::string& url)>;
void set_opener(Opener opener);
std::optional<std::string> open_url(const std::string& url);

base::Result open_browser(const base::json& args);
base::Result set_close_hides(const base::json& args);
base::Result launched_quiet_command(const base::json& args);

}  // namespace vostel::app
