// A private X server (Xvfb) for tests that need a display, and small process helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vostel::test {

// Starts a command with `DISPLAY` as given; returns its pid (or -1).
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& display);
// Runs a command to its end; returns its exit status (or -1).
int run_process(const std::vector<std::string>& argv, const std::string& display);
// Sends SIGTERM and reaps.
void stop_process(pid_t pid);

struct XServer {
  XServer();  // Xvfb on the first free display number; display is empty when it failed to start
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  std::string display;
  pid_t pid = -1;
};

}  // namespace vostel::test
