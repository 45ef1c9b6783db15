// The program's entry points into the shell: the setup hook, the window-event handler, the
// second-launch callback and the page-call dispatcher handed to the shell's builder.
#pragma once

#include <string>
#include <vector>

#include "base/base.hpp"
#include "shell/shell.hpp"

namespace vostel::app {

// Runs once when the event loop is ready: shows window main unless launched with --quiet.
shell::Status setup_app(shell::App& app);

// Window main, or null.
shell::Window* get_main_window(shell::App& app);

// Close request of window main: hides it instead while CloseHides is true.
void on_close_requested(shell::Window& window, shell::WindowEvent& event);

// A second launch reached this instance (on a worker thread): bring window main forward.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The shell's dispatcher: the program's commands (a test build links its own with extra commands).
bool dispatch_page_call(std::string name, base::json args, base::Reply reply, std::string window_label);

}  // namespace vostel::app
